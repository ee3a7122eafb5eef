#include "analysis/song_tag_writer.h"

#include <taglib/apefooter.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/audio_file_info.h"
#include "analysis/id3.h"
#include "analysis/song_tag_writer_journal.h"
#include "analysis/song_tags.h"
#include "analysis/text_encoding.h"
#include "platform/platform.h"

namespace spinvert {

namespace {

using platform::File;

TagWriteStepHook& StepHook() {
  static TagWriteStepHook hook;
  return hook;
}

void Reached(TagWriteStep step, const std::string& path, const std::string& copy) {
  if (StepHook()) StepHook()(step, path, copy);
}

constexpr const char* kReplacedMeanwhile =
    "the song was changed or replaced while its tags were written; it was left as it is";

// A failure: what failed, the system's reason for `error` (when not 0),
// then `after` (what became of the song).
platform::Status Failed(int error, std::string what, std::string_view after = {}) {
  if (error != 0) what += ": " + platform::SystemErrorText(error);
  what += after;
  return {error, std::move(what)};
}

// The ID3v1 block that ends the file of `size` bytes, if it ends in one.
std::optional<TagBlock> BlockAtEnd(File& file, std::int64_t size) {
  if (size < static_cast<std::int64_t>(kTagBlockSize)) return std::nullopt;
  TagBlock block{};
  if (file.ReadAt(size - static_cast<std::int64_t>(kTagBlockSize), block.data(), block.size()) !=
          static_cast<std::int64_t>(block.size()) ||
      !IsTagBlock(block)) {
    return std::nullopt;
  }
  return block;
}

// The ID3v1 fields of `block` as the analyser stores them: ISO-8859-1, cut
// to the block's sizes. No block gives empty fields without genre.
AudioFileInfo FieldsOf(const std::optional<TagBlock>& block) {
  AudioFileInfo info;
  info.Genre = kNoGenre;
  if (block) ReadTagBlock(*block, info);
  return info;
}

// A year as a date frame may hold it: up to its first NUL, without the
// spaces around it. An ID3v1 block without a year holds four NULs (or
// spaces), which are no date.
std::string CleanYear(std::string_view year) {
  year = year.substr(0, year.find('\0'));
  const auto first = year.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(year.substr(first, year.find_last_not_of(' ') + 1 - first));
}

// The year of a year or a date ("2021-03-04" gives "2021"): what ID3v1
// holds of it.
std::string YearOf(const std::string& date) {
  return date.substr(0, 4);
}

TagLib::String Utf8(const std::string& text) {
  return TagLib::String(text, TagLib::String::UTF8);
}

// The ID3v1 fields a new block starts from when the song has none: what
// its ID3v2/APE tags hold, cut to ID3v1's rules, so that players reading
// only ID3v1 see the same song and not just the edited fields.
AudioFileInfo Id3v1FromTags(const TagLib::Tag& tag) {
  AudioFileInfo info;
  info.Genre = kNoGenre;
  const auto latin1 = [](const TagLib::String& text) { return Utf8ToLatin1(text.to8Bit(true)); };
  info.Title = latin1(tag.title());
  info.Artist = latin1(tag.artist());
  info.Album = latin1(tag.album());
  info.Comment = latin1(tag.comment());
  if (tag.year() > 0 && tag.year() <= 9999) info.Year = std::to_string(tag.year());
  if (tag.track() <= 255) info.Track = static_cast<std::uint8_t>(tag.track());
  const std::string genre = tag.genre().upper().to8Bit(true);
  for (std::size_t i = 0; i < kGenreCount; ++i) {
    if (Utf8(std::string(GenreNames[i])).upper().to8Bit(true) == genre) {
      info.Genre = static_cast<std::uint8_t>(i);
    }
  }
  return info;
}

// The block to write: the edit applied to the song's block, or to
// `without_block` when the song has none.
TagBlock EditedBlock(const std::optional<TagBlock>& current, const SongTagEdit& edit,
                     const AudioFileInfo& without_block) {
  if (edit.id3v1) return *edit.id3v1;
  AudioFileInfo info = current ? FieldsOf(current) : without_block;
  if (edit.title) info.Title = Utf8ToLatin1(*edit.title);
  if (edit.artist) info.Artist = Utf8ToLatin1(*edit.artist);
  if (edit.album) info.Album = Utf8ToLatin1(*edit.album);
  if (edit.year) info.Year = Utf8ToLatin1(YearOf(*edit.year));
  if (edit.comment) info.Comment = Utf8ToLatin1(*edit.comment);
  if (edit.genre) info.Genre = *edit.genre;
  if (edit.track) info.Track = *edit.track <= 255 ? static_cast<std::uint8_t>(*edit.track) : 0;
  return BuildTagBlock(info);
}

bool IsLatin1(const TagLib::String& text) {
  for (const wchar_t c : text) {
    if (static_cast<unsigned long>(c) > 0xFF) return false;
  }
  return true;
}

// The encoding to store `text` in: the frame's own when it holds the text,
// else UTF-8 (ID3v2.3 renders it as UTF-16, the widest it knows).
TagLib::String::Type EncodingFor(TagLib::String::Type own, const TagLib::String& text) {
  if (own != TagLib::String::Latin1 || IsLatin1(text)) return own;
  return TagLib::String::UTF8;
}

// Sets the first text frame `id` (keeping its place and encoding), removes
// further ones; an empty text removes them all.
void SetTextFrame(TagLib::ID3v2::Tag& tag, const char* id, const std::string& text) {
  const TagLib::ByteVector key(id);
  const TagLib::ID3v2::FrameList frames = tag.frameListMap()[key];
  if (text.empty()) {
    tag.removeFrames(key);
    return;
  }
  const TagLib::String value = Utf8(text);
  auto* first = frames.isEmpty()
                    ? nullptr
                    : dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
  if (first == nullptr) {
    tag.removeFrames(key);
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(key, TagLib::String::UTF8);
    frame->setText(value);
    tag.addFrame(frame);
    return;
  }
  for (auto it = std::next(frames.begin()); it != frames.end(); ++it) tag.removeFrame(*it);
  first->setTextEncoding(EncodingFor(first->textEncoding(), value));
  first->setText(value);
}

// The comment is the COMM frame without a description; COMM frames that
// carry a description (players' own data) are left alone.
void SetComment(TagLib::ID3v2::Tag& tag, const std::string& text) {
  TagLib::ID3v2::CommentsFrame* plain = nullptr;
  for (auto* frame : tag.frameListMap()["COMM"]) {
    auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
    if (comment != nullptr && comment->description().isEmpty()) {
      plain = comment;
      break;
    }
  }
  if (text.empty()) {
    if (plain != nullptr) tag.removeFrame(plain);
    return;
  }
  const TagLib::String value = Utf8(text);
  if (plain == nullptr) {
    plain = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    plain->setLanguage("eng");
    tag.addFrame(plain);
  } else {
    plain->setTextEncoding(EncodingFor(plain->textEncoding(), value));
  }
  plain->setText(value);
}

// The "n/m" text of a track or disc after the edit, from the tag's old
// text: a number given alone keeps the old total, a total given alone the
// old number; a number 0 (or none) gives no text, which removes the field.
std::string PairText(const std::string& old, std::optional<unsigned> number,
                     std::optional<unsigned> total) {
  const auto slash = old.find('/');
  std::string n = number ? std::to_string(*number) : old.substr(0, slash);
  std::string m = total ? (*total == 0 ? std::string() : std::to_string(*total))
                        : (slash == std::string::npos ? std::string() : old.substr(slash + 1));
  if (n.empty() || n == "0") return {};
  return m.empty() ? n : n + "/" + m;
}

std::string GenreName(std::uint8_t code) {
  return code < kGenreCount ? std::string(GenreNames[code]) : std::string();
}

// The genre text ID3v2 and APE get, if the edit sets one.
std::optional<std::string> GenreText(const SongTagEdit& edit) {
  if (edit.genre_text) return edit.genre_text;
  if (edit.genre) return GenreName(*edit.genre);
  return std::nullopt;
}

std::string FirstFrameText(TagLib::ID3v2::Tag& tag, const char* id) {
  const auto& frames = tag.frameListMap()[id];
  return frames.isEmpty() ? std::string() : frames.front()->toString().to8Bit(true);
}

void EditPictures(TagLib::ID3v2::Tag& tag, const SongTagEdit& edit) {
  using TagLib::ID3v2::AttachedPictureFrame;
  if (edit.remove_pictures) tag.removeFrames("APIC");
  if (!edit.cover) return;
  const TagLib::ID3v2::FrameList pictures = tag.frameListMap()["APIC"];
  for (auto* frame : pictures) {
    const auto* picture = dynamic_cast<AttachedPictureFrame*>(frame);
    if (picture != nullptr && picture->type() == AttachedPictureFrame::FrontCover) {
      tag.removeFrame(frame);
    }
  }
  auto* cover = new AttachedPictureFrame;
  cover->setTextEncoding(TagLib::String::Latin1);
  cover->setMimeType(edit.cover->mime);
  cover->setType(AttachedPictureFrame::FrontCover);
  cover->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(edit.cover->data.data()),
                                       static_cast<unsigned>(edit.cover->data.size())));
  tag.addFrame(cover);
}

