// The tag reader: TagLib parses the tags, this file chooses what to take from
// each and merges them (ID3v2, then APE, then ID3v1).
#include "analysis/song_tags.h"

#include <taglib/apefooter.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tdebuglistener.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>
#include <taglib/unknownframe.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/id3.h"
#include "platform/platform.h"

namespace spinvert {

namespace {

// TagLib reports damaged tags through its debug listener, on stderr by
// default; damage is expected input here and is not the user's business.
class SilentListener : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

void SilenceTagLib() {
  static SilentListener listener;
  static const bool installed = [] {
    TagLib::setDebugListener(&listener);
    return true;
  }();
  (void)installed;
}

std::string Utf8(const TagLib::String& text) {
  return text.to8Bit(true);
}

// Leading and trailing blanks (and the zero bytes some writers leave) are
// not part of a value.
std::string Trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\0' || c == '\t'; };
  std::size_t end = text.size();
  while (end > 0 && blank(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && blank(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

std::optional<unsigned> ParseNumber(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// "3", "3/12", " 3 / 12 ": the number and the total (0 when absent).
TagNumber ParsePair(const std::string& text, TagSource source) {
  TagNumber pair;
  const std::string trimmed = Trimmed(text);
  const auto slash = trimmed.find('/');
  const auto number = ParseNumber(Trimmed(trimmed.substr(0, slash)));
  if (number) pair.number = *number;
  if (slash != std::string::npos) {
    if (const auto total = ParseNumber(Trimmed(trimmed.substr(slash + 1)))) pair.total = *total;
  }
  if (pair.number != 0 || pair.total != 0) pair.source = source;
  return pair;
}

std::string GenreName(unsigned code) {
  return code < GenreNames.size() ? std::string(GenreNames[code]) : std::string();
}

// One genre text of ID3v2: "(17)", "(17)Rock", "17", "Rock", "(RX)",
// "((text" (an escaped parenthesis). References by number become names
// from the ID3v1 list; a refinement after a reference wins over the name.
std::vector<std::string> GenreParts(const std::string& text) {
  std::vector<std::string> parts;
  std::string_view rest = text;
  while (rest.size() > 1 && rest.front() == '(' && rest[1] != '(') {
    const auto close = rest.find(')');
    if (close == std::string_view::npos) break;
    const std::string_view ref = rest.substr(1, close - 1);
    if (ref == "RX") {
      parts.emplace_back("Remix");
    } else if (ref == "CR") {
      parts.emplace_back("Cover");
    } else if (const auto code = ParseNumber(ref); code && ref.size() <= 3) {
      if (std::string name = GenreName(*code); !name.empty()) parts.push_back(std::move(name));
    }
    rest.remove_prefix(close + 1);
  }
  std::string refinement = Trimmed(std::string(rest.starts_with("((") ? rest.substr(1) : rest));
  // TagLib hands ID3v2.3 references over without their parentheses.
  if (refinement == "RX") refinement = "Remix";
  if (refinement == "CR") refinement = "Cover";
  if (!refinement.empty()) {
    // A bare number (the ID3v2.4 form) names a genre of the list.
    if (const auto code = ParseNumber(refinement);
        code && refinement.find_first_not_of("0123456789") == std::string::npos) {
      refinement = GenreName(*code);
    }
    // "(17)Rock": the text refines the reference and replaces it.
    if (!parts.empty() && !refinement.empty()) parts.pop_back();
    if (!refinement.empty()) parts.push_back(std::move(refinement));
  }
  return parts;
}

std::string JoinGenres(const TagLib::StringList& fields) {
  std::vector<std::string> names;
  for (const TagLib::String& field : fields) {
    for (std::string& part : GenreParts(Utf8(field))) {
      if (std::find(names.begin(), names.end(), part) == names.end()) {
        names.push_back(std::move(part));
      }
    }
  }
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += " / ";
    joined += name;
  }
  return joined;
}

constexpr std::array<const char*, 21> kPictureTypeNames = {"Other",
                                                           "File Icon",
                                                           "Other File Icon",
                                                           "Front Cover",
                                                           "Back Cover",
                                                           "Leaflet Page",
                                                           "Media",
                                                           "Lead Artist",
                                                           "Artist",
                                                           "Conductor",
                                                           "Band",
                                                           "Composer",
                                                           "Lyricist",
                                                           "Recording Location",
                                                           "During Recording",
                                                           "During Performance",
                                                           "Movie Screen Capture",
                                                           "Coloured Fish",
                                                           "Illustration",
                                                           "Band Logo",
                                                           "Publisher Logo"};

std::string PictureTypeName(int type) {
  return type >= 0 && type < static_cast<int>(kPictureTypeNames.size())
             ? kPictureTypeNames[static_cast<std::size_t>(type)]
             : "Other";
}

// `size` is the image's size where `data` holds only its start (a
// compressed cover measured, not held).
void SetPicture(TagPicture& picture, int type, std::string mime, const TagLib::ByteVector& data,
                bool with_data, std::optional<std::uint64_t> size = std::nullopt) {
  picture.present = true;
  picture.type = type;
  picture.type_name = PictureTypeName(type);
  picture.mime = std::move(mime);
  picture.size = size.value_or(data.size());
  picture.data.clear();
  if (with_data) picture.data.assign(data.begin(), data.end());
}

// Compressed ID3v2 frames (ID3v2.3 section 3.3.1, flag "i"; ID3v2.4
// section 4.1.2, flag "k"): the frame's data is a zlib stream after four
// bytes that state its inflated size. TagLib 1.13 inflates such a frame
// whole as it parses the tag, whatever size the frame states, so a few
// kilobytes can ask for gigabytes. The one hook its frame factory offers,
// updateFrame, sees each frame's header before the frame is built: there
// a compressed frame is renamed to kDeferredId with its flags cleared and
// declined, so TagLib keeps its bytes as they stand (an UnknownFrame) and
// inflates nothing. Id3v2Frames then inflates the frames this reader uses
// within the limits and hands them back to TagLib's own factory as plain
// frames.
const TagLib::ByteVector kDeferredId("z?ip", 4);  // no frame read from a file has this ID

// TagLib 1.13 declares Frame::Header in Frame's protected part, for its
// frames and its factory; a frame class may name it and passes the name on.
struct FrameNames : TagLib::ID3v2::Frame {
  using Header = TagLib::ID3v2::Frame::Header;
};
using FrameHeader = FrameNames::Header;

class DeferCompressedFrames : public TagLib::ID3v2::FrameFactory {
 public:
  // The real IDs of the deferred frames, in the order they stand in the
  // tag, which is the order of the frames named kDeferredId.
  const std::vector<TagLib::ByteVector>& ids() const { return ids_; }

 protected:
  bool updateFrame(FrameHeader* header) const override {
    // An ID3v2.2 header has no flags. TagLib asks about an ID3v2.3 frame
    // with a three-letter ID as version 2 first, then again as version 3.
    if (header->version() >= 3 && header->compression() && !header->encryption()) {
      ids_.push_back(header->frameID());
      header->setFrameID(kDeferredId);
      header->setData(header->render(), header->version());  // render() writes no flags
      return false;
    }
    return FrameFactory::updateFrame(header);
  }

 private:
  mutable std::vector<TagLib::ByteVector> ids_;
};

// The frames FromId3v2 reads (as TagLib names them before it brings
// ID3v2.3 names to ID3v2.4, TYER to TDRC); other compressed frames are
// never inflated.
bool IsFrameReadHere(const TagLib::ByteVector& id) {
  static constexpr std::array<const char*, 12> kIds = {"TIT2", "TPE1", "TALB", "TPE2",
                                                       "TRCK", "TPOS", "TDRC", "TYER",
                                                       "TCON", "COMM", "APIC", "TCMP"};
  return std::any_of(kIds.begin(), kIds.end(), [&id](const char* read) { return id == read; });
}

// A compressed cover is measured with only its start held: enough for
// the encoding, MIME type, picture type and description before the image.
constexpr std::uint64_t kPictureFactsBytes = 64 * 1024;
// All compressed frames of one tag together.
constexpr std::uint64_t kMaxInflatedTag = 2 * kMaxInflatedFrame;

struct Inflated {
  TagLib::ByteVector bytes;  // `room` bytes, then the first `keep` bytes inflated
  std::uint64_t size = 0;    // every byte inflated
  bool past_limit = false;
};

// Inflates the zlib stream `in` as TagLib does (a damaged stream gives
// nothing, a cut one what came before the cut), keeping the first `keep`
// bytes behind `room` bytes left for a frame header and counting the rest,
// and stops once more than `limit` bytes came out.
Inflated InflateWithin(const TagLib::ByteVector& in, std::uint64_t limit, std::uint64_t keep,
                       unsigned room) {
  keep = std::min(keep, limit);
  // One buffer for the most that may be kept: its pages cost memory only
  // once written. The rest passes through scratch to be counted.
  const auto kept = std::make_unique_for_overwrite<char[]>(room + keep);
  std::vector<Bytef> scratch(64 * 1024);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {TagLib::ByteVector(room, '\0'), 0, false};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = in.size();
  Inflated out;
  for (;;) {
    const bool keeping = out.size < keep;
    stream.next_out =
        keeping ? reinterpret_cast<Bytef*>(kept.get() + room + out.size) : scratch.data();
    const auto space = static_cast<uInt>(keeping ? keep - out.size : scratch.size());
    stream.avail_out = space;
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_ERROR || result == Z_NEED_DICT || result == Z_DATA_ERROR ||
        result == Z_MEM_ERROR) {
      inflateEnd(&stream);
      return {TagLib::ByteVector(room, '\0'), 0, false};
    }
    out.size += space - stream.avail_out;
    if (out.size > limit) {
      out.past_limit = true;
      break;
    }
    if (stream.avail_out != 0) break;  // the end of the stream or of the input
  }
  inflateEnd(&stream);
  if (!out.past_limit) {
    out.bytes =
        TagLib::ByteVector(kept.get(), room + static_cast<unsigned>(std::min(out.size, keep)));
  }
  return out;
}

// The frames of one parsed ID3v2 tag by ID, as FromId3v2 reads them:
// TagLib's own, with each deferred compressed frame this reader uses
// inflated in its place, or left out with a warning past the limits.
class Id3v2Frames {
 public:
  Id3v2Frames(const TagLib::ID3v2::Tag& tag, const DeferCompressedFrames& factory,
              bool with_picture_data, std::vector<std::string>& warnings)
      : tag_(tag) {
    if (factory.ids().empty()) return;
    map_.emplace();
    std::size_t deferred = 0;
    for (TagLib::ID3v2::Frame* frame : tag.frameList()) {
      if (frame->frameID() != kDeferredId) {
        (*map_)[frame->frameID()].append(frame);
      } else if (deferred < factory.ids().size()) {
        const TagLib::ByteVector& id = factory.ids()[deferred++];
        const auto* held = dynamic_cast<const TagLib::ID3v2::UnknownFrame*>(frame);
        if (held != nullptr && IsFrameReadHere(id)) {
          Inflate(id, held->data(), with_picture_data, warnings);
        }
      }
    }
  }

  const TagLib::ID3v2::FrameListMap& map() const { return map_ ? *map_ : tag_.frameListMap(); }

  // The image size of a cover of which only the start was inflated.
  std::optional<std::uint64_t> PictureSize(const TagLib::ID3v2::Frame* frame) const {
    const auto found = picture_sizes_.find(frame);
    if (found == picture_sizes_.end()) return std::nullopt;
    return found->second;
  }

 private:
  // `body`: the four bytes that state the inflated size, then the stream.
  // A frame is inflated no further than it states, nor past the limits,
  // and is left out when it would go further: what a frame costs is
  // decided by its header and the limits, never by the stream.
  void Inflate(const TagLib::ByteVector& id, const TagLib::ByteVector& body, bool with_picture_data,
               std::vector<std::string>& warnings) {
    if (body.size() <= 4) return;  // TagLib reads nothing from it either
    const unsigned version = tag_.header()->majorVersion();
    const std::uint64_t limit = std::min(kMaxInflatedFrame, kMaxInflatedTag - inflated_);
    const std::string past_limit =
        limit == kMaxInflatedFrame
            ? "it inflates to more than " + std::to_string(kMaxInflatedFrame >> 20) + " MiB"
            : "the tag's compressed frames inflate to more than " +
                  std::to_string(kMaxInflatedTag >> 20) + " MiB together";
    // ID3v2.3 states a plain number, ID3v2.4 a synch-safe one. Some
    // writers put a plain number into ID3v2.4 too, and TagLib reads those
    // frames whole: the stream may reach the larger, plain reading.
    const std::uint64_t stated =
        version == 3 ? body.toUInt(0U, true) : TagLib::ID3v2::SynchData::toUInt(body.mid(0, 4));
    const std::uint64_t stated_plain = body.toUInt(0U, true);
    if (stated > limit) {
      warnings.push_back(LeftOutText(id, past_limit));
      return;
    }
    const std::uint64_t bound = std::min(stated_plain, limit);
    const bool facts_only = id == "APIC" && !with_picture_data;
    const unsigned header_size = TagLib::ID3v2::Frame::headerSize(version);
    Inflated inflated =
        InflateWithin(body.mid(4), bound, facts_only ? kPictureFactsBytes : bound, header_size);
    inflated_ += std::min(inflated.size, bound);
    if (inflated.past_limit) {
      warnings.push_back(LeftOutText(id, bound == stated_plain
                                             ? "it inflates to more than the " +
                                                   std::to_string(stated_plain) + " bytes it states"
                                             : past_limit));
      return;
    }
    // The frame as if it had been stored plain: TagLib renders its header
    // (the ID, the size of what was kept, no flags) and parses it.
    const unsigned kept = inflated.bytes.size() - header_size;
    FrameHeader header(id, version);
    header.setFrameSize(kept);
    const TagLib::ByteVector rendered = header.render();
    std::copy(rendered.begin(), rendered.end(), inflated.bytes.begin());
    TagLib::ID3v2::Header plain;  // no unsynchronisation: the bytes are final
    plain.setMajorVersion(version);
    std::unique_ptr<TagLib::ID3v2::Frame> frame(
        TagLib::ID3v2::FrameFactory::instance()->createFrame(
            inflated.bytes, static_cast<const TagLib::ID3v2::Header*>(&plain)));
    if (!frame) return;
    if (facts_only && inflated.size > kept) {
      const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame.get());
      if (picture == nullptr) return;
      // TagLib leaves a field whose end it does not find empty and starts
      // the picture right after the picture type (encoding byte, MIME
      // type, its end, picture type: 3 bytes and the MIME type). Then the
      // fields may go on past the start held, and only the whole frame
      // tells where the image begins.
      if (kept - picture->picture().size() <= 3 + picture->mimeType().size()) {
        Inflate(id, body, true, warnings);
        return;
      }
      picture_sizes_[frame.get()] = picture->picture().size() + (inflated.size - kept);
    }
    (*map_)[frame->frameID()].append(frame.get());
    owned_.push_back(std::move(frame));
  }

  static std::string LeftOutText(const TagLib::ByteVector& id, const std::string& why) {
    return "ID3v2 frame " + std::string(id.data(), id.size()) + " left out: " + why;
  }

  const TagLib::ID3v2::Tag& tag_;
  std::optional<TagLib::ID3v2::FrameListMap> map_;
  std::vector<std::unique_ptr<TagLib::ID3v2::Frame>> owned_;
  std::map<const TagLib::ID3v2::Frame*, std::uint64_t> picture_sizes_;
  std::uint64_t inflated_ = 0;
};

// The values one tag holds, before the merge.
struct TagValues {
  std::string title, artist, album, album_artist, year, genre, comment, track, disc;
  std::string compilation;  // "1" or empty
  std::optional<TagPicture> picture;
};

// "1" when a compilation flag's text is a number other than 0.
std::string CompilationFlag(std::string_view text) {
  const std::optional<unsigned> flag = ParseNumber(text);
  return flag && *flag != 0 ? std::string("1") : std::string();
}

std::string FirstText(const TagLib::ID3v2::FrameListMap& frames, const char* id) {
  const auto found = frames.find(id);
  if (found == frames.end() || found->second.isEmpty()) return {};
  return Trimmed(Utf8(found->second.front()->toString()));
}

TagValues FromId3v2(const Id3v2Frames& tag, bool with_picture_data) {
  TagValues v;
  const TagLib::ID3v2::FrameListMap& frames = tag.map();
  v.title = FirstText(frames, "TIT2");
  v.artist = FirstText(frames, "TPE1");
  v.album = FirstText(frames, "TALB");
  v.album_artist = FirstText(frames, "TPE2");
  v.track = FirstText(frames, "TRCK");
  v.disc = FirstText(frames, "TPOS");
  // TagLib brings TYER (2.3) and TYE (2.2) to TDRC when it reads them.
  v.year = FirstText(frames, "TDRC");
  if (v.year.empty()) v.year = FirstText(frames, "TYER");
  v.compilation = CompilationFlag(FirstText(frames, "TCMP"));
  if (const auto user = frames.find("TXXX"); v.compilation.empty() && user != frames.end()) {
    // ffmpeg writes the flag as a user text frame named TCMP; others name
    // it COMPILATION.
    for (const TagLib::ID3v2::Frame* frame : user->second) {
      const auto* text = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
      if (text == nullptr || text->fieldList().size() < 2) continue;
      const TagLib::String name = text->description().upper();
      if (name == "TCMP" || name == "COMPILATION") {
        v.compilation = CompilationFlag(Trimmed(Utf8(text->fieldList()[1])));
      }
    }
  }
  if (const auto genre = frames.find("TCON"); genre != frames.end()) {
    for (const TagLib::ID3v2::Frame* frame : genre->second) {
      if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
        v.genre = JoinGenres(text->fieldList());
        if (!v.genre.empty()) break;
      }
    }
  }
  // A comment without a description is the song's comment; described ones
  // ("iTunNORM", ...) are players' private data, taken only when alone.
  if (const auto comments = frames.find("COMM"); comments != frames.end()) {
    const TagLib::ID3v2::CommentsFrame* chosen = nullptr;
    for (const TagLib::ID3v2::Frame* frame : comments->second) {
      const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
      if (comment == nullptr || comment->text().isEmpty()) continue;
      if (comment->description().isEmpty()) {
        chosen = comment;
        break;
      }
      if (chosen == nullptr && !comment->description().startsWith("iTun")) chosen = comment;
    }
    if (chosen != nullptr) v.comment = Trimmed(Utf8(chosen->text()));
  }
  if (const auto pictures = frames.find("APIC"); pictures != frames.end()) {
    const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (const TagLib::ID3v2::Frame* frame : pictures->second) {
      const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
      if (picture == nullptr) continue;
      if (chosen == nullptr) chosen = picture;
      if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) {
        chosen = picture;
        break;
      }
    }
    if (chosen != nullptr) {
      TagPicture picture;
      SetPicture(picture, static_cast<int>(chosen->type()), Utf8(chosen->mimeType()),
                 chosen->picture(), with_picture_data, tag.PictureSize(chosen));
      v.picture = std::move(picture);
    }
  }
  return v;
}

// The mime type of an image by its first bytes (APE stores none).
std::string SniffImageType(const TagLib::ByteVector& data) {
  if (data.startsWith(TagLib::ByteVector("\xFF\xD8\xFF", 3))) return "image/jpeg";
  if (data.startsWith("\x89PNG")) return "image/png";
  if (data.startsWith("GIF8")) return "image/gif";
  if (data.startsWith("BM")) return "image/bmp";
  return "application/octet-stream";
}

TagValues FromApe(const TagLib::APE::Tag& tag, bool with_picture_data) {
  TagValues v;
  const TagLib::APE::ItemListMap& items = tag.itemListMap();
  // Keys are upper case in the map whatever the file spells.
  const auto text = [&items](const char* key) -> std::string {
    const auto found = items.find(key);
    if (found == items.end() || found->second.type() != TagLib::APE::Item::Text) return {};
    return Trimmed(Utf8(found->second.toString()));
  };
  v.title = text("TITLE");
  v.artist = text("ARTIST");
  v.album = text("ALBUM");
  v.album_artist = text("ALBUM ARTIST");
  if (v.album_artist.empty()) v.album_artist = text("ALBUMARTIST");
  v.year = text("YEAR");
  v.track = text("TRACK");
  v.disc = text("DISC");
  v.compilation = CompilationFlag(text("COMPILATION"));
  v.comment = text("COMMENT");
  if (const auto genre = items.find("GENRE");
      genre != items.end() && genre->second.type() == TagLib::APE::Item::Text) {
    v.genre = JoinGenres(genre->second.values());
  }
  // A cover item holds a file name, a zero byte, then the image.
  if (const auto cover = items.find("COVER ART (FRONT)");
      cover != items.end() && cover->second.type() == TagLib::APE::Item::Binary) {
    const TagLib::ByteVector data = cover->second.binaryData();
    const int zero = data.find('\0');
    if (zero >= 0) {
      const TagLib::ByteVector image = data.mid(static_cast<unsigned>(zero) + 1);
      TagPicture picture;
      SetPicture(picture, TagLib::ID3v2::AttachedPictureFrame::FrontCover, SniffImageType(image),
                 image, with_picture_data);
      v.picture = std::move(picture);
    }
  }
  return v;
}

TagValues FromId3v1(const TagLib::ID3v1::Tag& tag) {
  TagValues v;
  v.title = Trimmed(Utf8(tag.title()));
  v.artist = Trimmed(Utf8(tag.artist()));
  v.album = Trimmed(Utf8(tag.album()));
  v.comment = Trimmed(Utf8(tag.comment()));
  if (tag.year() != 0) v.year = std::to_string(tag.year());
  if (tag.track() != 0) v.track = std::to_string(tag.track());
  v.genre = GenreName(tag.genreNumber());
  return v;
}

void Merge(TagField& field, const std::string& value, TagSource source) {
  if (field.empty() && !value.empty()) field = {value, source};
}

void Merge(TagNumber& field, const std::string& value, TagSource source) {
  if (field.source == TagSource::kNone && !value.empty()) field = ParsePair(value, source);
}

void Merge(SongTags& tags, const TagValues& v, TagSource source) {
  Merge(tags.title, v.title, source);
  Merge(tags.artist, v.artist, source);
  Merge(tags.album, v.album, source);
  Merge(tags.album_artist, v.album_artist, source);
  Merge(tags.year, v.year, source);
  Merge(tags.genre, v.genre, source);
  Merge(tags.comment, v.comment, source);
  Merge(tags.track, v.track, source);
  Merge(tags.disc, v.disc, source);
  Merge(tags.compilation, v.compilation, source);
  if (!tags.picture.present && v.picture) tags.picture = *v.picture;
}

// A file as TagLib's tag classes read it, without the format's own
// search: TagLib's MPEG::File looks for an ID3v2 tag byte by byte up to
// the first frame it trusts, which cost more than reading the tags of a
// small song. Tags sit at fixed places (ID3v2 at the start, ID3v1 in
// the last 128 bytes, an APE footer before it or at the end), so their
// magic bytes are checked there and TagLib parses what is found.
class TagFile : public TagLib::File {
 public:
  explicit TagFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

constexpr long kId3v1Size = 128;
constexpr long kApeFooterSize = 32;
constexpr long kId3v2FooterSize = 10;

// The bytes at the file's end that can hold tag markers: an ID3v1 block,
// an APE footer before it, an ID3v2 footer before either. One read finds
// every marker; a small song costs no more than that.
class Tail {
 public:
  static constexpr long kSize = kId3v1Size + kApeFooterSize + kId3v2FooterSize;

