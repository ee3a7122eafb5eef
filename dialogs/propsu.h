// TfrmProps: the song information dialog ("File Information").
//
// One instance is created at start-up, after the main window, and shown
// modally for every request. The main window sets SongFileName before each
// showing. The dialog's pages ("Standard" with the tag fields, "Information"
// with the stream summary) are filled by the tag editor; "&Save" ends the
// dialog with Accepted, "&Cancel" (or Esc) with Rejected.
#pragma once

#include <QDialog>
#include <string>

class QPushButton;
class QTabWidget;
class QWidget;

namespace spinvert {

class UiServices;

class TfrmProps : public QDialog {
  Q_OBJECT

 public:
  TfrmProps(UiServices& ui, QWidget* parent = nullptr);

  // The song to show, as the collection holds its path.
  std::string SongFileName;

  QTabWidget* pgTabs;
  QWidget* pgStandard;
  QWidget* pgInformation;
  QPushButton* btnSave;
  QPushButton* btnCancel;

 protected:
  UiServices& Ui() const { return *ui_; }

 private:
  UiServices* ui_;
};

}  // namespace spinvert