void EditId3v2(TagLib::ID3v2::Tag& tag, const SongTagEdit& edit) {
  if (edit.title) SetTextFrame(tag, "TIT2", *edit.title);
  if (edit.artist) SetTextFrame(tag, "TPE1", *edit.artist);
  if (edit.album) SetTextFrame(tag, "TALB", *edit.album);
  if (edit.album_artist) SetTextFrame(tag, "TPE2", *edit.album_artist);
  if (edit.year) SetTextFrame(tag, "TDRC", CleanYear(*edit.year));
  if (edit.comment) SetComment(tag, *edit.comment);
  if (const auto genre = GenreText(edit)) SetTextFrame(tag, "TCON", *genre);
  if (edit.track || edit.track_total) {
    SetTextFrame(tag, "TRCK", PairText(FirstFrameText(tag, "TRCK"), edit.track, edit.track_total));
  }
  if (edit.disc || edit.disc_total) {
    SetTextFrame(tag, "TPOS", PairText(FirstFrameText(tag, "TPOS"), edit.disc, edit.disc_total));
  }
  EditPictures(tag, edit);
}

// Sets or removes the APE text item `key` (APE keys are case-insensitive;
// a new item gets the spelling given here).
void SetApeItem(TagLib::APE::Tag& tag, const char* key, const std::string& text) {
  if (text.empty()) {
    tag.removeItem(key);
  } else {
    tag.addValue(key, Utf8(text), true);
  }
}

std::string ApeText(const TagLib::APE::Tag& tag, const char* key) {
  const auto& items = tag.itemListMap();
  const auto found = items.find(TagLib::String(key).upper());
  return found == items.end() ? std::string() : found->second.toString().to8Bit(true);
}

