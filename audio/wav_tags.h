// WavTags: the song's tags carried into a WAV file.
//
// The WAV writer appends them after the "data" chunk, so the 44-byte PCM
// header every reader expects stays where it is: a LIST/INFO chunk (INAM
// title, IART artist, IPRD album, ICRD date, IGNR genre, ICMT comment, ITRK
// and IPRT track) and an "id3 " chunk holding an ID3v2.4 tag with the same fields and
// the cover picture, which ffprobe, mediainfo, mutagen and TagLib read.
// An empty WavTags writes neither chunk: the bare file.
//
//   audio::WavTags tags = audio::WavTagsFrom(ReadSongTags(path, true));
//   engine.OutputOpen("wav:" + output, std::move(tags));
#pragma once

#include <string>
#include <vector>

namespace spinvert {
struct SongTags;
}

namespace spinvert::audio {

struct WavTags {
  // UTF-8 text; an empty field is left out.
  std::string title, artist, album, album_artist, year, genre, comment;
  unsigned track = 0, track_total = 0, disc = 0, disc_total = 0;
  // The cover: its MIME type, ID3v2 picture type and bytes (empty: none).
  std::string picture_mime;
  int picture_type = 3;
  std::vector<unsigned char> picture;

  [[nodiscard]] bool empty() const {
    return title.empty() && artist.empty() && album.empty() && album_artist.empty() &&
           year.empty() && genre.empty() && comment.empty() && track == 0 && disc == 0 &&
           picture.empty();
  }
};

// The merged tags of a song as a WAV carries them. The cover comes along
// when `tags` holds its bytes (ReadSongTags with picture data); from an
// rvalue its bytes are moved, not copied.
WavTags WavTagsFrom(const SongTags& tags);
WavTags WavTagsFrom(SongTags&& tags);

// The tags the WAV of the song at `path` carries: its merged tags with the
// cover. Only a regular file is read (opening a named pipe would wait for a
// writer and take the engine's data). `warnings` receives what was left out
// of them (a tag frame too large).
WavTags ReadWavTags(const std::string& path, std::vector<std::string>& warnings);

// The chunks appended after "data" for `tags`: LIST/INFO (RIFF's INFO list:
// NUL-terminated UTF-8 values, each padded to an even size), then "id3 "
// with an ID3v2.4 tag (ID3v2.4.0 main structure; text frames in UTF-8).
// Empty for empty tags. From an rvalue the cover's bytes are released as
// soon as TagLib holds them.
std::vector<unsigned char> RenderWavTagChunks(const WavTags& tags);
std::vector<unsigned char> RenderWavTagChunks(WavTags&& tags);

}  // namespace spinvert::audio
