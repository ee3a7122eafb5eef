// The merged tags of a song as lines for a person to read, shared by the
// song information dialog's Tags page and `spinvert-cli info`:
//
//   Tags: ID3v2.4, ID3v1
//   Title: Intro (ID3v2)
//   Date: 2024-05-01 (ID3v2)
//   Track: 3/12 (ID3v2)
//   Picture: Front Cover, image/jpeg, 48213 bytes
//
// The first line names the tags present ("Tags: none" without any); then
// each field that holds a value, with the tag it came from; then the cover.
// The date line shows the tag's text as it stands: ID3v2.4 keeps a full
// recording date there, ID3v1 a year. A number pair whose number is missing
// shows "?" for it ("?/12"). Texts are well-formed UTF-8 with control
// characters escaped (DisplayText), so a field can never break a line.
#pragma once

#include <string>
#include <vector>

#include "analysis/song_tags.h"

namespace spinvert {

std::vector<std::string> MergedTagLines(const SongTags& tags);

}  // namespace spinvert
