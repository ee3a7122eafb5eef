// Playback through a real sound server: a private PulseAudio server with a
// null sink runs in a temporary folder, its sink's monitor is recorded with
// parec, and songs are played with the default output choice (no
// SPINVERT_AUDIO_OUTPUT) by spinvert-cli play and by the window's Play. The
// recording must hold the song's length of sound. Ending the server in the
// middle of a song must give an error, not a hang, in both.
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>

#include "app/application.h"
#include "app/mainu.h"
#include "tests/gui/engine_hold.h"
#include "tests/gui/fake_ui.h"
#include "tests/gui/gui_test.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::TfrmMain;
using spinvert::testing::FakeUi;
using spinvert::testing::WriteRepeatedFixture;

namespace {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;  // s16le, two channels
// The fixture: a 2 s tone, 44100 Hz stereo, decoding to exactly 88200 samples.
const QString kFixture = u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s;
constexpr double kFixtureSeconds = 2.0;

// A PulseAudio server of the test's own: runtime folder and home in a
// temporary folder, one null sink, anonymous clients on a private socket.
// Nothing system-wide is used or changed; as root it runs with -n and its
// own configuration, which it accepts with a warning.
class PulseServer {
 public:
  explicit PulseServer(const QString& folder) : folder_(folder) {}
  ~PulseServer() { Stop(); }

  QString Address() const { return u"unix:"_s + Socket(); }

  bool Start() {
    QDir().mkpath(folder_ + u"/home"_s);
    QDir().mkpath(folder_ + u"/run"_s);
    QFile script(folder_ + u"/server.pa"_s);
    if (!script.open(QIODevice::WriteOnly)) return false;
    script.write(
        "load-module module-null-sink sink_name=capture rate=44100 channels=2\n"
        "set-default-sink capture\n");
    script.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                 Socket().toLocal8Bit() + "\n");
    script.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, folder_ + u"/home"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, folder_ + u"/run"_s);
    env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(folder_ + u"/server.log"_s);
    process_.start(u"pulseaudio"_s,
                   {u"-n"_s, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--disallow-exit"_s,
                    u"--use-pid-file=no"_s, u"--log-target=stderr"_s, u"-F"_s, script.fileName()});
    if (!process_.waitForStarted(10000)) return false;
    // Ready once a client gets an answer.
    for (int attempt = 0; attempt < 100; ++attempt) {
      QProcess info;
      info.start(u"pactl"_s, {u"--server"_s, Address(), u"info"_s});
      if (info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit &&
          info.exitCode() == 0) {
        return true;
      }
      if (process_.state() != QProcess::Running) return false;
      QTest::qWait(100);
    }
    return false;
  }

  void Kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(10000);
  }
  void Stop() { Kill(); }
  QString Log() const {
    QFile log(folder_ + u"/server.log"_s);
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
  }

 private:
  QString Socket() const { return folder_ + u"/run/native"_s; }
  QString folder_;
  QProcess process_;
};

// What the sink played, from its monitor, as 16-bit stereo at 44100 Hz.
class MonitorRecording {
 public:
  MonitorRecording(const QString& server, const QString& file) : file_(file) {
    process_.setStandardOutputFile(file_);
    process_.start(u"parec"_s, {u"--server"_s, server, u"--device"_s, u"capture.monitor"_s,
                                u"--format"_s, u"s16le"_s, u"--rate"_s, QString::number(kRate),
                                u"--channels"_s, u"2"_s, u"--raw"_s});
  }
  ~MonitorRecording() { Stop(); }

