#include "ui/ui_services.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <map>

#include "analysis/mpeg_audio.h"
#include "ui/settings.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {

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

struct ButtonFace {
  QString text;
  QMessageBox::ButtonRole role;
};

ButtonFace FaceOf(BoxButton button) {
  switch (button) {
    case BoxButton::kOk:
      return {u"OK"_s, QMessageBox::AcceptRole};
    case BoxButton::kCancel:
      return {u"Cancel"_s, QMessageBox::RejectRole};
    case BoxButton::kYes:
      return {u"&Yes"_s, QMessageBox::YesRole};
    case BoxButton::kNo:
      return {u"&No"_s, QMessageBox::NoRole};
    case BoxButton::kRetry:
      return {u"&Retry"_s, QMessageBox::AcceptRole};
    case BoxButton::kIgnore:
      return {u"&Ignore"_s, QMessageBox::AcceptRole};
    case BoxButton::kNone:
      break;
  }
  return {QString(), QMessageBox::InvalidRole};
}

}  // namespace

BoxButton QtUiServices::ShowMessageBox(QWidget* parent, const MessageRequest& request) {
  QMessageBox box(parent);
  box.setWindowTitle(request.title);
  box.setText(request.text);
  box.setTextFormat(Qt::PlainText);
  if (!request.details.isEmpty()) box.setDetailedText(request.details);
  box.setIcon(ToQtIcon(request.icon));
  std::map<QAbstractButton*, BoxButton> answers;
  for (BoxButton button : request.buttons) {
    const ButtonFace face = FaceOf(button);
    QPushButton* push = box.addButton(face.text, face.role);
    answers[push] = button;
    if (button == request.default_button) box.setDefaultButton(push);
    if (button == request.escape_button) box.setEscapeButton(push);
  }
  box.exec();
  const auto found = answers.find(box.clickedButton());
  return found != answers.end() ? found->second : request.escape_button;
}

QStringList QtUiServices::GetOpenFileNames(QWidget* parent, const OpenFileRequest& request) {
  QFileDialog dialog(parent, request.title, last_folder_, request.filter);
  dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted) return {};
  last_folder_ = dialog.directory().absolutePath();
  return dialog.selectedFiles();
}

QString QtUiServices::GetExistingDirectory(QWidget* parent, const QString& title,
                                           const QString& start) {
  return QFileDialog::getExistingDirectory(parent, title, start);
}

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
  MessageRequest request{
      u"Error"_s,         u"Error openning file: "_s + FromLocal8Bit(info.FileName),
      BoxIcon::kError,    {BoxButton::kCancel, BoxButton::kRetry, BoxButton::kIgnore},
      BoxButton::kCancel, BoxButton::kCancel};
  switch (ui.ShowMessageBox(parent, request)) {
    case BoxButton::kRetry:
      return kAnswerRetry;
    case BoxButton::kIgnore:
      return kAnswerIgnore;
    default:
      return kAnswerCancel;
  }
}

QString FromLocal8Bit(std::string_view path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

std::string ToLocal8Bit(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

}  // namespace spinvert
