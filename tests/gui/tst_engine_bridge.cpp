// The bridge turns engine notifications from the worker thread into
// queued signals that reach the user-interface thread in order.
#include <QTest>
#include <QThread>
#include <thread>

#include "tests/gui/gui_test.h"
#include "app/engine_bridge.h"

using namespace Qt::Literals::StringLiterals;

class EngineBridgeTest : public QObject {
  Q_OBJECT

 private slots:
  void notificationsArriveInOrderOnTheGuiThread() {
    spinvert::EngineBridge bridge;
    QStringList seen;
    bool all_on_gui_thread = true;
    const auto note = [&](const QString& text) {
      all_on_gui_thread = all_on_gui_thread && QThread::currentThread() == thread();
      seen << text;
    };
    QObject receiver;
    connect(
        &bridge, &spinvert::EngineBridge::PlayerState, &receiver,
        [&](int state) { note(u"state %1"_s.arg(state)); }, Qt::QueuedConnection);
    connect(
        &bridge, &spinvert::EngineBridge::InputPositionRange, &receiver,
        [&](int range) { note(u"range %1"_s.arg(range)); }, Qt::QueuedConnection);
    connect(
        &bridge, &spinvert::EngineBridge::InputPosition, &receiver,
        [&](unsigned offset, unsigned range) { note(u"pos %1/%2"_s.arg(offset).arg(range)); },
        Qt::QueuedConnection);
    connect(
        &bridge, &spinvert::EngineBridge::InputTimecode, &receiver,
        [&](unsigned h, unsigned m, unsigned s, unsigned f) {
          note(u"time %1:%2:%3.%4"_s.arg(h).arg(m).arg(s).arg(f));
        },
        Qt::QueuedConnection);
    connect(
        &bridge, &spinvert::EngineBridge::Error, &receiver,
        [&](const QString& message) { note(u"error "_s + message); }, Qt::QueuedConnection);
    connect(
        &bridge, &spinvert::EngineBridge::Warning, &receiver,
        [&](const QString& message) { note(u"warning "_s + message); }, Qt::QueuedConnection);
    connect(
        &bridge, &spinvert::EngineBridge::OutputWritten, &receiver,
        [&](const QString& path) { note(u"written "_s + path); }, Qt::QueuedConnection);

    std::thread worker([&bridge] {
      spinvert::audio::EngineListener& listener = bridge;
      listener.OnNotifyPlayerState(1);
      listener.OnNotifyInputPositionRange(1000);
      for (unsigned offset = 0; offset < 3; ++offset) listener.OnNotifyInputPosition(offset, 1000);
      listener.OnNotifyInputTimecode(100, 3, 7, 50);
      listener.OnNotifyWarning("skipped 10 bytes");
      std::string message = "Cannot open \"/x/\xc3\xa9.mp3\"";
      listener.OnNotifyError(message);
      message.clear();  // the signal carries its own copy
      listener.OnNotifyPlayerState(3);
      listener.OnNotifyOutputWritten("/out/\xc3\xa9.wav");
      listener.OnNotifyPlayerState(0);
    });
    worker.join();
    QVERIFY(seen.isEmpty());  // nothing runs before the GUI thread takes events

    const QStringList expected{u"state 1"_s,
                               u"range 1000"_s,
                               u"pos 0/1000"_s,
                               u"pos 1/1000"_s,
                               u"pos 2/1000"_s,
                               u"time 100:3:7.50"_s,
                               u"warning skipped 10 bytes"_s,
                               u"error Cannot open \"/x/\u00e9.mp3\""_s,
                               u"state 3"_s,
                               u"written /out/\u00e9.wav"_s,
                               u"state 0"_s};
    QTRY_COMPARE(seen, expected);
    QVERIFY(all_on_gui_thread);
  }
};

SPINVERT_GUI_TEST(EngineBridgeTest)
#include "tst_engine_bridge.moc"