void EditApePictures(TagLib::APE::Tag& tag, const SongTagEdit& edit) {
  if (edit.remove_pictures) {
    std::vector<TagLib::String> covers;
    for (const auto& [key, item] : tag.itemListMap()) {
      if (key.startsWith("COVER ART (")) covers.push_back(key);
    }
    for (const TagLib::String& key : covers) tag.removeItem(key);
  }
  if (!edit.cover) return;
  // The item holds a file name, a zero byte, then the image.
  TagLib::ByteVector value(edit.cover->mime == "image/png" ? "cover.png" : "cover.jpg");
  value.append('\0');
  value.append(TagLib::ByteVector(reinterpret_cast<const char*>(edit.cover->data.data()),
                                  static_cast<unsigned>(edit.cover->data.size())));
  tag.setData("Cover Art (Front)", value);
}

void EditApe(TagLib::APE::Tag& tag, const SongTagEdit& edit) {
  if (edit.title) SetApeItem(tag, "Title", *edit.title);
  if (edit.artist) SetApeItem(tag, "Artist", *edit.artist);
  if (edit.album) SetApeItem(tag, "Album", *edit.album);
  if (edit.album_artist) {
    tag.removeItem("AlbumArtist");  // an older spelling readers may take first
    SetApeItem(tag, "Album Artist", *edit.album_artist);
  }
  if (edit.year) SetApeItem(tag, "Year", CleanYear(*edit.year));
  if (edit.comment) SetApeItem(tag, "Comment", *edit.comment);
  if (const auto genre = GenreText(edit)) SetApeItem(tag, "Genre", *genre);
  if (edit.track || edit.track_total) {
    SetApeItem(tag, "Track", PairText(ApeText(tag, "Track"), edit.track, edit.track_total));
  }
  if (edit.disc || edit.disc_total) {
    SetApeItem(tag, "Disc", PairText(ApeText(tag, "Disc"), edit.disc, edit.disc_total));
  }
  EditApePictures(tag, edit);
}

// Where TagLib finds the song's audio: from the first frame to the end of
// the last, or to where the song's bytes end when the last frame is cut
// short (a truncated download), before any APE or ID3v1 tag after it.
// Empty when it finds no frame, e.g. behind an ID3v2 tag whose size runs
// past the stream; rewriting such a song would drop its audio.
struct AudioSpan {
  std::int64_t begin = 0, end = 0;
  [[nodiscard]] bool empty() const { return end <= begin; }
};

AudioSpan AudioSpanOf(TagLib::MPEG::File& file) {
  const long first = file.firstFrameOffset();
  const long last = file.lastFrameOffset();
  if (first < 0 || last < first) return {};
  const TagLib::MPEG::Header header(&file, last, false);
  if (!header.isValid()) return {};
  std::int64_t bytes_end = file.length();
  if (file.hasID3v1Tag()) bytes_end -= static_cast<std::int64_t>(kTagBlockSize);
  if (file.hasAPETag()) bytes_end -= file.APETag()->footer()->completeTagSize();
  const AudioSpan span{first, std::min<std::int64_t>(last + header.frameLength(), bytes_end)};
  return span.empty() ? AudioSpan{} : span;
}

AudioSpan AudioSpanOf(const std::string& path) {
  TagLib::MPEG::File file(path.c_str(), false);
  return file.isValid() ? AudioSpanOf(file) : AudioSpan{};
}

// The edit for the ID3v2 tag: a new tag starts from the ID3v1 fields, so
// it holds the whole song's description and not only the edited fields.
SongTagEdit Id3v2EditFor(const SongTagEdit& edit, bool has_id3v2,
                         const std::optional<TagBlock>& old_block) {
  SongTagEdit id3v2_edit = edit;
  if (has_id3v2) return id3v2_edit;
  const AudioFileInfo old = FieldsOf(old_block);
  const auto seed = [](std::optional<std::string>& field, std::string_view latin1) {
    if (!field && !latin1.empty()) field = Latin1ToUtf8(latin1);
  };
  seed(id3v2_edit.title, old.Title);
  seed(id3v2_edit.artist, old.Artist);
  seed(id3v2_edit.album, old.Album);
  seed(id3v2_edit.year, CleanYear(old.Year));
  seed(id3v2_edit.comment, old.Comment);
  if (!id3v2_edit.genre && old.Genre != kNoGenre) id3v2_edit.genre = old.Genre;
  if (!id3v2_edit.track && old.Track != 0) id3v2_edit.track = old.Track;
  return id3v2_edit;
}

// What a save does with a song, decided from its tags as TagLib reads them.
struct SavePlan {
  bool has_id3v2 = false, has_ape = false, create_id3v2 = false;
  AudioSpan audio;
  AudioFileInfo id3v1_seed;  // the ID3v1 fields a song without a block starts from
  std::string refusal;       // why the song is left as it is; empty to go on
  // Whether the ID3v2/APE tags are rewritten (else only the ID3v1 block).
  [[nodiscard]] bool ThroughTagLib() const { return has_id3v2 || has_ape || create_id3v2; }
};

bool HasAppendedId3v2(const SongTags& tags) {
  // ReadSongTags finds an ID3v2 tag at the start or, by its footer, at the end.
  return std::any_of(tags.sources.begin(), tags.sources.end(),
                     [](const std::string& source) { return source.starts_with("ID3v2"); });
}

