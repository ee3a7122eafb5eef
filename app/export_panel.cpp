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

QString TimeLeftText(qint64 ms) {
  const qint64 seconds = (ms + 999) / 1000;
  if (seconds < 60) return CountedText(seconds, "second", "seconds") + u" left"_s;
  const qint64 minutes = (seconds + 59) / 60;
  return CountedText(minutes, "minute", "minutes") + u" left"_s;
}

ExportReport ExportReportText(int written, const QStringList& damaged, const QStringList& failures,
                              const QStringList& warnings) {
  ExportReport report;
  if (failures.isEmpty()) {
    report.text = u"Completed Decoding Process!  Thank you for using Spinvert!"_s;
  } else {
    report.text =
        u"Decoding finished, but %1 could not be decoded."_s.arg(SongsText(failures.size()));
  }
  if (damaged.isEmpty() && failures.isEmpty()) {
    if (!warnings.isEmpty()) {
      report.warn = true;
      report.text += u"\n\nThe details say what was noticed in the output folder."_s;
      report.details = u"Output folder:\n"_s + warnings.join(u'\n');
    }
    return report;
  }
  report.warn = true;
  const qsizetype total = written + failures.size();
  report.text += u"\n\n%1 of %2 written"_s.arg(written).arg(CountedText(total, "song", "songs"));
  if (!damaged.isEmpty()) {
    report.text += u", %1 of them with damage or cut short"_s.arg(damaged.size());
  }
  report.text += u".\nThe details name each song and the reason."_s;
  if (!failures.isEmpty()) {
    report.details += u"Could not be decoded:\n"_s + failures.join(u'\n');
  }
  if (!damaged.isEmpty()) {
    if (!report.details.isEmpty()) report.details += u"\n\n"_s;
    report.details += u"Written with damage or cut short:\n"_s + damaged.join(u'\n');
  }
  if (!warnings.isEmpty()) {
    report.details += u"\n\nOutput folder:\n"_s + warnings.join(u'\n');
  }
  return report;
}

ExportPanel::ExportPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(u"Panel3"_s);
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

  auto* grid = new QGridLayout(GroupBox1);
  grid->setContentsMargins(12, 6, 12, 8);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(2);
  grid->addWidget(lbCurrentSong, 0, 0);
  grid->addWidget(pbCurrentSong, 1, 0);
  grid->addWidget(lbTotal, 2, 0);
  grid->addWidget(pbTotal, 3, 0);
  grid->addWidget(Button1, 2, 1, 2, 1, Qt::AlignBottom);
  grid->setColumnStretch(0, 1);
  hide();
}

void ExportPanel::Open() {
  started_ms_ = 0;
  song_started_ = false;
  written_ = 0;
  damaged_.clear();
  failures_.clear();
  warnings_.clear();
  show();
}

void ExportPanel::Begin(int songs) {
  pbTotal->setRange(0, songs);
  pbTotal->setValue(0);
  pbCurrentSong->setValue(0);
  started_ms_ = QDateTime::currentMSecsSinceEpoch();
  UpdateTotalProgress();
}

void ExportPanel::ShowSong(const std::string& output) {
  song_started_ = false;
  // Captions take "&" as a mnemonic mark; the path shows it as written.
  QString shown = FromLocal8Bit(output);
  shown.replace(u'&', u"&&"_s);
  SetCaption(lbCurrentSong,
             u"&Exporting: "_s + shown +
                 u" (File %1 of %2)"_s.arg(pbTotal->value() + 1).arg(pbTotal->maximum()));
}

void ExportPanel::ShowProgress(unsigned offset, unsigned range) {
  pbCurrentSong->setMaximum(static_cast<int>(range));
  pbCurrentSong->setValue(static_cast<int>(offset));
  song_started_ = true;
  UpdateTotalProgress();
}

void ExportPanel::SongSettled(audio::SongResult result, const QString& source,
                              const std::string& reason) {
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
    case audio::SongResult::kCancelled:
      return;
  }
  pbTotal->setValue(pbTotal->value() + 1);
  UpdateTotalProgress();
}

void ExportPanel::AddWarning(const std::string& message) {
  warnings_ << FromLocal8Bit(message);
}

ExportReport ExportPanel::Report() const {
  return ExportReportText(written_, damaged_, failures_, warnings_);
}

void ExportPanel::End() {
  hide();
  ShowStartingTexts();
}

void ExportPanel::UpdateTotalProgress() {
  // The songs done and the part of the current one, as a share of the run.
  const int total = pbTotal->maximum();
  if (total <= 0) return;
  double current = 0;
  if (song_started_ && pbCurrentSong->maximum() > pbCurrentSong->minimum()) {
    current = static_cast<double>(pbCurrentSong->value() - pbCurrentSong->minimum()) /
              (pbCurrentSong->maximum() - pbCurrentSong->minimum());
  }
  const double done = std::min(1.0, (pbTotal->value() + current) / total);
  QString text = u"%1%"_s.arg(static_cast<int>(done * 100));
  const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - started_ms_;
  // An estimate only once enough is done to make one.
  if (done >= 0.02 && done < 1.0 && elapsed >= 1000) {
    text += u" \u2013 "_s + TimeLeftText(static_cast<qint64>(elapsed * (1.0 - done) / done));
  }
  pbTotal->setFormat(text);
  pbTotal->setAccessibleDescription(text);
}

void ExportPanel::ShowStartingTexts() {
  SetCaption(lbCurrentSong, u"&Exporting: [n/a]"_s);
  pbCurrentSong->setRange(0, 100);
  pbCurrentSong->setValue(0);
  pbTotal->setRange(0, 100);
  pbTotal->setValue(0);
  pbTotal->setFormat(u"%p%"_s);
}

}  // namespace spinvert
