// UiServices: the one seam through which the window and its dialogs ask the
// user something modal: message boxes, the open dialogs and the folder
// browser.
//
// The window and every dialog receive a UiServices in their constructor and
// never call QMessageBox or QFileDialog themselves. The program passes
// QtUiServices (real Qt boxes); tests pass a fake that records each request
// and answers from a script, so the real window can be driven offscreen.
//
// The standard boxes of the program (plain message, typed box, application
// error box, the analyser's open-error box) are free functions over the
// seam below, so their titles, icons and buttons are decided in one place.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/audio_file_info.h"

class QDialog;
class QWidget;

namespace spinvert {

enum class BoxIcon { kNone, kInformation, kWarning, kQuestion, kError };
enum class BoxButton { kNone, kOk, kCancel, kYes, kNo, kRetry, kIgnore, kOpenFolder };

struct MessageRequest {
  QString title;
  QString text;
  BoxIcon icon = BoxIcon::kNone;
  std::vector<BoxButton> buttons;  // left to right
  BoxButton default_button = BoxButton::kNone;
  // The answer when the box is closed or Esc is pressed.
  BoxButton escape_button = BoxButton::kNone;
  // Longer text the user may unfold and scroll ("Show Details..."); none
  // when empty.
  QString details{};
};

struct OpenFileRequest {
  QString title;
  QString filter;  // Qt form: "Supported Audio Files (*.mp?)"
  bool multiple = false;
};

class UiServices {
 public:
  virtual ~UiServices() = default;

  // Shows a box modally over `parent` and returns the button pressed.
  virtual BoxButton ShowMessageBox(QWidget* parent, const MessageRequest& request) = 0;
  // The chosen files as full paths in the dialog's order; empty when cancelled.
  virtual QStringList GetOpenFileNames(QWidget* parent, const OpenFileRequest& request) = 0;
  // The chosen folder; empty when cancelled. Opens on `start` (or its
  // nearest existing parent) with nothing typed in, so it can be confirmed.
  virtual QString GetExistingDirectory(QWidget* parent, const QString& title,
                                       const QString& start) = 0;
  // Runs a dialog of the window's own modally (QDialog::exec) and returns
  // its result (QDialog::Accepted or Rejected).
  virtual int ExecDialog(QDialog& dialog);
};

// Production seam: QMessageBox, QFileDialog.
class QtUiServices : public UiServices {
 public:
  BoxButton ShowMessageBox(QWidget* parent, const MessageRequest& request) override;
  QStringList GetOpenFileNames(QWidget* parent, const OpenFileRequest& request) override;
  QString GetExistingDirectory(QWidget* parent, const QString& title,
                               const QString& start) override;

 private:
  // Each open dialog (known by its title) reopens where it was last
  // confirmed in this run; other dialogs do not move it.
  QHash<QString, QString> last_folders_;
};

// The types of the typed box; each gives the box its caption and icon.
enum class DialogType { kWarning, kInformation, kConfirm, kError };

// Plain message box: the application title and one "OK".
void ShowMessage(UiServices& ui, QWidget* parent, const QString& text);

// Typed box with "&Yes"/"&No" (Yes the default, Esc answers No) or "OK",
// and `details` to unfold when given.
enum class DialogButtons { kYesNo, kOk };
BoxButton MessageDlg(UiServices& ui, QWidget* parent, const QString& text, DialogType type,
                     DialogButtons buttons, const QString& details = {});

// True only when a Yes/No confirmation box was answered "&Yes".
bool Confirm(UiServices& ui, QWidget* parent, const QString& question);

// The text of the application's error box: the message, with a full stop
// appended when its last character sorts after ".".
QString ErrorBoxText(const QString& message);

// The application's error box for an error raised inside a handler:
// application title, error icon, ErrorBoxText(message), "OK".
void ShowApplicationError(UiServices& ui, QWidget* parent, const QString& message);

// The analyser's answer to a failed scan: "Error openning file: <name>" with
// Cancel, Retry and Ignore; closing the box counts as Cancel. Returns the
// analyser's codes (2, 4, 5).
std::uint16_t ShowOpenError(UiServices& ui, QWidget* parent, const AudioFileInfo& info);

// A caption as a screen reader should read it: each "&" that marks a
// mnemonic letter left out, "&&" read as one "&".
QString WithoutMnemonics(const QString& caption);

// Text conversions between the core's 8-bit paths and Qt.
QString FromLocal8Bit(std::string_view path);
std::string ToLocal8Bit(const QString& path);

}  // namespace spinvert