// `appended_id3v2` tells whether the song's ID3v2 tag sits at its end; it
// is asked only for a song without one at the start.
SavePlan PlanSave(TagLib::MPEG::File& file, const SongTagEdit& edit, bool create_id3v2,
                  const std::function<bool()>& appended_id3v2) {
  SavePlan plan;
  plan.id3v1_seed.Genre = kNoGenre;
  if (file.isOpen()) {
    plan.has_id3v2 = file.hasID3v2Tag();
    plan.has_ape = file.hasAPETag();
    plan.audio = AudioSpanOf(file);
    if (plan.has_id3v2 || plan.has_ape) plan.id3v1_seed = Id3v1FromTags(*file.tag());
  }
  // An ID3v2 tag appended after the stream (found by its footer) is read
  // by players, but TagLib writes ID3v2 only at the start: the edit would
  // seem lost behind the old texts, so none is made.
  if (!plan.has_id3v2 && appended_id3v2()) {
    plan.refusal =
        "its ID3v2 tag sits at the end of the file, where it cannot be rewritten; the song was "
        "left as it is";
    return plan;
  }
  // A value only ID3v2/APE hold gets an ID3v2 tag when the song has neither.
  plan.create_id3v2 =
      create_id3v2 || (!plan.has_id3v2 && !plan.has_ape && edit.NeedsMoreThanId3v1());
  if (plan.ThroughTagLib() && plan.audio.empty()) {
    plan.refusal =
        "TagLib finds no audio after the tags (is the ID3v2 tag's size wrong?); the song was "
        "left as it is";
  }
  return plan;
}

// Edits the ID3v2 and APE tags `plan` names in `file` and saves them
// through TagLib; the ID3v1 block is written apart, by its own rules.
bool SaveThroughTagLib(TagLib::MPEG::File& file, const SavePlan& plan, const SongTagEdit& edit,
                       const std::optional<TagBlock>& old_block) {
  int mask = 0;
  int version = 4;
  if (plan.has_id3v2 || plan.create_id3v2) {
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    if (plan.has_id3v2 && tag->header()->majorVersion() == 3) version = 3;
    EditId3v2(*tag, Id3v2EditFor(edit, plan.has_id3v2, old_block));
    mask |= TagLib::MPEG::File::ID3v2;
  }
  if (plan.has_ape) {
    EditApe(*file.APETag(true), edit);
    mask |= TagLib::MPEG::File::APE;
  }
  return file.save(mask, TagLib::File::StripNone,
                   version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                   TagLib::File::DoNotDuplicate);
}

// True when `a` holds at `in_a` the same bytes as `b` at `in_b`.
bool SameBytes(File& a, const AudioSpan& in_a, File& b, const AudioSpan& in_b) {
  if (in_a.end - in_a.begin != in_b.end - in_b.begin) return false;
  std::vector<char> one(1 << 20), two(1 << 20);
  for (std::int64_t done = 0; done < in_a.end - in_a.begin;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(one.size()), in_a.end - in_a.begin - done));
    if (a.ReadAt(in_a.begin + done, one.data(), want) != static_cast<std::int64_t>(want) ||
        b.ReadAt(in_b.begin + done, two.data(), want) != static_cast<std::int64_t>(want) ||
        !std::equal(one.begin(), one.begin() + static_cast<long>(want), two.begin())) {
      return false;
    }
    done += static_cast<std::int64_t>(want);
  }
  return true;
}

// Copies the whole of `from` into `to`.
int CopyContents(File& from, File& to) {
  std::vector<char> buffer(1 << 20);
  std::int64_t offset = 0;
  for (;;) {
    const std::int64_t got = from.ReadAt(offset, buffer.data(), buffer.size());
    if (got < 0) return from.error();
    if (got == 0) return 0;
    if (const int error = to.WriteAt(offset, buffer.data(), static_cast<std::size_t>(got));
        error != 0) {
      return error;
    }
    offset += got;
  }
}

// The hidden copies of a song are named ".NAME.spinvert-PID-N.tmp".
std::string TempPrefixFor(const std::string& path) {
  return "." + std::string(platform::FileNamePart(path)) + ".spinvert-";
}
constexpr std::string_view kTempSuffix = ".tmp";

// A hidden name in the song's folder for the copy being written.
std::string TempPathFor(const std::string& path, int attempt) {
  return platform::JoinPath(platform::FolderPart(path),
                            TempPrefixFor(path) + std::to_string(platform::CurrentProcessId()) +
                                "-" + std::to_string(attempt) + std::string(kTempSuffix));
}

// Removes the copies of this song that saves by processes that no longer
// run (killed, crashed) left behind. Copies of a live process are its own
// save in progress and stay; failures to remove are of no consequence.
void RemoveStaleCopies(const std::string& path) {
  const std::string prefix = TempPrefixFor(path);
  const std::string folder(platform::FolderPart(path));
  for (const std::string& name : platform::FolderEntryNames(folder)) {
    if (!name.starts_with(prefix) || !name.ends_with(kTempSuffix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    std::int64_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || end == rest.data() || *end != '-') continue;
    if (pid == platform::CurrentProcessId() || platform::ProcessExists(pid)) continue;
    platform::RemoveFile(platform::JoinPath(folder, name));
  }
}

// The size of the ID3v2 tag that starts `file` (header, frames, padding),
// or 0 when it starts with none or one this program does not pad (a
// footer, an extended header that records its padding).
std::int64_t PaddableTagSize(File& file) {
  std::uint8_t head[10] = {};
  if (file.ReadAt(0, head, sizeof head) != static_cast<std::int64_t>(sizeof head) ||
      head[0] != 'I' || head[1] != 'D' || head[2] != '3' || (head[5] & 0x50) != 0) {
    return 0;
  }
  std::int64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if ((head[i] & 0x80) != 0) return 0;
    size = size << 7 | head[i];
  }
  return size + 10;
}

