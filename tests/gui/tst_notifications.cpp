// The desktop notification at the end of an export: sent over the session
// bus to the freedesktop notification service when the window is in the
// background, never while the user looks at the window.
//
// The class runs its own bus: a private dbus-daemon in a temporary folder,
// with a stand-in for the notification service registered on it by this
// process, so nothing reaches the user's desktop.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/application.h"
#include "app/mainu.h"
#include "tests/gui/engine_hold.h"
#include "tests/gui/fake_ui.h"
#include "tests/gui/gui_test.h"
#include "tests/gui/window_test.h"

using namespace Qt::Literals::StringLiterals;
using spinvert::TfrmMain;
using spinvert::testing::FakeUi;
using spinvert::testing::RunUntilIdle;

namespace {

const QString kService = u"org.freedesktop.Notifications"_s;

// Records what a notification service is asked to show.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notice {
    QString app, icon, summary, body;
  };
  QList<Notice> notices;

 public slots:
  uint Notify(const QString& app, uint /*replaces_id*/, const QString& icon, const QString& summary,
              const QString& body, const QStringList& /*actions*/, const QVariantMap& /*hints*/,
              int /*expire_timeout*/) {
    notices << Notice{app, icon, summary, body};
    return static_cast<uint>(notices.size());
  }
};

}  // namespace

class NotificationTest : public spinvert::testing::WindowTest<FakeUi> {
  Q_OBJECT

 private:
  QTemporaryDir bus_dir_;
  QProcess daemon_;
  FakeNotifications service_;
  QString skip_;

  TfrmMain& ExportTwoSongs(bool active) {
    TfrmMain::Options options;
    for (const char* name : {"a.mp3", "b.mp3"}) {
      const QString path = dir_->filePath(QString::fromLatin1(name));
      if (!spinvert::testing::WriteRepeatedFixture(u"mpeg1-l3-cbr128-stereo-id3v1.mp3"_s, path, 4))
        qFatal("cannot write %s", qPrintable(path));
      options.songs.push_back(path.toStdString());
    }
    windows_ = spinvert::CreateWindows(ui_, std::move(options));
    TfrmMain& w = *windows_.main;
    if (active) {
      w.show();
      w.activateWindow();
      if (!QTest::qWaitForWindowActive(&w)) qFatal("the window did not become active");
    }
    RunUntilIdle();
    ui_.folder_answers.push_back(dir_->filePath(u"out"_s));
    QDir().mkpath(dir_->filePath(u"out"_s));
    return w;
  }

 private slots:
  void initTestCase() {
    const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
    QVERIFY(bus_dir_.isValid());
    // A session bus that listens in our folder, activates no services and
    // lets this process own the notification service's name.
    const QString config = bus_dir_.filePath(u"bus.conf"_s);
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        ("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:dir=" +
         bus_dir_.path().toUtf8() +
         "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
         "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n"));
    file.close();
    daemon_.start(daemon,
                  {u"--nofork"_s, u"--print-address=1"_s, u"--config-file"_s + u'=' + config});
    QVERIFY2(daemon_.waitForStarted(10000), qPrintable(daemon_.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(daemon_.canReadLine() || daemon_.state() != QProcess::Running, 10000);
    const QByteArray address = daemon_.readLine().trimmed();
    QVERIFY2(!address.isEmpty(), daemon_.readAllStandardError().constData());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QDBusConnection fake = QDBusConnection::connectToBus(QString::fromUtf8(address), u"fake"_s);
    QVERIFY2(fake.isConnected(), qPrintable(fake.lastError().message()));
    QVERIFY(fake.registerService(kService));
    QVERIFY(fake.registerObject(u"/org/freedesktop/Notifications"_s, &service_,
                                QDBusConnection::ExportAllSlots));
    InitTestCase();
    // The window uses the process's one session bus, opened on first use.
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected() ||
        session.interface()->serviceOwner(kService).value() != fake.baseService()) {
      skip_ =
          u"the session bus was opened before this class ran; run "
          u"`gui_tests NotificationTest` on its own"_s;
    }
  }
  void cleanupTestCase() {
    QDBusConnection::disconnectFromBus(u"fake"_s);
    if (daemon_.state() == QProcess::Running) {
      daemon_.terminate();
      if (!daemon_.waitForFinished(5000)) daemon_.kill();
      daemon_.waitForFinished(5000);
    }
  }
  void init() {
    if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
    QVERIFY(InitTestFunction());
    service_.notices.clear();
  }
  void cleanup() { CleanupTestFunction(); }

  // In the background, the end of the export is announced with the first
  // line of the closing box.
  void backgroundWindowNotifies() {
    TfrmMain& w = ExportTwoSongs(false);
    QVERIFY(!w.isActiveWindow());
    w.ToolbarButton972->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), std::size_t{1}, 30000);
    QTRY_COMPARE(service_.notices.size(), 1);
    const FakeNotifications::Notice& notice = service_.notices.front();
    QCOMPARE(notice.summary, u"Decoding finished"_s);
    QCOMPARE(notice.body, ui_.boxes.front().text.section(u'\n', 0, 0));
    QVERIFY(!notice.body.isEmpty());
    QCOMPARE(notice.icon, u"io.github.spinvert.Spinvert"_s);
    QCOMPARE(w.NotificationsSent(), 1);
  }

  // The window the user is looking at shows its box and nothing more.
  void activeWindowDoesNotNotify() {
    TfrmMain& w = ExportTwoSongs(true);
    w.ToolbarButton972->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui_.boxes.size(), std::size_t{1}, 30000);
    // A notice sent on the window's connection would reach the bus before
    // this call does, and the service before its answer is read here.
    QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value());
    for (int i = 0; i < 5; ++i) RunUntilIdle();
    QCOMPARE(service_.notices.size(), 0);
    QCOMPARE(w.NotificationsSent(), 0);
  }
};

SPINVERT_GUI_TEST(NotificationTest)
#include "tst_notifications.moc"
