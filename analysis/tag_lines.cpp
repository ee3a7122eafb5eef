/*
 * Lays merged tags out as lines for display: the list of sources, then the fields in a fixed
 * order, then the picture. A local helper drops empty fields and formats the rest, and number
 * pairs become text first so that the same test covers them. Text taken from the tags goes through
 * DisplayText, so a newline inside a comment shows as an escape and does not start a line.
 */
#include "analysis/tag_lines.h"

#include <utility>

#include "analysis/counted.h"
#include "analysis/text_encoding.h"

namespace spinvert {

namespace {

// "3", "3/12", "?/12", or "" when the tag holds neither number.
std::string NumberPair(const TagNumber& pair) {
  // 0 means absent for either number; with both absent the empty result makes the caller skip the
  // line.
  if (pair.number == 0 && pair.total == 0) return {};
  std::string text = pair.number != 0 ? std::to_string(pair.number) : std::string("?");
  if (pair.total != 0) text += "/" + std::to_string(pair.total);
  return text;
}

}  // namespace

std::vector<std::string> MergedTagLines(const SongTags& tags) {
  std::vector<std::string> lines;
  std::string sources = "Tags: ";
  if (tags.sources.empty()) sources += "none";
  for (std::size_t i = 0; i < tags.sources.size(); ++i) {
    if (i > 0) sources += ", ";
    sources += DisplayText(tags.sources[i]);
  }
  lines.push_back(std::move(sources));

  const auto line = [&lines](const char* label, const std::string& value, TagSource source) {
    if (value.empty()) return;
    lines.push_back(std::string(label) + ": " + DisplayText(value) + " (" + TagSourceName(source) +
                    ")");
  };
  line("Title", tags.title.text, tags.title.source);
  line("Artist", tags.artist.text, tags.artist.source);
  line("Album", tags.album.text, tags.album.source);
  line("Album artist", tags.album_artist.text, tags.album_artist.source);
  line("Date", tags.year.text, tags.year.source);
  line("Genre", tags.genre.text, tags.genre.source);
  line("Comment", tags.comment.text, tags.comment.source);
  line("Track", NumberPair(tags.track), tags.track.source);
  line("Disc", NumberPair(tags.disc), tags.disc.source);
  // The size comes from its own field, not from the image data, so it is shown even when the bytes
  // were not loaded.
  if (tags.picture.present) {
    lines.push_back("Picture: " + DisplayText(tags.picture.type_name) + ", " +
                    DisplayText(tags.picture.mime) + ", " +
                    Counted(tags.picture.size, "byte", "bytes"));
  }
  return lines;
}

}  // namespace spinvert
