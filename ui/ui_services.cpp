/*
 * Shows the modal boxes and file dialogs and translates between the program's own enums and Qt's.
 * The free functions fill a MessageRequest and hand it to the UiServices they are given, so they
 * work with any implementation of it. QtUiServices turns the request into a QMessageBox and maps
 * the pressed button back to a BoxButton. Confirm() goes through MessageDlg(), which goes through
 * ShowMessageBox(). The file-opening dialog remembers a folder for each title, while the folder
 * browser relies on its caller for the start.
 */
#include "ui/ui_services.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <map>

#include "analysis/mpeg_audio.h"
#include "ui/settings.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {

// No default case, so a compiler can warn when a new BoxIcon is not handled; kNone falls out of
// the switch to NoIcon.
QMessageBox::Icon ToQtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kInformation:
      return QMessageBox::Information;
    case BoxIcon::kWarning:
      return QMessageBox::Warning;
    case BoxIcon::kQuestion:
      return QMessageBox::Question;
    case BoxIcon::kError:
      return QMessageBox::Critical;
    case BoxIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

// The "&" marks the letter Qt uses as the keyboard mnemonic.
QString TextOf(BoxButton button) {
  switch (button) {
    case BoxButton::kOk:
      return u"OK"_s;
    case BoxButton::kCancel:
      return u"Cancel"_s;
    case BoxButton::kYes:
      return u"&Yes"_s;
    case BoxButton::kNo:
      return u"&No"_s;
    case BoxButton::kRetry:
      return u"&Retry"_s;
    case BoxButton::kIgnore:
      return u"&Ignore"_s;
    case BoxButton::kOpenFolder:
      return u"Open &Folder"_s;
    case BoxButton::kNone:
      break;
  }
  return {};
}

// The folder an open dialog starts in: where it was left, else the working
// folder, going up to the nearest folder that still exists.
QString ExistingFolder(QString folder) {
  if (folder.isEmpty()) folder = QDir::currentPath();
  QDir dir(folder);
  while (!dir.exists() && dir.cdUp()) {
  }
  return dir.exists() ? dir.absolutePath() : QDir::homePath();
}

}  // namespace

BoxButton QtUiServices::ShowMessageBox(QWidget* parent, const MessageRequest& request) {
  QMessageBox box(parent);
  box.setWindowTitle(request.title);
  box.setText(request.text);
  // Otherwise Qt guesses the format, and a file name holding something like <b> could be taken for
  // markup and vanish from the text.
  box.setTextFormat(Qt::PlainText);
  if (!request.details.isEmpty()) box.setDetailedText(request.details);
  box.setIcon(ToQtIcon(request.icon));
  // Custom buttons have no standard code to compare, so the answer is found by the button's
  // pointer. The box owns the buttons, so the keys are good only while it lives.
  std::map<QAbstractButton*, BoxButton> answers;
  for (BoxButton button : request.buttons) {
    // One role for all: Qt orders buttons by role, the request's order stands.
    QPushButton* push = box.addButton(TextOf(button), QMessageBox::ActionRole);
    answers[push] = button;
    if (button == request.default_button) box.setDefaultButton(push);
    // With several buttons all in ActionRole, Qt cannot pick an escape button by itself, and Esc
    // or the close button would do nothing.
    if (button == request.escape_button) box.setEscapeButton(push);
  }
  box.exec();
  // If no button of the request was recorded as clicked, the answer is the same as for Esc.
  const auto found = answers.find(box.clickedButton());
  return found != answers.end() ? found->second : request.escape_button;
}

QStringList QtUiServices::GetOpenFileNames(QWidget* parent, const OpenFileRequest& request) {
  // The first use of a title inserts an empty entry, which ExistingFolder() turns into the working
  // folder. The reference is held while the dialog runs, so this relies on no other title being
  // added to last_folders_ meanwhile.
  QString& last = last_folders_[request.title];
  QFileDialog dialog(parent, request.title, ExistingFolder(last), request.filter);
  dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Returning here leaves the remembered folder as it was when the user cancels.
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  // The folder of what was chosen: a full path typed into the name box
  // may name a folder other than the one on screen.
  last = chosen.isEmpty() ? dialog.directory().absolutePath()
                          : QFileInfo(chosen.front()).absolutePath();
  return chosen;
}

