// ID3v1 saves while another writer appends to the song, as a download or a
// recorder does (O_APPEND, no lock), over many rounds: no appended byte may
// be lost, overwritten or moved, every block a save leaves is whole, a save
// that reports success has its block in the song, a save that fails says
// why, and once the writer stops a save ends the song in its block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analysis/audio_file_info.h"
#include "analysis/id3.h"
#include "analysis/song_tag_writer.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// ThreadSanitizer slows every read and write of the song many times over:
// there the rounds look for data races, and a few are enough.
#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kRounds = 4;
#else
constexpr int kRounds = 50;
#endif
#else
constexpr int kRounds = 50;
#endif
constexpr int kSavesPerRound = 12;
// About 0.6 MB a round; a round on an idle machine appends a few hundred.
constexpr int kMaxPieces = 2000;

// The writer's n-th piece: its number in digits (so never "TAG"), then
// bytes that differ from piece to piece, so a piece lost, cut or moved
// shows.
constexpr std::size_t kPieceSize = 300;
Bytes Piece(int n) {
  Bytes piece(kPieceSize);
  const std::string number = std::to_string(100000 + n);
  std::copy(number.begin(), number.end(), piece.begin());
  for (std::size_t k = number.size(); k < kPieceSize; ++k) {
    piece[k] = static_cast<std::uint8_t>((static_cast<std::size_t>(n) * 31 + k) % 251);
  }
  return piece;
}

