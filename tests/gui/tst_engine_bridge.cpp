// The bridge turns engine notifications from the worker thread into
// queued signals that reach the user-interface thread in order.
#include <QTest>
#include <QThread>
#include <thread>

#include "app/engine_bridge.h"
#include "tests/gui/gui_test.h"

using namespace Qt::Literals::StringLiterals;

// Checks that calls made on a worker thread come out of the bridge as events on the GUI thread,
// complete and in call order. The worker makes a fixed series of listener calls, and a queued slot
// turns each event into one line of text. The worker has ended before the GUI thread takes its
// first event, so the list needs no lock.
class EngineBridgeTest : public QObject {
  Q_OBJECT

 private slots:
  void notificationsArriveInOrderOnTheGuiThread() {
    spinvert::EngineBridge bridge;
    QStringList seen;
    bool all_on_gui_thread = true;
    const auto note = [&](const QString& text) {
      // Inside this lambda thread() is the test object's QObject::thread(), the GUI thread. The
      // flag stays false after a single call elsewhere.
      all_on_gui_thread = all_on_gui_thread && QThread::currentThread() == thread();
      seen << text;
    };
    // Gives the queued slot its thread. Declared after the locals the slot captures, it is
    // destroyed first, which ends the connection while they still exist.
    QObject receiver;
    using Kind = spinvert::audio::EngineEvent::Kind;
    connect(
        &bridge, &spinvert::EngineBridge::Event, &receiver,
        [&](const spinvert::audio::EngineEvent& e) {
          switch (e.kind) {
            case Kind::kState:
              note(u"state %1"_s.arg(e.state));
              break;
            case Kind::kPositionRange:
              note(u"range %1"_s.arg(e.range));
              break;
            case Kind::kPosition:
              note(u"pos %1/%2"_s.arg(e.offset).arg(e.range));
              break;
            case Kind::kTimecode:
              // Numbers are not padded: 100, 3, 7, 50 reads "time 100:3:7.50".
              note(u"time %1:%2:%3.%4"_s.arg(e.hours())
                       .arg(e.minutes())
                       .arg(e.whole_seconds())
                       .arg(e.fractions()));
              break;
            case Kind::kError:
              note(u"error "_s + QString::fromStdString(e.text));
              break;
            case Kind::kWarning:
              note(u"warning "_s + QString::fromStdString(e.text));
              break;
            case Kind::kNotice:
              note(u"notice "_s + QString::fromStdString(e.text));
              break;
            case Kind::kWritten:
              note(u"written "_s + QString::fromStdString(e.text) + u" %1"_s.arg(e.facts.frames));
              break;
          }
        },
        Qt::QueuedConnection);

    std::thread worker([&bridge] {
      spinvert::audio::EngineListener& listener = bridge;
      listener.OnNotifyPlayerState(1);
      listener.OnNotifyInputPositionRange(1000);
      // Three positions in quick succession must give three events; merging them would fail the
      // comparison.
      for (unsigned offset = 0; offset < 3; ++offset) listener.OnNotifyInputPosition(offset, 1000);
      listener.OnNotifyInputTimecode(100, 3, 7, 50);
      listener.OnNotifyWarning("skipped 10 bytes");
      // The bytes c3 a9 are UTF-8 for U+00E9, which fromStdString decodes.
      std::string message = "Cannot open \"/x/\xc3\xa9.mp3\"";
      listener.OnNotifyError(message);
      message.clear();  // the signal carries its own copy
      listener.OnNotifyPlayerState(3);
      listener.OnNotifyOutputDone("/out/\xc3\xa9.wav", spinvert::audio::WavFacts{1152, 44100, 2});
      listener.OnNotifyPlayerState(0);
    });
    // Joining blocks without running the event loop, so the events are still waiting at the next
    // check.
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
                               u"written /out/\u00e9.wav 1152"_s,
                               u"state 0"_s};
    // Runs the event loop until the lists match or the time is up.
    QTRY_COMPARE(seen, expected);
    // Means something only now: the flag starts true and changes only when events are delivered.
    QVERIFY(all_on_gui_thread);
  }
};

SPINVERT_GUI_TEST(EngineBridgeTest)
#include "tst_engine_bridge.moc"