  Tail(TagLib::File& file, long length) : length_(length) {
    start_ = length > kSize ? length - kSize : 0;
    file.seek(start_);
    bytes_ = file.readBlock(static_cast<unsigned long>(length - start_));
  }
  // True when the marker stands at `offset` of the file.
  bool Has(long offset, const char* marker) const {
    const auto size = static_cast<long>(std::char_traits<char>::length(marker));
    if (offset < start_ || offset + size > length_) return false;
    return bytes_.containsAt(marker, static_cast<unsigned>(offset - start_));
  }
  // The ten bytes before `end`, or nothing when they are not all here.
  TagLib::ByteVector Before(long end) const {
    if (end - kId3v2FooterSize < start_) return {};
    return bytes_.mid(static_cast<unsigned>(end - kId3v2FooterSize - start_), kId3v2FooterSize);
  }

 private:
  long length_ = 0;
  long start_ = 0;
  TagLib::ByteVector bytes_;
};

// An ID3v2 tag appended to the end of the file, found by its footer ("3DI",
// ID3v2.4 section 3.4) just before an ID3v1 tag or the end. Returns the
// offset of the tag's header.
std::optional<long> FindAppendedId3v2(const Tail& tail, long end) {
  const TagLib::ByteVector footer = tail.Before(end);
  if (footer.size() != kId3v2FooterSize || !footer.startsWith("3DI")) return std::nullopt;
  const long body = TagLib::ID3v2::SynchData::toUInt(footer.mid(6, 4));
  const long start = end - kId3v2FooterSize - body - kId3v2FooterSize;
  if (start < 0) return std::nullopt;
  return start;
}

// An ID3v2 tag read from a copy of its bytes. TagLib takes the footer's ten
// bytes off the frames of a tag that announces one, although the size in
// the header leaves the footer out; the copy clears the footer flag so the
// last frame is read whole.
class Id3v2Copy {
 public:
  Id3v2Copy(TagLib::File& file, long offset) {
    file.seek(offset);
    TagLib::ByteVector header = file.readBlock(10);
    if (header.size() != 10 || !header.startsWith("ID3")) return;
    const unsigned body = TagLib::ID3v2::SynchData::toUInt(header.mid(6, 4));
    header[5] = static_cast<char>(header[5] & ~0x10);
    bytes_ = header;
    bytes_.append(file.readBlock(body));
    stream_ = std::make_unique<TagLib::ByteVectorStream>(bytes_);
    file_ = std::make_unique<TagFile>(stream_.get());
    tag_ = std::make_unique<TagLib::ID3v2::Tag>(file_.get(), 0, &factory_);
  }
  TagLib::ID3v2::Tag* tag() const { return tag_.get(); }
  const DeferCompressedFrames& factory() const { return factory_; }