// An empty start means the home folder, not the working folder as in GetOpenFileNames(), and the
// choice is not stored in last_folders_.
QString QtUiServices::GetExistingDirectory(QWidget* parent, const QString& title,
                                           const QString& start) {
  // Opened on the folder itself, nothing typed: Choose confirms it at once.
  QFileDialog dialog(parent, title, ExistingFolder(start.isEmpty() ? QDir::homePath() : start));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

// Has a body in the base class, so QtUiServices inherits it and another implementation can
// override it to answer without showing the dialog.
int UiServices::ExecDialog(QDialog& dialog) {
  return dialog.exec();
}

// The request is filled by position, so the order of MessageRequest's fields matters here and in
// the other brace-filled requests below; details keeps its empty default.
void ShowMessage(UiServices& ui, QWidget* parent, const QString& text) {
  ui.ShowMessageBox(parent, {settings::ApplicationTitle(),
                             text,
                             BoxIcon::kNone,
                             {BoxButton::kOk},
                             BoxButton::kOk,
                             BoxButton::kOk});
}

BoxButton MessageDlg(UiServices& ui, QWidget* parent, const QString& text, DialogType type,
                     DialogButtons buttons, const QString& details) {
  MessageRequest request;
  request.text = text;
  request.details = details;
  // The type settles only the title and icon; the buttons are chosen separately below.
  switch (type) {
    case DialogType::kWarning:
      request.title = u"Warning"_s;
      request.icon = BoxIcon::kWarning;
      break;
    case DialogType::kInformation:
      request.title = u"Information"_s;
      request.icon = BoxIcon::kInformation;
      break;
    case DialogType::kConfirm:
      request.title = u"Confirm"_s;
      request.icon = BoxIcon::kQuestion;
      break;
    case DialogType::kError:
      request.title = u"Error"_s;
      request.icon = BoxIcon::kError;
      break;
  }
  if (buttons == DialogButtons::kYesNo) {
    request.buttons = {BoxButton::kYes, BoxButton::kNo};
    request.default_button = BoxButton::kYes;
    // Closing the box counts as No, so Confirm() returns false unless Yes was really chosen.
    request.escape_button = BoxButton::kNo;
  } else {
    request.buttons = {BoxButton::kOk};
    request.default_button = request.escape_button = BoxButton::kOk;
  }
  return ui.ShowMessageBox(parent, request);
}

bool Confirm(UiServices& ui, QWidget* parent, const QString& question) {
  return MessageDlg(ui, parent, question, DialogType::kConfirm, DialogButtons::kYesNo) ==
         BoxButton::kYes;
}

QString ErrorBoxText(const QString& message) {
  // Compares character codes: "File not found" ends in "d", above ".", and gains a full stop, as
  // does a message ending in a digit. One ending in ".", "!" or ")" stays as it is, and the empty
  // test keeps back() off an empty string.
  if (!message.isEmpty() && message.back() > u'.') return message + u'.';
  return message;
}

void ShowApplicationError(UiServices& ui, QWidget* parent, const QString& message) {
  ui.ShowMessageBox(parent, {settings::ApplicationTitle(),
                             ErrorBoxText(message),
                             BoxIcon::kError,
                             {BoxButton::kOk},
                             BoxButton::kOk,
                             BoxButton::kOk});
}

std::uint16_t ShowOpenError(UiServices& ui, QWidget* parent, const AudioFileInfo& info) {
  // Cancel is both the default and the escape button, so neither Enter on the opened box nor Esc
  // can retry or ignore by accident.
  MessageRequest request{
      u"Error"_s,         u"Error openning file: "_s + FromLocal8Bit(info.FileName),
      BoxIcon::kError,    {BoxButton::kCancel, BoxButton::kRetry, BoxButton::kIgnore},
      BoxButton::kCancel, BoxButton::kCancel};
  switch (ui.ShowMessageBox(parent, request)) {
    case BoxButton::kRetry:
      return kAnswerRetry;
    case BoxButton::kIgnore:
      return kAnswerIgnore;
    // Takes kCancel, and also any answer the request did not offer.
    default:
      return kAnswerCancel;
  }
}

QString WithoutMnemonics(const QString& caption) {
  QString plain;
  plain.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    // Skips the "&" and copies the next character unexamined, so "Save &As" gives "Save As" and "A
    // && B" gives "A & B". A lone "&" at the very end has nothing to mark and is kept.
    if (caption[i] == u'&' && i + 1 < caption.size()) ++i;
    plain += caption[i];
  }
  return plain;
}

QString FromLocal8Bit(std::string_view path) {
  // The size is passed along because a string_view need not end in a null character.
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// Uses Qt's file name encoding, the counterpart of decodeName() above; the two must stay a pair
// for a path to survive the trip to Qt and back.
std::string ToLocal8Bit(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

}  // namespace spinvert