// Gives the new tag at the start of the copy the old tag's size when it is
// smaller (TagLib trims large padding), padding it with zeros, so an edit
// in place rewrites only the tag region and not the whole song. 0 or the
// error code.
int KeepTagSize(File& original, const std::string& temp) {
  const std::int64_t old_size = PaddableTagSize(original);
  File copy;
  if (const int e = copy.Open(temp, File::Mode::kReadWrite); e != 0) return e;
  const std::int64_t new_size = PaddableTagSize(copy);
  if (old_size == 0 || new_size == 0 || new_size >= old_size) return 0;
  const std::int64_t grow = old_size - new_size;
  const std::int64_t size = copy.Size();
  if (size < 0) return copy.error();
  // Moves everything after the tag back by `grow`, from the end.
  std::vector<char> buffer(1 << 20);
  for (std::int64_t end = size; end > new_size;) {
    const std::int64_t begin =
        std::max<std::int64_t>(new_size, end - static_cast<std::int64_t>(buffer.size()));
    const auto count = static_cast<std::size_t>(end - begin);
    if (copy.ReadAt(begin, buffer.data(), count) != static_cast<std::int64_t>(count)) {
      return copy.error() != 0 ? copy.error() : EIO;
    }
    if (const int e = copy.WriteAt(begin + grow, buffer.data(), count); e != 0) return e;
    end = begin;
  }
  std::fill(buffer.begin(), buffer.end(), 0);
  for (std::int64_t at = new_size; at < old_size;) {
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(old_size - at, static_cast<std::int64_t>(buffer.size())));
    if (const int e = copy.WriteAt(at, buffer.data(), count); e != 0) return e;
    at += static_cast<std::int64_t>(count);
  }
  std::uint8_t syncsafe[4];
  for (int i = 0; i < 4; ++i) syncsafe[i] = ((old_size - 10) >> (7 * (3 - i))) & 0x7F;
  if (const int e = copy.WriteAt(6, syncsafe, sizeof syncsafe); e != 0) return e;
  return copy.Close();
}

// Puts the edited copy's bytes into the song itself, for a song that must
// keep its inode: only the ranges that differ are written (the tag region
// when the new ID3v2 tag fits the old one's size; from the first change to
// the end when it does not), after their old bytes went to the journal. A
// failed write puts the old bytes back at once; a killed one leaves the
// journal, from which the next open restores the song.
platform::Status WriteInPlace(const std::string& path, File& original,
                              const platform::FileIdentity& before, const std::string& temp) {
  File copy;
  if (const int e = copy.Open(temp, File::Mode::kRead); e != 0) {
    return Failed(e, "cannot reopen the new file");
  }
  int error = 0;
  const std::vector<tag_journal::Range> ranges =
      tag_journal::DifferingRanges(original, copy, &error);
  if (error != 0) return Failed(error, "cannot compare the song with its edited version");
  // The song must still be the version the copy was made from, under its
  // name; a writer that takes no lock may still append after this look.
  const auto open_now = platform::IdentifyOpenFile(original, &error);
  const auto named_now = platform::IdentifyFile(path, &error);
  if (!open_now || !open_now->SameVersion(before) || !named_now ||
      !named_now->SameVersion(before)) {
    return Failed(0, kReplacedMeanwhile);
  }
  if (ranges.empty()) return {};
  const std::string journal_temp =
      temp.substr(0, temp.size() - kTempSuffix.size()) + "-journal" + std::string(kTempSuffix);
  if (const int e = tag_journal::WriteJournal(path, journal_temp, original, ranges); e != 0) {
    return Failed(e, "cannot save the old tag region to a journal beside the song");
  }
  Reached(TagWriteStep::kJournalWritten, path, temp);
  int e = tag_journal::WriteRanges(original, copy, ranges);
  if (e == 0) e = original.Sync();
  if (e != 0) {
    int restore_error = 0;
    const bool restored = tag_journal::RestoreFromJournal(path, original, &restore_error) ==
                          tag_journal::Restored::kRestored;
    return Failed(e, "cannot write the new tags into the song",
                  restored ? "; it was put back as it was"
                           : "; the next edit or look at it restores it from its journal");
  }
  Reached(TagWriteStep::kWrittenInPlace, path, temp);
  if (const int r = tag_journal::RemoveJournal(path); r != 0) {
    return Failed(r, "the tags were written, but the journal of the save cannot be removed");
  }
  return {};
}

