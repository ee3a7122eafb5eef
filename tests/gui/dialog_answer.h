// Answers a modal dialog that a blocking call of the test is about to open.
//
//   const DialogAnswer<QFileDialog> answer([&](QFileDialog* dialog, int attempt) {
//     dialog->selectFile(song);
//     dialog->accept();
//   });
//   ui.GetOpenFileNames(...);   // runs until the dialog is gone
//
// Every few milliseconds the helper looks for the dialog (the active modal
// widget of type D, or the widget given); once it shows, `act` runs, and
// runs again (attempt 1, 2, ...) as long as the dialog stays open, so an
// answer the dialog ignored once (a file list still loading, a key before
// focus) is given again. At the deadline the dialog is rejected and the test
// fails with a message naming it: no dialog can hold a test until the
// watchdog ends the program.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

namespace spinvert::testing {

template <class D = QDialog>
class DialogAnswer {
 public:
  using Act = std::function<void(D*, int attempt)>;

  // Answers the next active modal dialog of type D.
  explicit DialogAnswer(Act act, int deadline_ms = 15000) : DialogAnswer(nullptr, std::move(act), deadline_ms) {}
  // Answers `dialog` once it shows.
  DialogAnswer(D* dialog, Act act, int deadline_ms = 15000)
      : target_(dialog), act_(std::move(act)), deadline_ms_(deadline_ms) {
    clock_.start();
    timer_.setInterval(kPollMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;

  // How many times `act` ran.
  [[nodiscard]] int attempts() const { return attempts_; }

 private:
  static constexpr int kPollMs = 10;
  static constexpr int kRetryMs = 250;

  D* Find() const {
    if (target_ != nullptr) return target_->isVisible() ? target_.data() : nullptr;
    auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
    return dialog != nullptr && dialog->isVisible() ? dialog : nullptr;
  }

  void Poll() {
    D* dialog = Find();
    if (dialog == nullptr) {
      if (attempts_ > 0) timer_.stop();  // answered and gone
      else if (clock_.elapsed() > deadline_ms_) {
        timer_.stop();
        QTest::qFail("the dialog to answer never opened", __FILE__, __LINE__);
      }
      return;
    }
    if (clock_.elapsed() > deadline_ms_) {
      timer_.stop();
      const QByteArray title = dialog->windowTitle().toUtf8();
      if (auto* as_dialog = qobject_cast<QDialog*>(dialog)) as_dialog->reject();
      else dialog->close();
      QTest::qFail(("the dialog \"" + title + "\" was still open at the deadline; rejected").constData(),
                   __FILE__, __LINE__);
      return;
    }
    if (attempts_ > 0 && since_act_.elapsed() < kRetryMs) return;
    since_act_.start();
    act_(dialog, attempts_++);
  }

  QPointer<D> target_;
  Act act_;
  int deadline_ms_;
  int attempts_ = 0;
  QElapsedTimer clock_, since_act_;
  QTimer timer_;
};

}  // namespace spinvert::testing
