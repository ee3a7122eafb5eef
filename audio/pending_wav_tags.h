// PendingWavTags: a song's tags as WAV chunks, read and rendered on a thread
// of their own while the song decodes.
//
// A song's tags may hold a cover of hundreds of megabytes, which TagLib
// takes seconds to read and render and cannot be told to stop. The engine's
// worker starts them as it opens the WAV file and takes them only when it
// puts the file in place; a Stop meanwhile does not wait for them: the
// thread is left to finish on its own, and what it made goes with it.
//
//   PendingWavTags tags(song);                 // the thread starts
//   while (!tags.Wait(20ms)) if (stop) return; // ~PendingWavTags abandons it
//   writer.SetTagChunks(tags.TakeChunks());
//
// A program that ends while an abandoned read still runs must not run the
// static destructors its read uses (TagLib's among them): EndProgram ends
// such a program at once instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace spinvert::audio {

class PendingWavTags {
 public:
  // Starts reading `song`'s merged tags (ReadWavTags) and rendering them.
  explicit PendingWavTags(std::string song);
  // Abandons a read still running.
  ~PendingWavTags();
  PendingWavTags(const PendingWavTags&) = delete;
  PendingWavTags& operator=(const PendingWavTags&) = delete;

  // Waits up to `wait`; true once the chunks are there.
  bool Wait(std::chrono::milliseconds wait);
  // Waits for the chunks and takes them; the notices of the read too.
  std::vector<unsigned char> TakeChunks();
  std::vector<std::string> TakeNotices();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Reads abandoned and still running, in the whole process.
std::size_t AbandonedTagReads();

// For tests: called on a read's thread before it reads (a test holds it there).
void SetTagReadHookForTesting(std::function<void()> hook);

// Ends the program with `code`: at once, without static destructors, while
// an abandoned read runs (after flushing the standard streams); else by
// returning it for main to return.
int EndProgram(int code);

}  // namespace spinvert::audio