// Writes the edit on a copy of the song and renames it over the original,
// or into the song itself when a rename would lose its other names or its
// owner.
platform::Status WriteThroughCopy(const std::string& path, File& original, const SavePlan& plan,
                                  const SongTagEdit& edit) {
  // The version of the song the copy is made from: the open file's own,
  // so a replacement after the open is caught too.
  int error = 0;
  const auto before = platform::IdentifyOpenFile(original, &error);
  if (!before) return Failed(error, "cannot be read");

  std::string temp;
  File copy;
  for (int attempt = 0;; ++attempt) {
    temp = TempPathFor(path, attempt);
    error = copy.Create(temp);
    if (error != EEXIST || attempt == 99) break;
  }
  if (error != 0) return Failed(error, "cannot create a new file in the song's folder");
  // From here on, every failure removes the copy and leaves the song alone.
  const auto fail = [&](int code, std::string what) {
    copy.Close();
    platform::RemoveFile(temp);
    return Failed(code, std::move(what));
  };
  Reached(TagWriteStep::kCopyCreated, path, temp);
  if (const int e = CopyContents(original, copy); e != 0) return fail(e, "cannot copy the song");
  Reached(TagWriteStep::kCopyWritten, path, temp);
  const std::optional<TagBlock> old_block = BlockAtEnd(original, original.Size());
  const TagBlock block = EditedBlock(old_block, edit, plan.id3v1_seed);
  copy.Close();
  {
    TagLib::MPEG::File file(temp.c_str(), false);
    if (!file.isOpen() || !file.isValid()) return fail(0, "TagLib cannot read the copy");
    if (!SaveThroughTagLib(file, plan, edit, old_block)) {
      return fail(0, "the tags cannot be written (disk full?)");
    }
  }
  Reached(TagWriteStep::kTagsWritten, path, temp);
  // The check that the rewrite kept the song: its audio, byte for byte.
  if (const int e = copy.Open(temp, File::Mode::kRead); e != 0) {
    return fail(e, "cannot reopen the new file");
  }
  const bool kept = SameBytes(original, plan.audio, copy, AudioSpanOf(temp));
  if (!kept) {
    return fail(0, "the new file would not hold the song's audio as it was; nothing was changed");
  }

  if (const int e = copy.Open(temp, File::Mode::kReadWrite); e != 0) {
    return fail(e, "cannot reopen the new file");
  }
  // The copy is this save's own: no other writer changes its end.
  const std::int64_t size = copy.Size();
  if (size < 0) return fail(copy.error(), "cannot read the new file");
  const std::int64_t block_at =
      BlockAtEnd(copy, size) ? size - static_cast<std::int64_t>(kTagBlockSize) : size;
  if (const int e = copy.WriteAt(block_at, block.data(), block.size()); e != 0) {
    return fail(e, "cannot write the ID3v1 tag");
  }
  // A new file would leave the song's other names on the old one, or
  // belong to this user instead of the song's owner: then the edit goes
  // into the song itself.
  bool in_place = platform::LinkCount(original, &error) > 1;
  if (!in_place) {
    const int e = copy.SetModeAndOwner(before->mode, before->owner, before->group);
    in_place = e == EPERM;
    if (e != 0 && !in_place) return fail(e, "cannot keep the song's permissions and owner");
  }
  if (in_place) {
    if (const int e = copy.Close(); e != 0) return fail(e, "cannot close the new file");
    if (const int e = KeepTagSize(original, temp); e != 0) {
      return fail(e, "cannot pad the new tag to the old one's size");
    }
    Reached(TagWriteStep::kReadyToReplace, path, temp);
    const platform::Status result = WriteInPlace(path, original, *before, temp);
    platform::RemoveFile(temp);
    return result;
  }
  original.Close();
  if (const int e = copy.Sync(); e != 0) return fail(e, "cannot flush the new file to disk");
  if (const int e = copy.Close(); e != 0) return fail(e, "cannot close the new file");
  Reached(TagWriteStep::kReadyToReplace, path, temp);

  // What is at the path now must be the version the copy was made from;
  // anything else (another program's save, a new download) is left alone.
  // Only the rename itself remains between this check and the replace.
  const auto now = platform::IdentifyFile(path, &error);
  if (!now || !now->SameVersion(*before)) {
    return fail(0, kReplacedMeanwhile);
  }
  if (const int e = platform::RenameFile(temp, path); e != 0) {
    return fail(e, "cannot replace the song with the new file");
  }
  Reached(TagWriteStep::kReplaced, path, temp);
  platform::SyncFolder(std::string(platform::FolderPart(path)));
  return {};
}

// The end of the song as one look saw it: its size and its last 128 bytes
// (fewer, zero-padded, when the song is shorter).
struct SongEnd {
  std::int64_t size = -1;  // -1: the song shrank while it was looked at
  TagBlock last{};
  bool operator==(const SongEnd&) const = default;
  [[nodiscard]] std::optional<TagBlock> Block() const {
    if (size < static_cast<std::int64_t>(kTagBlockSize) || !IsTagBlock(last)) return std::nullopt;
    return last;
  }
};

// Looks at the end of the open song; 0 or the error code.
int LookAtEnd(File& file, SongEnd& end) {
  end = {};
  const std::int64_t size = file.Size();
  if (size < 0) return file.error();
  const std::int64_t count = std::min<std::int64_t>(size, kTagBlockSize);
  const std::int64_t got =
      file.ReadAt(size - count, end.last.data(), static_cast<std::size_t>(count));
  if (got < 0) return file.error();
  end.size = got == count ? size : -1;
  return 0;
}

// How often a song whose end changes between two looks is looked at again,
// and how long its writer is left to go on between the looks.
constexpr int kLooks = 5;
constexpr std::chrono::milliseconds kLookPause{20};
// How long a save waits while another save holds the song's lock.
constexpr int kLockWaitMs = 3000;

constexpr const char* kKeptChanging =
    "the song kept changing while its ID3v1 tag was to be written (is another program still "
    "writing it?); nothing was written";
constexpr const char* kGrewPastBlock =
    "the song grew while its ID3v1 tag was written (is another program still writing it?): the "
    "tag went in where the song ended, but more came after it, so players do not see it; save "
    "again once the song is complete";
constexpr const char* kEndChanged =
    "another program changed the end of the song while its ID3v1 tag was written; the tag is not "
    "in it as written";

// After an append that failed part way: cuts off the part this save wrote,
// but only when the song still ends in it, as its size and bytes say just
// before the cut. Returns what the user must know when the part stays.
std::string TakeBackPartAppended(File& file, std::int64_t at, std::size_t written,
                                 const TagBlock& block) {
  if (written == 0 || at < 0) return {};
  const std::string where = std::to_string(written) + " bytes of it, at byte " + std::to_string(at);
  TagBlock there{};
  if (file.Size() != at + static_cast<std::int64_t>(written) ||
      file.ReadAt(at, there.data(), written) != static_cast<std::int64_t>(written) ||
      !std::equal(block.begin(), block.begin() + static_cast<long>(written), there.begin())) {
    return "; " + where + ", stay: the song changed after them";
  }
  if (file.Truncate(at) != 0) return "; " + where + ", could not be cut off again";
  return {};
}

