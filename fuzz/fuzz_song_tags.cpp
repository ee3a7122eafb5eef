// Fuzzes the merged tag reader with whole files held in memory: any bytes
// (damaged ID3v2, APE and ID3v1 tags, lying sizes, footers, compressed
// frames) must be read without a crash or a hang, the fields read must be
// well-formed UTF-8, and no picture may pass the inflation limit. A
// compressed picture may well be larger than the file that holds it.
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
  if (tags.picture.size > spinvert::kMaxInflatedFrame) {
    spinvert::fuzz::Fail("picture larger than the inflation limit");
  }
  // Without its bytes a picture is measured the same.
  const spinvert::SongTags bare = spinvert::ReadSongTags(std::span(data, size), false);
  if (bare.picture.present != tags.picture.present || bare.picture.size != tags.picture.size ||
      bare.picture.mime != tags.picture.mime || !bare.picture.data.empty()) {
    spinvert::fuzz::Fail("a picture read without its bytes differs");
  }
  if (bare.warnings != tags.warnings)
    spinvert::fuzz::Fail("warnings depend on the picture's bytes");
  return 0;
}
