// THelpWindow: the program's reader for its HTML manual.
//
// Contents (F1) opens the manual at a topic, an anchor of the manual's
// pages; links between pages and Back/Forward work as in a browser, and
// links to web sites go to the desktop's browser.
#pragma once

#include <QWidget>

class QTextBrowser;
class QToolButton;

namespace spinvert {

class THelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit THelpWindow(QWidget* parent = nullptr);

  // Shows `file` at the anchor `topic`. False, and nothing shown, when the
  // file cannot be read.
  bool ShowTopic(const QString& file, const QString& topic);

  QTextBrowser* Browser;
  QToolButton* BackButton;
  QToolButton* ForwardButton;
  QToolButton* ContentsButton;

 private:
  QString contents_file_;
};

}  // namespace spinvert
