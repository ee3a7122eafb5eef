// FolderWalker: folders walked on worker threads, their songs taken in the
// order the walks were asked for.
//
// Walk starts a thread that runs FindSongs (song_folder.h) over one folder.
// The owner takes the results on its own thread: TakeNext hands over the
// first walk asked for once it has ended, and nothing while it runs, so the
// songs of several folders join in the order asked for whatever order the
// walks end in. StopAll asks every walk to stop (FindSongs checks the stop
// token at every folder entry) and drops what they find; walks asked for
// afterwards are not affected. A thread is joined once its walk has ended,
// at the latest by the destructor, which asks every walk to stop first.
//
// A song named among the folders (a command line, a drop) keeps its place:
// Pass queues it behind the walks asked for before it, and TakeNext hands
// it over in its turn, so "Alpha x.mp3 Long" gives Alpha's songs, x.mp3,
// then Long's. StopAll keeps the passed songs (they were named, not
// found); DropAll drops them too.
//
// The walker has no thread of its own and no clock. The owner either polls
// TakeNext or passes `ended`, which a walk's thread calls once that walk
// has ended (also a stopped one). `ended` runs on that thread while the
// walker may be in use on the owner's: it must only pass the news to the
// owner's thread (a queued call), never call the walker or wait for the
// owner.
//
//   FolderWalker walker([&] { PostToOwner([&] { TakeWalks(); }); });
//   walker.Walk("/music");
//   ...
//   void TakeWalks() {
//     while (std::optional<FolderWalker::Result> walk = walker.TakeNext()) Add(walk->found);
//   }
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/song_folder.h"

namespace spinvert {

class FolderWalker {
 public:
  struct Result {
    std::string folder;  // as given to Walk, or the song given to Pass
    SongFolder found;
    bool walked = true;  // false for a song given to Pass
  };
  // Walks one folder; FindSongs unless a test gives its own.
  using Find = std::function<SongFolder(const std::string& folder, std::stop_token stop)>;

  explicit FolderWalker(std::function<void()> ended = {}, Find find = FindSongs);
  ~FolderWalker();
  FolderWalker(const FolderWalker&) = delete;
  FolderWalker& operator=(const FolderWalker&) = delete;

  // Starts walking `folder` on a thread of its own.
  void Walk(std::string folder);
  // Queues `song` behind the walks asked for so far, without a thread: it
  // is taken in its turn, `found.songs` holding just it. Nobody is told
  // (`ended` is not called): the walk before it ending says it.
  void Pass(std::string song);
  // The first walk asked for and not yet taken, once it has ended; nothing
  // while it runs or when no walk is waiting.
  std::optional<Result> TakeNext();
  // Asks every walk not yet taken to stop and drops what it finds; passed
  // songs stay, in their order, and can be taken at once.
  void StopAll();
  // StopAll, and the passed songs dropped too.
  void DropAll();

  // Walks and passed songs asked for and neither taken nor dropped.
  std::size_t Pending() const { return walks_.size(); }
  // Threads whose walk has not ended yet, stopped ones included.
  std::size_t Running() const;

 private:
  struct Job;
  void JoinEnded();

  std::function<void()> ended_;
  Find find_;
  std::deque<std::unique_ptr<Job>> walks_;     // in the order asked for
  std::vector<std::unique_ptr<Job>> stopped_;  // told to stop, thread not yet joined
};

}  // namespace spinvert
