// RetagWav: a WAV file with new tags and the same samples, without a decode.
//
// The samples of a WAV this program wrote end the "data" chunk; the tags
// follow it (audio/wav_tags.h). A retag copies the file up to the end of
// its samples into a hidden part file beside the target (in the kernel,
// sharing the blocks where the file system can), appends the chunks of
// the new tags, sets the RIFF (or RF64) size and renames it over the
// target in one step (flushed no more than a decoded WAV is); a WAV from another folder is removed
// once the new one is in place. So the target is either the old file or the new one, never a mix.
#pragma once

#include <functional>
#include <string_view>

#include "audio/wav_tags.h"
#include "platform/folder.h"
#include "platform/status.h"

namespace spinvert::audio {

// Writes `to_name` in `to` from the samples of `from_name` in `from` and
// `tags`, replacing what `to_name` names; removes `from_name` when it is
// another file. Fails with a text naming the WAV when the file is not a
// WAV whose samples end its "data" chunk.
[[nodiscard]] platform::Status RetagWav(const platform::Folder& from, std::string_view from_name,
                                        const platform::Folder& to, std::string_view to_name,
                                        const WavTags& tags);

// Puts back the WAVs of `folder` whose in-place retag was killed (the
// journals of processes that no longer exist); returns how many.
int RecoverRetags(const platform::Folder& folder);

// For tests: called in an in-place retag once the new tags are written and
// before the file is cut to its new size (a test stops the process there).
void SetRetagStepHookForTesting(std::function<void()> hook);

}  // namespace spinvert::audio
