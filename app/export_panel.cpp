/*
 * Draws an export's progress and words its closing report. Reports come in through ShowSong,
 * ShowProgress and SongSettled, which update the tally and the weighted shares at once but leave
 * the bars' movement to a single-shot timer; ShowPending then paints what has gathered. SetSlots
 * sizes the per-engine lines and the two per-slot vectors together, so a slot number indexes both.
 * Open clears the tally and Begin resets bars and clock, so a warning added between the two stays
 * in the report.
 */
#include "app/export_panel.h"

#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/collection_text.h"
#include "platform/platform.h"
#include "ui/ui_services.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {

// A caption without a focus control of its own: its "&" marks a letter that
// is drawn underlined as on every caption, but it takes no key, so Alt and
// that letter still reach the menu bar. (A QLabel registers the key only
// through a buddy, and without one shows the "&" as written.)
class MarkedCaption : public QLabel {
 public:
  MarkedCaption(const QString& text, QWidget* parent) : QLabel(text, parent) {}

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // The style decides whether the marked letter is underlined now; under either flag the "&"
    // itself is not drawn.
    const int mnemonic = style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this) != 0
                             ? Qt::TextShowMnemonic
                             : Qt::TextHideMnemonic;
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()) | mnemonic,
                          palette(), isEnabled(), text(), foregroundRole());
  }
};

// Sets a caption and the name a screen reader reads for it, which keeps no
// mnemonic marks ("&Exporting: a && b" reads "Exporting: a & b").
void SetCaption(QLabel* caption, const QString& text) {
  caption->setText(text);
  caption->setAccessibleName(WithoutMnemonics(text));
}

// One line of the closing report: the song and what happened to it.
QString SongLine(const QString& song, const std::string& reason) {
  return QString::fromStdString(audio::SongLine(song.toStdString(), reason));
}

QString SongsText(qsizetype count) {
  return count == 1 ? u"one song"_s : u"%1 songs"_s.arg(count);
}

}  // namespace

// Both steps round up, so time still left never reads as zero: 2,100 ms gives 3 seconds. 59,001 ms
// becomes 60 seconds and so "1 minute left", and 61 seconds give (61 + 59) / 60 = 2 minutes.
QString TimeLeftText(qint64 ms) {
  const qint64 seconds = (ms + 999) / 1000;
  if (seconds < 60) return CountedText(seconds, "second", "seconds") + u" left"_s;
  const qint64 minutes = (seconds + 59) / 60;
  return CountedText(minutes, "minute", "minutes") + u" left"_s;
}

