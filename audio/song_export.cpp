#include "audio/song_export.h"

#include "audio/engine.h"

namespace spinvert::audio {

namespace {

class EngineControls : public ExportControls {
 public:
  explicit EngineControls(AudioEngine& engine) : engine_(engine) {}
  void OutputClose() override { engine_.OutputClose(); }
  void Stop() override { engine_.Stop(); }

 private:
  AudioEngine& engine_;
};

}  // namespace

SongExport::SongExport(ExportControls& controls) : controls_(&controls) {}

SongExport::SongExport(AudioEngine& engine)
    : owned_controls_(std::make_unique<EngineControls>(engine)), controls_(owned_controls_.get()) {}

SongExport::~SongExport() = default;
SongExport::SongExport(SongExport&&) noexcept = default;
SongExport& SongExport::operator=(SongExport&&) noexcept = default;

void SongExport::Begin() {
  phase_ = Phase::kDecoding;
  outcome_ = ExportOutcome::kPending;
  reason_.clear();
  warnings_.clear();
}

void SongExport::Abort() {
  controls_->Stop();
  controls_->OutputClose();
  stopping_ = true;
  // The engine may have decoded the last frame already: the Close then
  // puts the file in place and reports it.
  if (phase_ == Phase::kDecoding) phase_ = Phase::kAborting;
}

bool SongExport::Abandon() {
  // Closing too: the engine is done, so no file will be put in place now.
  if (phase_ != Phase::kAborting && phase_ != Phase::kClosing) return false;
  return Settle(ExportOutcome::kCancelled);
}

bool SongExport::OnPlayerState(int state) {
  if (state == kStateStopped) {
    // The engine has taken the Stop: what follows is the next song's.
    stopping_ = false;
    return false;
  }
  if (stopping_ || state != kStateInputEnded || phase_ != Phase::kDecoding) return false;
  if (!reason_.empty()) return Settle(ExportOutcome::kFailed);
  phase_ = Phase::kClosing;
  controls_->OutputClose();
  return false;
}

bool SongExport::OnError(const std::string& message) {
  if (phase_ == Phase::kClosing) {
    // The decoded file could not be put in place.
    reason_ = message;
    return Settle(ExportOutcome::kFailed);
  }
  // During decoding the first error is the reason; state 3 follows.
  if (!stopping_ && phase_ == Phase::kDecoding && reason_.empty()) reason_ = message;
  return false;
}

void SongExport::OnWarning(const std::string& message) {
  // An aborting song's warnings are its own: no next song has begun.
  if (TakesProgress() || phase_ == Phase::kAborting) warnings_.push_back(message);
}

bool SongExport::OnOutputWritten(const std::string& /*path*/) {
  if (phase_ != Phase::kClosing && phase_ != Phase::kAborting) return false;
  return Settle(warnings_.empty() ? ExportOutcome::kWritten : ExportOutcome::kWrittenWithWarnings);
}

bool SongExport::TakesProgress() const {
  return !stopping_ && (phase_ == Phase::kDecoding || phase_ == Phase::kClosing);
}

bool SongExport::Settle(ExportOutcome outcome) {
  phase_ = Phase::kIdle;
  outcome_ = outcome;
  return true;
}

}  // namespace spinvert::audio