// The check after the write: the song must end in the block at `at`.
platform::Status CheckBlockEndsSong(File& file, std::int64_t at, const TagBlock& block) {
  SongEnd end;
  if (const int e = LookAtEnd(file, end); e != 0) {
    return Failed(e, "cannot read the ID3v1 tag back");
  }
  const std::int64_t block_end = at + static_cast<std::int64_t>(kTagBlockSize);
  if (end.size == block_end && end.last == block) return {};
  return Failed(0, end.size > block_end ? kGrewPastBlock : kEndChanged);
}

// Writes the edited ID3v1 block into the open song: over the block that
// ends it, or after its end. A writer appending to the song meanwhile,
// which takes no lock, loses nothing: the block is built from an end seen
// twice alike, a block over an old one never reaches past that old one, an
// appended block goes wherever the end is at that moment (O_APPEND), and
// nothing is cut but the part of a failed append this save wrote, while
// the song still ends in it. The result is success only when the song ends
// in the block after the write.
platform::Status WriteBlockInPlace(const std::string& path, File& file, const SongTagEdit& edit,
                                   const AudioFileInfo& without_block) {
  for (int look = 1;; ++look) {
    SongEnd seen;
    if (const int e = LookAtEnd(file, seen); e != 0) return Failed(e, "cannot be read");
    const std::optional<TagBlock> old_block = seen.Block();
    const TagBlock block = EditedBlock(old_block, edit, without_block);
    Reached(TagWriteStep::kBlockMeasured, path, {});
    SongEnd now;
    if (const int e = LookAtEnd(file, now); e != 0) return Failed(e, "cannot be read");
    if (seen.size < 0 || now != seen) {
      if (look == kLooks) return Failed(0, kKeptChanging);
      std::this_thread::sleep_for(kLookPause);
      continue;
    }
    std::int64_t at = -1;
    if (old_block) {
      at = seen.size - static_cast<std::int64_t>(kTagBlockSize);
      if (const int e = file.WriteAt(at, block.data(), block.size()); e != 0) {
        return Failed(e, "cannot write the ID3v1 tag");
      }
    } else {
      std::size_t written = 0;
      if (const int e = platform::AppendAtEnd(file, block.data(), block.size(), &at, &written);
          e != 0) {
        return Failed(e, "cannot write the ID3v1 tag",
                      TakeBackPartAppended(file, at, written, block));
      }
    }
    Reached(TagWriteStep::kBlockWritten, path, {});
    return CheckBlockEndsSong(file, at, block);
  }
}

// Restores the song (open, locked) from the journal of a killed in-place
// save, if there is one.
platform::Status RestoreLocked(const std::string& path, File& song) {
  int error = 0;
  switch (tag_journal::RestoreFromJournal(path, song, &error)) {
    case tag_journal::Restored::kNothing:
    case tag_journal::Restored::kRestored:
    case tag_journal::Restored::kStale:
      return {};
    case tag_journal::Restored::kDamaged:
      return Failed(0, "the journal of an interrupted save (" +
                           std::string(platform::FileNamePart(tag_journal::JournalPathFor(path))) +
                           ") is damaged; the song was left as it is");
    case tag_journal::Restored::kFailed:
      break;
  }
  return Failed(error, "cannot restore the song from the journal of an interrupted save");
}

}  // namespace

std::string CoverImageType(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() > sizeof kJpeg &&
      std::equal(std::begin(kJpeg), std::end(kJpeg), bytes.begin())) {
    return "image/jpeg";
  }
  if (bytes.size() > sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), bytes.begin())) {
    return "image/png";
  }
  return {};
}

bool SongTagEdit::NeedsMoreThanId3v1() const {
  const auto set = [](const std::optional<unsigned>& n) { return n && *n != 0; };
  const bool genre_beyond_table =
      genre_text && !genre_text->empty() &&
      (!genre || Utf8(*genre_text).upper() != Utf8(GenreName(*genre)).upper());
  return (album_artist && !album_artist->empty()) || set(disc) || set(disc_total) ||
         set(track_total) || (track && *track > 255) || cover || genre_beyond_table ||
         (year && CleanYear(*year).size() > 4);
}

platform::Status RecoverInterruptedTagSave(const std::string& given) {
  const std::string path = platform::ResolvedPath(given).value_or(given);
  if (!platform::PathExists(tag_journal::JournalPathFor(path))) return {};
  File song;
  if (const int error = song.Open(path, File::Mode::kReadWrite); error != 0) {
    return Failed(error, "has the journal of an interrupted save, but cannot be opened to restore");
  }
  if (platform::LockWholeFile(song, kLockWaitMs) == EWOULDBLOCK) return {};  // a save runs
  platform::Status result = RestoreLocked(path, song);
  // The killed save's hidden copy goes with its journal.
  if (result.ok()) RemoveStaleCopies(path);
  return result;
}

