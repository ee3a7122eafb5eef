// A scripted UiServices for driving the real window in tests: it records
// every box and dialog request and answers from queues the test fills.
#pragma once

#include <QDialog>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "ui/ui_services.h"

namespace spinvert::testing {

class FakeUi : public UiServices {
 public:
  // Answers for message boxes, in order; when none is left a box gets its
  // escape answer (as if closed).
  std::deque<BoxButton> box_answers;
  std::vector<MessageRequest> boxes;
  // Runs while a box is "open" (before it is answered).
  std::function<void(const MessageRequest&)> on_box;

  std::deque<QStringList> open_answers;  // empty list = cancelled
  std::vector<OpenFileRequest> open_requests;
  std::deque<QString> folder_answers;

  BoxButton ShowMessageBox(QWidget*, const MessageRequest& request) override {
    boxes.push_back(request);
    if (on_box) on_box(request);
    if (box_answers.empty()) return request.escape_button;
    const BoxButton answer = box_answers.front();
    box_answers.pop_front();
    return answer;
  }

  QStringList GetOpenFileNames(QWidget*, const OpenFileRequest& request) override {
    open_requests.push_back(request);
    if (open_answers.empty()) return {};
    QStringList answer = open_answers.front();
    open_answers.pop_front();
    return answer;
  }

  QString GetExistingDirectory(QWidget*, const QString&, const QString&) override {
    if (folder_answers.empty()) return {};
    QString answer = folder_answers.front();
    folder_answers.pop_front();
    return answer;
  }

  // The window's own dialogs (ExecDialog) by object name; `on_dialog` may
  // fill in their controls, and each is accepted unless `dialog_answers`
  // says otherwise (QDialog::Accepted or Rejected, in order).
  std::vector<QString> dialogs;
  std::function<void(QDialog&)> on_dialog;
  std::deque<int> dialog_answers;

  int ExecDialog(QDialog& dialog) override {
    dialogs.push_back(dialog.objectName());
    if (on_dialog) on_dialog(dialog);
    if (dialog_answers.empty()) return QDialog::Accepted;
    const int answer = dialog_answers.front();
    dialog_answers.pop_front();
    return answer;
  }

  QStringList BoxTexts() const {
    QStringList texts;
    for (const MessageRequest& box : boxes) texts << box.text;
    return texts;
  }
};

}  // namespace spinvert::testing