// `written` must already include the damaged songs, since the total is written plus failures. With
// 5 written, 2 of them damaged, and 1 failure the text says "5 of 6 songs written, 2 of them with
// damage or cut short". Skipped songs stay outside that total.
ExportReport ExportReportText(int written, const QStringList& damaged, const QStringList& failures,
                              const QStringList& warnings, const QStringList& skipped) {
  ExportReport report;
  if (failures.isEmpty()) {
    report.text = u"Completed Decoding Process!  Thank you for using Spinvert!"_s;
  } else {
    report.text =
        u"Decoding finished, but %1 could not be exported."_s.arg(SongsText(failures.size()));
  }
  const QString skipped_details =
      skipped.isEmpty() ? QString() : u"Skipped, already exported:\n"_s + skipped.join(u'\n');
  // A run without damage or failures needs no tally: it mentions skipped songs and folder warnings
  // only if there are some, and only the warnings set `warn`.
  if (damaged.isEmpty() && failures.isEmpty()) {
    if (!skipped.isEmpty()) {
      report.text += u"\n\n%1 skipped: already exported and unchanged."_s.arg(
          CountedText(skipped.size(), "song", "songs"));
      report.details = skipped_details;
    }
    if (!warnings.isEmpty()) {
      report.warn = true;
      report.text += u"\n\nThe details say what was noticed in the output folder."_s;
      // The blank line separates two sections, so it is left out when no skipped songs come first.
      if (!report.details.isEmpty()) report.details += u"\n\n"_s;
      report.details += u"Output folder:\n"_s + warnings.join(u'\n');
    }
    return report;
  }
  report.warn = true;
  const qsizetype total = written + failures.size();
  report.text += u"\n\n%1 of %2 written"_s.arg(written).arg(CountedText(total, "song", "songs"));
  if (!damaged.isEmpty()) {
    report.text += u", %1 of them with damage or cut short"_s.arg(damaged.size());
  }
  if (!skipped.isEmpty()) report.text += u"; %1 skipped"_s.arg(skipped.size());
  report.text += u".\nThe details name each song and the reason."_s;
  if (!failures.isEmpty()) {
    report.text += u"\nThey stay in the list, marked; Retry Failed decodes them again."_s;
    report.details += u"Could not be exported:\n"_s + failures.join(u'\n');
  }
  if (!damaged.isEmpty()) {
    if (!report.details.isEmpty()) report.details += u"\n\n"_s;
    report.details += u"Written with damage or cut short:\n"_s + damaged.join(u'\n');
  }
  // Damage or failures have filled the details by now, so the blank line needs no test here.
  if (!skipped.isEmpty()) report.details += u"\n\n"_s + skipped_details;
  if (!warnings.isEmpty()) {
    report.details += u"\n\nOutput folder:\n"_s + warnings.join(u'\n');
  }
  return report;
}

// Lengths of 100, 0 and 300 seconds become weights 100, 200 and 300, total 600. If no length is
// known each song weighs 1.0, which makes the share a plain count of songs.
void WeightedProgress::Begin(std::vector<double> seconds) {
  double known = 0;
  int known_count = 0;
  for (const double length : seconds) {
    if (length > 0) {
      known += length;
      ++known_count;
    }
  }
  const double unknown = known_count > 0 ? known / known_count : 1.0;
  for (double& length : seconds) {
    // Written as a negation so that a NaN length is replaced too, along with zero and negative
    // ones.
    if (!(length > 0)) length = unknown;
  }
  weights_ = std::move(seconds);
  fractions_.assign(weights_.size(), 0.0);
  total_ = 0;
  for (const double weight : weights_) total_ += weight;
}

// An index outside the run is ignored, and the clamp keeps one song from counting for more than
// its weight.
void WeightedProgress::Running(std::size_t index, double fraction) {
  if (index < fractions_.size()) fractions_[index] = std::clamp(fraction, 0.0, 1.0);
}

void WeightedProgress::Settled(std::size_t index) {
  if (index < fractions_.size()) fractions_[index] = 1.0;
}

// With weights 100, 200 and 300, the first song settled and the second half done, the share is
// (100 + 100) / 600, or a third. A run without songs has total 0 and returns 0 before the
// division; the final limit absorbs rounding in the sums.
double WeightedProgress::Done() const {
  if (total_ <= 0) return 0;
  double done = 0;
  for (std::size_t i = 0; i < weights_.size(); ++i) done += weights_[i] * fractions_[i];
  return std::min(1.0, done / total_);
}

