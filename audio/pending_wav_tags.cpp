/*
 * Reads and renders tags on a detached thread that shares ownership of its result with the
 * PendingWavTags object, so either may finish first. The thread stores its result under the mutex
 * and sets `done`, which Wait and the Take calls watch. A process-wide count of abandoned reads
 * tells EndProgram how to exit.
 */
#include "audio/pending_wav_tags.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "audio/wav_tags.h"

namespace spinvert::audio {

namespace {
std::atomic<std::size_t> abandoned_reads{0};
std::mutex hook_mutex;
std::function<void()> read_hook;
}  // namespace

void SetTagReadHookForTesting(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  read_hook = std::move(hook);
}

struct PendingWavTags::Shared {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  bool abandoned = false;
  std::vector<unsigned char> chunks;
  std::vector<std::string> notices;
};

PendingWavTags::PendingWavTags(std::string song) : shared_(std::make_shared<Shared>()) {
  std::function<void()> hook;
  {
    // The hook is copied under the lock and run outside it, so a hook that blocks does not hold up
    // SetTagReadHookForTesting.
    std::lock_guard lock(hook_mutex);
    hook = read_hook;
  }
  std::thread([shared = shared_, song = std::move(song), hook = std::move(hook)] {
    if (hook) hook();
    std::vector<std::string> notices;
    std::vector<unsigned char> chunks = RenderWavTagChunks(ReadWavTags(song, notices));
    std::lock_guard lock(shared->mutex);
    shared->chunks = std::move(chunks);
    shared->notices = std::move(notices);
    shared->done = true;
    // This and the destructor decide under the same mutex: either the destructor finds `done` and
    // adds nothing, or it adds one that is taken back here.
    if (shared->abandoned) abandoned_reads.fetch_sub(1, std::memory_order_acq_rel);
    shared->done_changed.notify_all();
  }).detach();
}

PendingWavTags::~PendingWavTags() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->done) return;
  shared_->abandoned = true;
  abandoned_reads.fetch_add(1, std::memory_order_acq_rel);
}

bool PendingWavTags::Wait(std::chrono::milliseconds wait) {
  std::unique_lock lock(shared_->mutex);
  return shared_->done_changed.wait_for(lock, wait, [this] { return shared_->done; });
}

std::vector<unsigned char> PendingWavTags::TakeChunks() {
  std::unique_lock lock(shared_->mutex);
  shared_->done_changed.wait(lock, [this] { return shared_->done; });
  // Moves the result out, so a second call returns an empty vector without waiting.
  return std::move(shared_->chunks);
}

std::vector<std::string> PendingWavTags::TakeNotices() {
  std::unique_lock lock(shared_->mutex);
  shared_->done_changed.wait(lock, [this] { return shared_->done; });
  return std::move(shared_->notices);
}

std::size_t AbandonedTagReads() {
  return abandoned_reads.load(std::memory_order_acquire);
}

int EndProgram(int code) {
  if (AbandonedTagReads() == 0) return code;
  // std::_Exit need not flush buffered output, so it is written out first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace spinvert::audio