// Appends pieces 0, 1, 2, ... to the song through its own O_APPEND
// descriptor, a few tens of microseconds apart, until stopped.
class Appender {
 public:
  explicit Appender(const fs::path& song)
      : fd_(::open(song.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)), thread_([this] { Run(); }) {}
  ~Appender() { Stop(); }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  // Stops the writer; the number of pieces it appended, -1 if one failed.
  int Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return failed_ ? -1 : count_;
  }

 private:
  void Run() {
    // Bounded, so a slow machine (or ThreadSanitizer) reading the whole
    // song after each save does not meet an ever larger file.
    while (!stop_ && count_ < kMaxPieces) {
      const Bytes piece = Piece(count_);
      if (fd_ < 0 ||
          ::write(fd_, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
        failed_ = true;
        return;
      }
      ++count_;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  int fd_;
  int count_ = 0;  // read after the join only
  bool failed_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string TitleOf(int round, int save) {
  return "R" + std::to_string(round) + "S" + std::to_string(save);
}

// A save's block, from the fields the song's old block held or from none:
// a save appends after the writer's pieces with empty fields, or replaces a
// block that ends the song and keeps that block's other fields.
struct Blocks {
  AudioFileInfo old_fields, no_fields;
  bool IsBlockOf(const Bytes& file, std::size_t at, const std::string& title) const {
    if (at + kTagBlockSize > file.size()) return false;
    for (const AudioFileInfo* fields : {&old_fields, &no_fields}) {
      AudioFileInfo info = *fields;
      info.Title = title;
      const TagBlock block = BuildTagBlock(info);
      if (std::equal(block.begin(), block.end(), file.begin() + static_cast<long>(at))) return true;
    }
    return false;
  }
  // Where a whole block of save `title` lies after `from`; npos if none.
  std::size_t Find(const Bytes& file, std::size_t from, const std::string& title) const {
    for (std::size_t at = from; at + kTagBlockSize <= file.size(); ++at) {
      if (file[at] == 'T' && IsBlockOf(file, at, title)) return at;
    }
    return std::string::npos;
  }
};

struct Start {
  const char* name;
  const char* fixture;
};

void PrintTo(const Start& row, std::ostream* os) {
  *os << row.name;
}

class SaveWhileAppending : public ::testing::TestWithParam<Start> {};

TEST_P(SaveWhileAppending, NoAppendedByteIsLostAndEveryResultIsTrue) {
  const Bytes original = testing::ReadFileBytes(testing::DataPath(GetParam().fixture));
  ASSERT_GT(original.size(), kTagBlockSize);
  const std::size_t audio_end = original.size() - kTagBlockSize;
  const bool had_block = IsTagBlock(std::span(original).subspan(audio_end));
  Blocks blocks;
  blocks.no_fields.Genre = kNoGenre;
  blocks.old_fields.Genre = kNoGenre;
  if (had_block) {
    ReadTagBlock(
        std::span<const std::uint8_t, kTagBlockSize>(original.data() + audio_end, kTagBlockSize),
        blocks.old_fields);
  }
  // Where a save's block can first lie: on the old block, or after the song.
  const std::size_t first_block = had_block ? audio_end : original.size();

  int saved = 0, grew = 0, kept_changing = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::TempDir dir;
    const fs::path song = dir / "song.mp3";
    testing::WriteFileBytes(song, original);

    Appender appender(song);
    for (int save = 0; save < kSavesPerRound; ++save) {
      SongTagEdit edit;
      edit.title = TitleOf(round, save);
      const platform::Status result = WriteSongTags(song.string(), edit);
      // What the result says must be so right after it, whatever the
      // writer appends from then on: the block is whole in the song when it
      // went in, and absent when the save gave up before writing.
      const bool in_song =
          blocks.Find(testing::ReadFileBytes(song), first_block, *edit.title) != std::string::npos;
      if (result.ok()) {
        ++saved;
        EXPECT_TRUE(in_song) << "save " << save << " reported success without its block";
      } else if (result.text().find("grew") != std::string::npos) {
        ++grew;
        EXPECT_TRUE(in_song) << result.text();
      } else if (result.text().find("kept changing") != std::string::npos) {
        ++kept_changing;
        EXPECT_FALSE(in_song) << result.text();
      } else {
        ADD_FAILURE() << "save " << save << ": " << result.text();
      }
    }
    const int pieces = appender.Stop();
    ASSERT_GE(pieces, 0) << "the writer could not append";

    // With the writer gone, a save ends the song in its block.
    SongTagEdit last;
    last.title = TitleOf(round, kSavesPerRound);
    const platform::Status result = WriteSongTags(song.string(), last);
    ASSERT_TRUE(result.ok()) << result.text();
    const Bytes after = testing::ReadFileBytes(song);
    ASSERT_GE(after.size(), original.size() + kTagBlockSize * (had_block ? 0 : 1));
    EXPECT_TRUE(blocks.IsBlockOf(after, after.size() - kTagBlockSize, *last.title));

    // The song's own bytes, then every piece in order, each whole, with
    // only whole blocks of this round's saves between them.
    ASSERT_TRUE(std::equal(original.begin(), original.begin() + static_cast<long>(first_block),
                           after.begin()));
    std::size_t at = first_block;
    int next = 0;
    while (at < after.size()) {
      bool block = false;
      for (int save = 0; save <= kSavesPerRound && !block && after[at] == 'T'; ++save) {
        block = blocks.IsBlockOf(after, at, TitleOf(round, save));
      }
      if (block) {
        at += kTagBlockSize;
      } else if (had_block && at == audio_end && next == 0 &&
                 std::equal(original.begin() + static_cast<long>(audio_end), original.end(),
                            after.begin() + static_cast<long>(at))) {
        at += kTagBlockSize;  // the old block, when a piece came before the first save
      } else {
        const Bytes piece = Piece(next);
        ASSERT_TRUE(at + kPieceSize <= after.size() &&
                    std::equal(piece.begin(), piece.end(), after.begin() + static_cast<long>(at)))
            << "piece " << next << " of " << pieces << " lost or overwritten at byte " << at;
        at += kPieceSize;
        ++next;
      }
    }
    EXPECT_EQ(next, pieces) << "pieces lost";
  }
  // For the record: how the saves went against the writer.
  std::printf("[ %s ] %d saved, %d overtaken by the writer, %d gave up before writing\n",
              GetParam().name, saved, grew, kept_changing);
}

INSTANTIATE_TEST_SUITE_P(
    SongTagWriter, SaveWhileAppending,
    ::testing::Values(Start{"ends_in_a_block", "mpeg1-l3-cbr128-stereo-id3v1.mp3"},
                      Start{"without_a_block", "mpeg1-l3-cbr64-mono-notag.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace spinvert
