// The entry point for expanding a template against an analysed file through
// the shared keyword table (see templates/macros.h for the item language).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace spinvert {

class TMPEGAudio;

// Expands `templ` against `analyser` (may be null) with no caller context,
// so context keywords stay as written. An empty template gives empty text.
std::string ExpandTemplate(std::string_view templ, const TMPEGAudio* analyser);

// What a tag keyword (title, artist, album, year, comment, genre, track and
// the guessed artist and title) gives when none of the song's tags holds
// its value.
enum class MissingTagValue : std::uint8_t {
  kStandIn,  // a song without any tag keeps the analyser's stand-ins
             // ("Unknown Title", "[notag]", genre "Unknown", track 0)
  kEmpty,    // always empty text, so a name template can tell that it
             // found nothing and fall back to the song's own name
};
std::string ExpandTemplate(std::string_view templ, const TMPEGAudio* analyser,
                           MissingTagValue missing);

// Whether expanding `templ` needs the song's audio stream scanned
// (duration, bit rate, file length and the other stream facts), or only
// its name and tags (TMPEGAudio::LoadTagsOnly gives those without a scan).
bool NeedsStreamFacts(std::string_view templ);

}  // namespace spinvert