ExportPanel::ExportPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(u"Panel3"_s);
  frame_ = new QTimer(this);
  frame_->setSingleShot(true);
  frame_->setInterval(kFrameMs);
  connect(frame_, &QTimer::timeout, this, &ExportPanel::ShowPending);
  // The height for one engine's line; SetSlots adds 36 for each further one.
  setFixedHeight(109);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 2, 4, 4);
  GroupBox1 = new QGroupBox(u"&Progress"_s, this);
  GroupBox1->setObjectName(u"GroupBox1"_s);
  outer->addWidget(GroupBox1);

  lbCurrentSong = new MarkedCaption({}, GroupBox1);
  SetCaption(lbCurrentSong, u"&Exporting: [n/a]"_s);
  lbCurrentSong->setObjectName(u"lbCurrentSong"_s);
  pbCurrentSong = new QProgressBar(GroupBox1);
  pbCurrentSong->setObjectName(u"pbCurrentSong"_s);
  lbTotal = new MarkedCaption({}, GroupBox1);
  SetCaption(lbTotal, u"&Total Progress:"_s);
  lbTotal->setObjectName(u"lbTotal"_s);
  pbTotal = new QProgressBar(GroupBox1);
  pbTotal->setObjectName(u"pbTotal"_s);
  for (QProgressBar* bar : {pbCurrentSong, pbTotal}) {
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFixedHeight(16);
    bar->setTextVisible(false);
  }
  // The overall bar shows the percent done and the time left.
  pbTotal->setTextVisible(true);
  Button1 = new QPushButton(u"&Cancel"_s, GroupBox1);
  Button1->setObjectName(u"Button1"_s);
  Button1->setMinimumWidth(75);
  Button1->setAccessibleName(u"Cancel the export"_s);
  pbCurrentSong->setAccessibleName(u"Progress of the current song"_s);
  pbTotal->setAccessibleName(u"Total progress"_s);

  grid_ = new QGridLayout(GroupBox1);
  grid_->setContentsMargins(12, 6, 12, 8);
  grid_->setHorizontalSpacing(14);
  grid_->setVerticalSpacing(2);
  grid_->addWidget(lbCurrentSong, 0, 0);
  grid_->addWidget(pbCurrentSong, 1, 0);
  grid_->addWidget(lbTotal, 2, 0);
  grid_->addWidget(pbTotal, 3, 0);
  // The button spans the caption and bar rows of the total; SetSlots has to repeat this span when
  // it moves them.
  grid_->addWidget(Button1, 2, 1, 2, 1, Qt::AlignBottom);
  grid_->setColumnStretch(0, 1);
  now_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
  hide();
}

void ExportPanel::Open() {
  started_ms_ = 0;
  written_ = 0;
  damaged_.clear();
  failures_.clear();
  skipped_.clear();
  warnings_.clear();
  show();
}

// Three slots give two extra label and bar pairs in rows 2 to 5, the total in rows 6 and 7, and a
// height of 109 + 72 = 181. A count of 0 or less is treated as one slot. Every call also forgets
// which song each slot had.
void ExportPanel::SetSlots(int slot_count) {
  // The first engine's line is the panel's own; one line more per engine.
  while (slotLabels.size() > std::max(0, slot_count - 1)) {
    delete slotLabels.takeLast();
    delete slotBars.takeLast();
  }
  while (slotLabels.size() < slot_count - 1) {
    auto* label = new QLabel(GroupBox1);
    label->setObjectName(u"lbSlot%1"_s.arg(slotLabels.size() + 2));
    // Plain text keeps a path that looks like markup from being rendered as such.
    label->setTextFormat(Qt::PlainText);
    auto* bar = new QProgressBar(GroupBox1);
    bar->setObjectName(u"pbSlot%1"_s.arg(slotLabels.size() + 2));
    bar->setRange(0, 100);
    bar->setFixedHeight(16);
    bar->setTextVisible(false);
    bar->setAccessibleName(u"Progress of song %1 being written"_s.arg(slotLabels.size() + 2));
    // Label and bar are appended only after both are named, so the size read above gives them the
    // same number, starting at 2.
    slotLabels << label;
    slotBars << bar;
  }
  // The lines of the other engines go below the first one's.
  grid_->removeWidget(lbTotal);
  grid_->removeWidget(pbTotal);
  grid_->removeWidget(Button1);
  int row = 2;
  for (qsizetype i = 0; i < slotLabels.size(); ++i) {
    grid_->addWidget(slotLabels[i], row++, 0);
    grid_->addWidget(slotBars[i], row++, 0);
  }
  grid_->addWidget(lbTotal, row, 0);
  grid_->addWidget(pbTotal, row + 1, 0);
  grid_->addWidget(Button1, row, 1, 2, 1, Qt::AlignBottom);
  setFixedHeight(109 + 36 * static_cast<int>(slotLabels.size()));
  slot_songs_.assign(static_cast<std::size_t>(std::max(1, slot_count)), -1);
  // What was reported for the lines before is not shown on these.
  frame_->stop();
  slot_shown_.assign(slot_songs_.size(), Shown{});
}