 private:
  DeferCompressedFrames factory_;
  TagLib::ByteVector bytes_;
  std::unique_ptr<TagLib::ByteVectorStream> stream_;
  std::unique_ptr<TagFile> file_;
  std::unique_ptr<TagLib::ID3v2::Tag> tag_;
};

std::string Id3v2Name(const TagLib::ID3v2::Tag& tag) {
  return "ID3v2." + std::to_string(tag.header()->majorVersion());
}

// A read-only TagLib stream over an open platform file of a known size:
// each read is one positioned read, where TagLib's own file stream asks the
// system for the size and position on every block, and a read that lies
// wholly within bytes the caller has read already costs none.
class ReadOnlyStream : public TagLib::IOStream {
 public:
  ReadOnlyStream(platform::File& file, std::int64_t size, std::span<const HeldBytes> held = {})
      : file_(file), size_(size), held_(held) {}
  TagLib::FileName name() const override { return ""; }
  TagLib::ByteVector readBlock(unsigned long length) override {
    if (!file_.IsOpen() || position_ >= size_ || length == 0) return {};
    const auto wanted = static_cast<unsigned long>(
        std::min<std::int64_t>(static_cast<std::int64_t>(length), size_ - position_));
    if (const std::optional<TagLib::ByteVector> data = FromHeld(wanted)) {
      position_ += static_cast<std::int64_t>(wanted);
      return *data;
    }
    TagLib::ByteVector data(static_cast<unsigned>(wanted), '\0');
    const std::int64_t got = file_.ReadAt(position_, data.data(), wanted);
    if (got <= 0) return {};
    data.resize(static_cast<unsigned>(got));
    position_ += got;
    return data;
  }
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return file_.IsOpen(); }
  void seek(long offset, Position from) override {
    const std::int64_t base = from == Beginning ? 0 : from == Current ? position_ : size_;
    position_ = std::max<std::int64_t>(0, base + offset);
  }
  long tell() const override { return static_cast<long>(position_); }
  long length() override { return static_cast<long>(size_); }
  void truncate(long) override {}