platform::Status InterruptedTagSaves::Recover(const std::string& path, std::optional<bool> link) {
  if (link ? *link : platform::IsSymbolicLink(path)) return RecoverInterruptedTagSave(path);
  std::string folder(platform::FolderPart(path));
  if (folder.empty()) folder = ".";
  auto [known, added] = journal_in_folder_.try_emplace(folder, true);
  if (added) {
    int error = 0;
    const std::optional<std::vector<platform::ListedEntry>> names =
        platform::ListFolder(platform::ResolvedPath(folder).value_or(folder), &error);
    // A folder that cannot be listed leaves each song to be looked at alone.
    if (names) {
      known->second = std::any_of(names->begin(), names->end(), [](const platform::ListedEntry& e) {
        return tag_journal::IsJournalName(e.name);
      });
    }
  }
  return known->second ? RecoverInterruptedTagSave(path) : platform::Status();
}

TagPreview PreviewSongTags(const std::string& given, const SongTagEdit& edit, bool create_id3v2) {
  TagPreview preview;
  const std::string path = platform::ResolvedPath(given).value_or(given);
  File song;
  if (const int error = song.Open(path, File::Mode::kRead); error != 0) {
    preview.result = Failed(error, "cannot be opened");
    return preview;
  }
  const std::int64_t size = song.Size();
  TagLib::ByteVector bytes(static_cast<unsigned>(std::max<std::int64_t>(size, 0)), '\0');
  if (size < 0 || song.ReadAt(0, bytes.data(), bytes.size()) != size) {
    preview.result = Failed(song.error(), "cannot be read");
    return preview;
  }
  const auto as_span = [](const TagLib::ByteVector& data) {
    return std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  };
  const auto block_at_end = [&](const TagLib::ByteVector& data) -> std::optional<TagBlock> {
    if (data.size() < kTagBlockSize) return std::nullopt;
    TagBlock block{};
    std::copy(data.end() - kTagBlockSize, data.end(), block.begin());
    return IsTagBlock(block) ? std::optional(block) : std::nullopt;
  };
  preview.before = ReadSongTags(as_span(bytes));
  const std::optional<TagBlock> old_block = block_at_end(bytes);
  TagLib::ByteVectorStream stream(bytes);
  SavePlan plan;
  {
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    plan =
        PlanSave(file, edit, create_id3v2, [&preview] { return HasAppendedId3v2(preview.before); });
    if (!plan.refusal.empty()) {
      preview.result = Failed(0, plan.refusal);
      return preview;
    }
    if (plan.ThroughTagLib() && !SaveThroughTagLib(file, plan, edit, old_block)) {
      preview.result = Failed(0, "TagLib cannot write the tags");
      return preview;
    }
  }
  TagLib::ByteVector& edited = *stream.data();
  const TagBlock block = EditedBlock(old_block, edit, plan.id3v1_seed);
  if (block_at_end(edited)) edited.resize(edited.size() - kTagBlockSize);
  edited.append(TagLib::ByteVector(reinterpret_cast<const char*>(block.data()), block.size()));
  preview.after = ReadSongTags(as_span(edited));
  return preview;
}

std::string_view TagWriteStepName(TagWriteStep step) {
  switch (step) {
    case TagWriteStep::kCopyCreated:
      return "copy-created";
    case TagWriteStep::kCopyWritten:
      return "copy-written";
    case TagWriteStep::kTagsWritten:
      return "tags-written";
    case TagWriteStep::kReadyToReplace:
      return "ready-to-replace";
    case TagWriteStep::kReplaced:
      return "replaced";
    case TagWriteStep::kBlockMeasured:
      return "block-measured";
    case TagWriteStep::kBlockWritten:
      return "block-written";
    case TagWriteStep::kJournalWritten:
      return "journal-written";
    case TagWriteStep::kWrittenInPlace:
      return "written-in-place";
  }
  return {};
}

void SetTagWriteStepHookForTesting(TagWriteStepHook hook) {
  StepHook() = std::move(hook);
}

platform::Status WriteSongTags(const std::string& given, const SongTagEdit& edit,
                               bool create_id3v2) {
  // A symbolic link is followed: the file it names gets the edit, and the
  // copy is made beside that file, so the rename replaces it, not the link.
  const std::string path = platform::ResolvedPath(given).value_or(given);
  File original;
  if (const int error = original.Open(path, File::Mode::kReadWrite); error != 0) {
    return Failed(error, "cannot be opened for writing");
  }
  // Saves of this program wait for each other here (two ID3v1 appends would
  // leave two blocks; a journal must not be restored under a live save); a
  // file system without such locks goes on without.
  if (platform::LockWholeFile(original, kLockWaitMs) == EWOULDBLOCK) {
    return Failed(0, "another program holds a lock on the song; nothing was written");
  }
  if (platform::Status restored = RestoreLocked(path, original); !restored.ok()) return restored;
  RemoveStaleCopies(path);
  SavePlan plan;
  {
    TagLib::MPEG::File file(path.c_str(), false);
    plan = PlanSave(file, edit, create_id3v2,
                    [&path] { return HasAppendedId3v2(ReadSongTags(path)); });
  }
  if (!plan.refusal.empty()) return Failed(0, plan.refusal);
  if (plan.ThroughTagLib()) return WriteThroughCopy(path, original, plan, edit);
  // Only the ID3v1 block changes: 128 bytes written in place.
  if (platform::Status result = WriteBlockInPlace(path, original, edit, plan.id3v1_seed);
      !result.ok()) {
    return result;
  }
  // The block went into the file that was opened; if the name now names
  // another file, the edit is not where the user will look for it.
  const auto written = platform::IdentifyOpenFile(original);
  const auto now = platform::IdentifyFile(path);
  if (const int error = original.Close(); error != 0) return Failed(error, "cannot be closed");
  if (!written || !now || written->device != now->device || written->inode != now->inode) {
    return Failed(
        0, "the song was replaced while its tags were written; the new file was left as it is");
  }
  return {};
}

}  // namespace spinvert