// Slot 0 is the panel's own line and slot 1 is slotLabels[0]. A slot past the end gives null,
// which callers check; negative slots map to the first line, so ShowSong and ShowProgress refuse
// them themselves.
QLabel* ExportPanel::SlotLabel(int slot) const {
  if (slot <= 0) return lbCurrentSong;
  return slot - 1 < slotLabels.size() ? slotLabels[slot - 1] : nullptr;
}

QProgressBar* ExportPanel::SlotBar(int slot) const {
  if (slot <= 0) return pbCurrentSong;
  return slot - 1 < slotBars.size() ? slotBars[slot - 1] : nullptr;
}

void ExportPanel::Begin(const std::vector<double>& seconds, int slot_count) {
  SetSlots(slot_count);
  songs_ = static_cast<int>(seconds.size());
  progress_.Begin(seconds);
  // A thousand steps let the bar move between whole percents; UpdateTotalProgress scales by the
  // maximum it finds.
  pbTotal->setRange(0, 1000);
  pbTotal->setValue(0);
  for (int slot = 0; slot < std::max(1, slot_count); ++slot) {
    SlotBar(slot)->setRange(0, 100);
    SlotBar(slot)->setValue(0);
  }
  // The clock is set before the first update, which computes the elapsed time from it.
  started_ms_ = now_();
  UpdateTotalProgress();
}

void ExportPanel::ShowSong(int slot, std::size_t index, const std::string& output) {
  QLabel* label = SlotLabel(slot);
  if (label == nullptr || slot < 0 || static_cast<std::size_t>(slot) >= slot_songs_.size()) return;
  // ShowProgress looks up here which song's weight the slot's reports belong to.
  slot_songs_[static_cast<std::size_t>(slot)] = static_cast<int>(index);
  slot_shown_[static_cast<std::size_t>(slot)].pending = false;  // the song before's
  SlotBar(slot)->setRange(0, 100);
  SlotBar(slot)->setValue(0);
  QString shown = FromLocal8Bit(output);
  // The numbers are filled in before the path is joined on, so a "%1" inside a file name stays as
  // written.
  const QString place = u" (File %1 of %2)"_s.arg(index + 1).arg(songs_);
  if (slot == 0) {
    // Captions take "&" as a mnemonic mark; the path shows it as written.
    shown.replace(u'&', u"&&"_s);
    SetCaption(label, u"&Exporting: "_s + shown + place);
  } else {
    label->setText(u"Exporting: "_s + shown + place);
    label->setAccessibleName(label->text());
  }
}

// A zero range is refused because the fraction divides by it. Once the slot's song has settled its
// entry is -1, so a late report still moves the slot's bar but not the run's share.
void ExportPanel::ShowProgress(int slot, unsigned offset, unsigned range) {
  if (SlotBar(slot) == nullptr || range == 0 || slot < 0 ||
      static_cast<std::size_t>(slot) >= slot_songs_.size()) {
    return;
  }
  const auto at = static_cast<std::size_t>(slot);
  // A newer report overwrites one not yet painted, so each frame shows just the latest position.
  slot_shown_[at] = {std::min(offset, range), range, true};
  const int song = slot_songs_[at];
  if (song >= 0) {
    progress_.Running(static_cast<std::size_t>(song), static_cast<double>(offset) / range);
  }
  // A running timer is left alone: restarting it on each report would keep postponing the timeout
  // while reports arrive faster than kFrameMs.
  if (!frame_->isActive()) frame_->start();
}

