#include "audio/wav_tags.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "analysis/song_tags.h"

namespace spinvert::audio {

namespace {

using Bytes = std::vector<unsigned char>;

void PutId(Bytes& out, std::string_view id) {
  out.insert(out.end(), id.begin(), id.end());
}

void PutLe32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<unsigned char>(value >> shift));
  }
}

// One chunk: id, size (the body's, without the pad byte), body, and a pad
// byte after an odd body, as RIFF aligns chunks to two bytes.
void PutChunk(Bytes& out, std::string_view id, const Bytes& body) {
  PutId(out, id);
  PutLe32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) out.push_back(0);
}

void PutInfoText(Bytes& list, std::string_view id, const std::string& text) {
  if (text.empty()) return;
  Bytes body(text.begin(), text.end());
  body.push_back(0);
  PutChunk(list, id, body);
}

std::string Pair(unsigned number, unsigned total) {
  std::string text = std::to_string(number);
  if (total != 0) text += "/" + std::to_string(total);
  return text;
}

TagLib::String Utf8(const std::string& text) {
  return TagLib::String(text, TagLib::String::UTF8);
}

void AddText(TagLib::ID3v2::Tag& tag, const char* id, const std::string& text) {
  if (text.empty()) return;
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
  frame->setText(Utf8(text));
  tag.addFrame(frame);  // the tag owns its frames
}

// The ID3v2.4 tag for `tags`. `release`, when given, holds the cover's
// bytes (tags.picture): they are released as soon as TagLib holds its own
// copy, so a large cover is not held once more while TagLib renders.
TagLib::ByteVector RenderId3v2(const WavTags& tags, Bytes* release) {
  TagLib::ID3v2::Tag tag;
  AddText(tag, "TIT2", tags.title);
  AddText(tag, "TPE1", tags.artist);
  AddText(tag, "TALB", tags.album);
  AddText(tag, "TPE2", tags.album_artist);
  AddText(tag, "TDRC", tags.year);
  AddText(tag, "TCON", tags.genre);
  if (tags.track != 0) AddText(tag, "TRCK", Pair(tags.track, tags.track_total));
  if (tags.disc != 0) AddText(tag, "TPOS", Pair(tags.disc, tags.disc_total));
  if (!tags.comment.empty()) {
    auto* frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    frame->setLanguage("eng");
    frame->setText(Utf8(tags.comment));
    tag.addFrame(frame);
  }
  if (!tags.picture.empty()) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setTextEncoding(TagLib::String::UTF8);
    frame->setMimeType(Utf8(tags.picture_mime.empty() ? "image/jpeg" : tags.picture_mime));
    frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(
        tags.picture_type >= 0 && tags.picture_type <= 0x14 ? tags.picture_type : 3));
    frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(tags.picture.data()),
                                         static_cast<unsigned>(tags.picture.size())));
    tag.addFrame(frame);
    if (release != nullptr) Bytes().swap(*release);
  }
  return tag.render(TagLib::ID3v2::v4);
}

Bytes RenderChunks(const WavTags& tags, Bytes* release) {
  Bytes out;
  if (tags.empty()) return out;

  Bytes list;
  PutId(list, "INFO");
  PutInfoText(list, "INAM", tags.title);
  PutInfoText(list, "IART", tags.artist);
  PutInfoText(list, "IPRD", tags.album);
  PutInfoText(list, "ICRD", tags.year);
  PutInfoText(list, "IGNR", tags.genre);
  PutInfoText(list, "ICMT", tags.comment);
  // The track number alone, as ITRK and as IPRT, the id TagLib reads.
  if (tags.track != 0) {
    PutInfoText(list, "ITRK", std::to_string(tags.track));
    PutInfoText(list, "IPRT", std::to_string(tags.track));
  }

  const TagLib::ByteVector id3 = RenderId3v2(tags, release);
  // One allocation for both chunks, and the rendered tag copied once: a
  // cover of hundreds of megabytes is in memory as few times as can be.
  const auto padded = [](std::size_t size) { return 8 + size + size % 2; };
  out.reserve((list.size() > 4 ? padded(list.size()) : 0) + padded(id3.size()));
  if (list.size() > 4) PutChunk(out, "LIST", list);
  PutId(out, "id3 ");
  PutLe32(out, static_cast<std::uint32_t>(id3.size()));
  out.insert(out.end(), id3.begin(), id3.end());
  if (id3.size() % 2 != 0) out.push_back(0);
  return out;
}

}  // namespace

WavTags WavTagsFrom(const SongTags& tags) {
  WavTags wav;
  wav.title = tags.title.text;
  wav.artist = tags.artist.text;
  wav.album = tags.album.text;
  wav.album_artist = tags.album_artist.text;
  wav.year = tags.year.text;
  wav.genre = tags.genre.text;
  wav.comment = tags.comment.text;
  wav.track = tags.track.number;
  wav.track_total = tags.track.number != 0 ? tags.track.total : 0;
  wav.disc = tags.disc.number;
  wav.disc_total = tags.disc.number != 0 ? tags.disc.total : 0;
  if (tags.picture.present && !tags.picture.data.empty()) {
    wav.picture_mime = tags.picture.mime;
    wav.picture_type = tags.picture.type;
    wav.picture = tags.picture.data;
  }
  return wav;
}

WavTags WavTagsFrom(SongTags&& tags) {
  std::vector<unsigned char> picture;
  if (tags.picture.present) picture.swap(tags.picture.data);
  WavTags wav = WavTagsFrom(tags);
  if (!picture.empty()) {
    wav.picture_mime = tags.picture.mime;
    wav.picture_type = tags.picture.type;
    wav.picture = std::move(picture);
  }
  return wav;
}

WavTags ReadWavTags(const std::string& path, std::vector<std::string>& warnings) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  SongTags tags = ReadSongTags(path, true);
  warnings = std::move(tags.warnings);
  return WavTagsFrom(std::move(tags));
}

std::vector<unsigned char> RenderWavTagChunks(const WavTags& tags) {
  return RenderChunks(tags, nullptr);
}

std::vector<unsigned char> RenderWavTagChunks(WavTags&& tags) {
  return RenderChunks(tags, &tags.picture);
}

}  // namespace spinvert::audio
