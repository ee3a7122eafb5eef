// Fuzzes the merged tag reader with whole files held in memory: any bytes
// (damaged ID3v2, APE and ID3v1 tags, lying sizes, footers) must be read
// without a crash or a hang, and the fields read must be well-formed UTF-8.
#include <cstdint>
#include <span>

#include "analysis/song_tags.h"
#include "analysis/text_encoding.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const spinvert::SongTags tags = spinvert::ReadSongTags(std::span(data, size), true);
  for (const spinvert::TagField* field :
       {&tags.title, &tags.artist, &tags.album, &tags.album_artist, &tags.year, &tags.genre,
        &tags.comment}) {
    if (!spinvert::IsValidUtf8(field->text)) spinvert::fuzz::Fail("field is not UTF-8");
    if (field->empty() != (field->source == spinvert::TagSource::kNone)) {
      spinvert::fuzz::Fail("a field's source does not match its text");
    }
  }
  if (tags.picture.present && tags.picture.data.size() != tags.picture.size) {
    spinvert::fuzz::Fail("picture bytes differ from its size");
  }
  if (tags.picture.size > size) spinvert::fuzz::Fail("picture larger than the file");
  return 0;
}