void ExportPanel::ShowPending() {
  for (std::size_t slot = 0; slot < slot_shown_.size(); ++slot) {
    Shown& shown = slot_shown_[slot];
    QProgressBar* bar = SlotBar(static_cast<int>(slot));
    if (!shown.pending || bar == nullptr) continue;
    shown.pending = false;
    // The maximum goes first, because QProgressBar ignores a value outside its current range.
    bar->setMaximum(static_cast<int>(shown.range));
    bar->setValue(static_cast<int>(shown.offset));
  }
  // Runs even if no slot was pending, since SongSettled starts the timer without marking a slot.
  UpdateTotalProgress();
}

void ExportPanel::SongSettled(std::size_t index, audio::SongResult result, const QString& source,
                              const std::string& reason) {
  // A damaged song counts as written and is also listed. Failed and skipped songs do not raise
  // written_, yet they fill their share of the bar because nothing more will be done for them. A
  // cancelled song leaves both tally and progress as they were.
  switch (result) {
    case audio::SongResult::kWritten:
      ++written_;
      break;
    case audio::SongResult::kDamaged:
      ++written_;
      damaged_ << SongLine(source, reason);
      break;
    case audio::SongResult::kFailed:
      failures_ << SongLine(source, reason);
      break;
    case audio::SongResult::kSkipped:
      skipped_ << source;
      break;
    case audio::SongResult::kCancelled:
      return;
  }
  // Freeing the slot before the share is set to whole keeps a late progress report from pulling a
  // settled song back below 1.0.
  for (int& song : slot_songs_) {
    if (song == static_cast<int>(index)) song = -1;
  }
  progress_.Settled(index);
  if (!frame_->isActive()) frame_->start();
}

void ExportPanel::AddWarning(const std::string& message) {
  warnings_ << FromLocal8Bit(message);
}

ExportReport ExportPanel::Report() const {
  return ExportReportText(written_, damaged_, failures_, warnings_, skipped_);
}

// The tally is kept, so Report still answers after End, until the next Open.
void ExportPanel::End() {
  hide();
  ShowStartingTexts();
}

void ExportPanel::UpdateTotalProgress() {
  // Weighted by the songs' durations: the seconds of audio done of the total.
  const double done = progress_.Done();
  // Truncated, so 99.9% done reads 99% and 100% appears only at the full share.
  QString text = u"%1%"_s.arg(static_cast<int>(done * 100));
  const qint64 elapsed = now_() - started_ms_;
  // An estimate only once enough is done to make one.
  if (done >= 0.02 && done < 1.0 && elapsed >= 1000) {
    // Assumes the rest runs at the pace so far: 10 seconds spent at a share of 0.25 give 10,000 ×
    // 0.75 / 0.25 = 30,000 ms, shown as "25% – 30 seconds left".
    text += u" \u2013 "_s + TimeLeftText(static_cast<qint64>(elapsed * (1.0 - done) / done));
  }
  // The text first: it is the bar's own when the value change is told.
  pbTotal->setFormat(text);
  pbTotal->setAccessibleDescription(text);
  pbTotal->setValue(static_cast<int>(done * pbTotal->maximum()));
}

void ExportPanel::ShowStartingTexts() {
  SetCaption(lbCurrentSong, u"&Exporting: [n/a]"_s);
  pbCurrentSong->setRange(0, 100);
  pbCurrentSong->setValue(0);
  pbTotal->setRange(0, 100);
  pbTotal->setValue(0);
  // Puts back the bar's own percent placeholder, which UpdateTotalProgress had replaced with
  // finished text.
  pbTotal->setFormat(u"%p%"_s);
  // Besides removing the extra lines this stops the frame timer, so no waiting update overwrites
  // the starting texts.
  SetSlots(1);
}

}  // namespace spinvert