 private:
  // The `wanted` bytes at the position, when one held range covers them.
  std::optional<TagLib::ByteVector> FromHeld(unsigned long wanted) const {
    const std::int64_t end = position_ + static_cast<std::int64_t>(wanted);
    for (const HeldBytes& range : held_) {
      const auto range_end = range.offset + static_cast<std::int64_t>(range.bytes.size());
      if (position_ >= range.offset && end <= range_end) {
        const auto* at =
            reinterpret_cast<const char*>(range.bytes.data()) + (position_ - range.offset);
        return TagLib::ByteVector(at, static_cast<unsigned>(wanted));
      }
    }
    return std::nullopt;
  }

  platform::File& file_;
  std::int64_t size_ = 0;
  std::span<const HeldBytes> held_;
  std::int64_t position_ = 0;
};

SongTags ReadFromStream(TagLib::IOStream& stream, bool with_picture_data) {
  SilenceTagLib();
  SongTags tags;
  TagFile file(&stream);
  if (!file.isOpen()) return tags;
  const long length = file.length();
  file.seek(0);
  const bool has_id3v2 = file.readBlock(3) == "ID3";
  const Tail tail(file, length);
  const bool has_id3v1 = tail.Has(length - kId3v1Size, "TAG");
  const long before_id3v1 = has_id3v1 ? length - kId3v1Size : length;

  const auto add_id3v2 = [&](const TagLib::ID3v2::Tag& tag, const DeferCompressedFrames& factory) {
    tags.sources.push_back(Id3v2Name(tag));
    const Id3v2Frames frames(tag, factory, with_picture_data, tags.warnings);
    Merge(tags, FromId3v2(frames, with_picture_data), TagSource::kId3v2);
  };
  if (has_id3v2) {
    DeferCompressedFrames factory;
    TagLib::ID3v2::Tag tag(&file, 0, &factory);
    if (tag.header()->footerPresent()) {
      const Id3v2Copy copy(file, 0);
      if (copy.tag() != nullptr) {
        add_id3v2(*copy.tag(), copy.factory());
      } else {
        add_id3v2(tag, factory);
      }
    } else {
      add_id3v2(tag, factory);
    }
  } else if (const auto offset = FindAppendedId3v2(tail, before_id3v1)) {
    const Id3v2Copy copy(file, *offset);
    if (copy.tag() != nullptr) add_id3v2(*copy.tag(), copy.factory());
  }
  if (tail.Has(before_id3v1 - kApeFooterSize, "APETAGEX")) {
    const TagLib::APE::Tag tag(&file, before_id3v1 - kApeFooterSize);
    tags.sources.push_back(tag.footer()->version() == 1000 ? "APEv1" : "APEv2");
    Merge(tags, FromApe(tag, with_picture_data), TagSource::kApe);
  }
  if (has_id3v1) {
    const TagLib::ID3v1::Tag tag(&file, length - kId3v1Size);
    tags.sources.push_back(tag.track() != 0 ? "ID3v1.1" : "ID3v1");
    Merge(tags, FromId3v1(tag), TagSource::kId3v1);
  }
  return tags;
}

}  // namespace

