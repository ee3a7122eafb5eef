// TAboutBox: the "About Spinvert..." box, created hidden at start-up and
// shown modally by the Help menu. It keeps no state between openings; each
// opening links the address "Visit Our Web Site..." opens.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace spinvert {

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  QFrame* Panel1;
  QLabel* ProductName;
  QLabel* Version;
  QLabel* Copyright;
  QLabel* WebSite;
  QLabel* ProgramIcon;
  QLabel* Image1;
  QLabel* Image3;
  QPushButton* OKButton;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace spinvert