  // True once the monitor delivers (silence while nothing plays), so
  // nothing played afterwards is missed by a stream still connecting.
  bool started() {
    if (!process_.waitForStarted(10000)) return false;
    QDeadlineTimer deadline(10000);
    while (Bytes() < kRate / 5 * kFrameBytes && !deadline.hasExpired()) QTest::qWait(20);
    return Bytes() >= kRate / 5 * kFrameBytes;
  }
  qint64 Bytes() const { return QFileInfo(file_).size(); }
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }
  QByteArray Samples() const {
    QFile file(file_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  QString file_;
  QProcess process_;
};

// The stretch of a recording that is not silent: from the first to the last
// frame above -42 dBFS, and the loudest sample.
struct Heard {
  double seconds = 0;
  int peak = 0;
};
Heard Listen(const QByteArray& raw) {
  constexpr int kThreshold = 256;
  const auto* samples = reinterpret_cast<const qint16*>(raw.constData());
  const qsizetype frames = raw.size() / kFrameBytes;
  qsizetype first = -1;
  qsizetype last = -1;
  Heard heard;
  for (qsizetype frame = 0; frame < frames; ++frame) {
    const int left = std::abs(int{samples[2 * frame]});
    const int right = std::abs(int{samples[2 * frame + 1]});
    const int loudest = std::max(left, right);
    heard.peak = std::max(heard.peak, loudest);
    if (loudest > kThreshold) {
      if (first < 0) first = frame;
      last = frame;
    }
  }
  if (first >= 0) heard.seconds = static_cast<double>(last - first + 1) / kRate;
  return heard;
}

}  // namespace

class SoundServerTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<PulseServer> server_;
  FakeUi ui_;
  spinvert::SpinvertWindows windows_;

  QString Path(const QString& name) const { return dir_->filePath(name); }
  QString Song(const QString& name, int repeats) const {
    const QString path = Path(name);
    if (!WriteRepeatedFixture(kFixture, path, repeats)) qFatal("cannot write %s", qPrintable(path));
    return path;
  }

  QProcess* StartCliPlay(const QString& song) {
    auto* cli = new QProcess(this);
    cli->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    cli->start(QCoreApplication::applicationDirPath() + u"/spinvert-cli"_s, {u"play"_s, song});
    return cli;
  }

  TfrmMain& StartWindowPlaying(const QString& song) {
    TfrmMain::Options options;
    options.songs.push_back(song.toStdString());
    windows_ = spinvert::CreateWindows(ui_, std::move(options));
    TfrmMain& w = *windows_.main;
    [&] { QTRY_COMPARE(w.SongList->topLevelItemCount(), 1); }();
    w.SongList->setCurrentItem(w.SongList->topLevelItem(0));
    w.Play1->trigger();
    return w;
  }

  // Waits until `recording` holds another second after what it holds now,
  // so the end of the song has passed through the server's buffers.
  static bool RecordOneMoreSecond(const MonitorRecording& recording) {
    const qint64 target = recording.Bytes() + qint64{kRate} * kFrameBytes;
    QDeadlineTimer deadline(10000);
    while (recording.Bytes() < target && !deadline.hasExpired()) QTest::qWait(50);
    return recording.Bytes() >= target;
  }

  // Records until the song has passed the server, then checks that the
  // sound heard is as long as the song and not silent; empty when it is.
  static QString HeardTheWholeSong(MonitorRecording& recording) {
    if (!RecordOneMoreSecond(recording)) return u"the recording stalled"_s;
    recording.Stop();
    const Heard heard = Listen(recording.Samples());
    qInfo("heard %.3f s of sound, peak %d", heard.seconds, heard.peak);
    if (heard.peak <= 1000) return u"peak %1"_s.arg(heard.peak);
    if (qAbs(heard.seconds - kFixtureSeconds) > 0.1 * kFixtureSeconds) {
      return u"heard %1 s"_s.arg(heard.seconds);
    }
    return {};
  }

  static bool HearsSomething(const MonitorRecording& recording) {
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
      if (Listen(recording.Samples()).seconds > 0.2) return true;
      QTest::qWait(50);
    }
    return false;
  }

 private slots:
  void initTestCase() {
    for (const QString& tool : {u"pulseaudio"_s, u"pactl"_s, u"parec"_s}) {
      if (QStandardPaths::findExecutable(tool).isEmpty()) {
        QFAIL(qPrintable(tool + u" is missing: run scripts/install-deps.sh"_s));
      }
    }
    spinvert::InitApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    // The default choice is under test, never a named output.
    qunsetenv("SPINVERT_AUDIO_OUTPUT");
  }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    ui_ = FakeUi();
    server_ = std::make_unique<PulseServer>(Path(u"pulse"_s));
    QVERIFY2(server_->Start(), qPrintable(server_->Log()));
    qputenv("PULSE_SERVER", server_->Address().toLocal8Bit());
  }

  void cleanup() {
    windows_ = {};
    server_.reset();
    qunsetenv("PULSE_SERVER");
  }

  void cliPlaysTheSongThroughTheServer() {
    const QString song = Song(u"Tone.mp3"_s, 1);
    MonitorRecording recording(server_->Address(), Path(u"heard.raw"_s));
    QVERIFY(recording.started());
    QProcess* cli = StartCliPlay(song);
    QVERIFY(cli->waitForFinished(30000));
    QCOMPARE(cli->exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli->exitCode() == 0, cli->readAllStandardError().constData());
    const QString heard = HeardTheWholeSong(recording);
    QVERIFY2(heard.isEmpty(), qPrintable(heard));
  }

  void windowPlaysTheSongThroughTheServer() {
    const QString song = Song(u"Tone.mp3"_s, 1);
    MonitorRecording recording(server_->Address(), Path(u"heard.raw"_s));
    QVERIFY(recording.started());
    TfrmMain& w = StartWindowPlaying(song);
    QTRY_VERIFY_WITH_TIMEOUT(w.IsPlaying, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsPlaying, 30000);
    QVERIFY2(ui_.boxes.empty(), qPrintable(ui_.BoxTexts().join(u'\n')));
    const QString heard = HeardTheWholeSong(recording);
    QVERIFY2(heard.isEmpty(), qPrintable(heard));
  }

  void cliReportsTheServerEndingMidSong() {
    const QString song = Song(u"Long.mp3"_s, 30);  // one minute
    MonitorRecording recording(server_->Address(), Path(u"heard.raw"_s));
    QVERIFY(recording.started());
    QProcess* cli = StartCliPlay(song);
    QVERIFY(HearsSomething(recording));
    server_->Kill();
    QVERIFY2(cli->waitForFinished(20000), "spinvert-cli play hangs after the server ended");
    QCOMPARE(cli->exitCode(), 1);
    const QString error = QString::fromLocal8Bit(cli->readAllStandardError());
    qInfo("spinvert-cli play: %s", qPrintable(error.trimmed()));
    QVERIFY2(error.contains(u"sound device"_s), qPrintable(error));
  }

  void windowReportsTheServerEndingMidSong() {
    const QString song = Song(u"Long.mp3"_s, 30);
    MonitorRecording recording(server_->Address(), Path(u"heard.raw"_s));
    QVERIFY(recording.started());
    TfrmMain& w = StartWindowPlaying(song);
    QTRY_VERIFY_WITH_TIMEOUT(w.IsPlaying, 10000);
    QVERIFY(HearsSomething(recording));
    server_->Kill();
    QTRY_VERIFY2_WITH_TIMEOUT(!ui_.boxes.empty(), "no error box after the server ended", 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.IsPlaying, 20000);
    QCOMPARE(ui_.boxes.size(), std::size_t{1});
    qInfo("error box: %s", qPrintable(ui_.boxes.front().text));
    QVERIFY2(ui_.boxes.front().text.contains(u"sound device"_s),
             qPrintable(ui_.boxes.front().text));
    QVERIFY(w.Play1->isEnabled());
  }
};

SPINVERT_GUI_TEST(SoundServerTest)
#include "tst_sound_server.moc"