bool SongTags::HasAny() const {
  return !title.empty() || !artist.empty() || !album.empty() || !album_artist.empty() ||
         !year.empty() || !genre.empty() || !comment.empty() || track.number != 0 ||
         track.total != 0 || disc.number != 0 || disc.total != 0 || !compilation.empty() ||
         picture.present;
}

SongTags WithoutPictureData(const SongTags& tags) {
  SongTags copy;
  copy.title = tags.title;
  copy.artist = tags.artist;
  copy.album = tags.album;
  copy.album_artist = tags.album_artist;
  copy.year = tags.year;
  copy.genre = tags.genre;
  copy.comment = tags.comment;
  copy.track = tags.track;
  copy.disc = tags.disc;
  copy.compilation = tags.compilation;
  copy.picture.present = tags.picture.present;
  copy.picture.type = tags.picture.type;
  copy.picture.type_name = tags.picture.type_name;
  copy.picture.mime = tags.picture.mime;
  copy.picture.size = tags.picture.size;
  copy.sources = tags.sources;
  copy.warnings = tags.warnings;
  return copy;
}

SongTags ReadSongTags(const std::string& path, bool with_picture_data) {
  platform::File file;
  if (file.Open(path, platform::File::Mode::kRead) != 0) return {};
  return ReadSongTags(file, file.facts().size, {}, with_picture_data);
}

SongTags ReadSongTags(platform::File& file, std::int64_t size, std::span<const HeldBytes> held,
                      bool with_picture_data) {
  try {
    ReadOnlyStream stream(file, size, held);
    if (!stream.isOpen()) return {};
    return ReadFromStream(stream, with_picture_data);
  } catch (...) {
    // TagLib does not throw by design; an allocation failure on a hostile
    // size must still not take the caller down.
    return {};
  }
}

SongTags ReadSongTags(std::span<const std::uint8_t> bytes, bool with_picture_data) {
  try {
    const TagLib::ByteVector data(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<unsigned>(bytes.size()));
    TagLib::ByteVectorStream stream(data);
    return ReadFromStream(stream, with_picture_data);
  } catch (...) {
    return {};
  }
}

const char* TagSourceName(TagSource source) {
  switch (source) {
    case TagSource::kId3v2:
      return "ID3v2";
    case TagSource::kApe:
      return "APE";
    case TagSource::kId3v1:
      return "ID3v1";
    case TagSource::kNone:
      break;
  }
  return "";
}

}  // namespace spinvert
