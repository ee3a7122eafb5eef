/*
 * Wires a text browser to three navigation buttons. ShowTopic records the manual's path and loads
 * it at an anchor; the Contents button later reloads that recorded path, so it depends on an
 * earlier successful ShowTopic.
 */
#include "app/help_window.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/icons.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

// Qt::Window keeps this a separate top-level window even with a parent, which still owns and
// deletes it.
THelpWindow::THelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(u"HelpWindow"_s);
  setWindowTitle(u"Spinvert Help"_s);
  setWindowIcon(ProgramIcon());
  resize(720, 560);

  BackButton = new QToolButton(this);
  BackButton->setText(u"\u2190 &Back"_s);
  ForwardButton = new QToolButton(this);
  ForwardButton->setText(u"&Forward \u2192"_s);
  ContentsButton = new QToolButton(this);
  ContentsButton->setText(u"&Contents"_s);
  Browser = new QTextBrowser(this);
  Browser->setOpenExternalLinks(true);
  Browser->setAccessibleName(u"Manual"_s);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BackButton);
  buttons->addWidget(ForwardButton);
  buttons->addWidget(ContentsButton);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addLayout(buttons);
  layout->addWidget(Browser);

  // A new browser has no history; its signals switch these buttons from here on.
  BackButton->setEnabled(false);
  ForwardButton->setEnabled(false);
  connect(Browser, &QTextBrowser::backwardAvailable, BackButton, &QWidget::setEnabled);
  connect(Browser, &QTextBrowser::forwardAvailable, ForwardButton, &QWidget::setEnabled);
  connect(BackButton, &QToolButton::clicked, Browser, &QTextBrowser::backward);
  connect(ForwardButton, &QToolButton::clicked, Browser, &QTextBrowser::forward);
  // The path is read at each click, and without a fragment, so this opens the file rather than the
  // last topic.
  connect(ContentsButton, &QToolButton::clicked, this,
          [this] { Browser->setSource(QUrl::fromLocalFile(contents_file_)); });
}

bool THelpWindow::ShowTopic(const QString& file, const QString& topic) {
  const QFileInfo info(file);
  // Checked before any change, so a failed call keeps the previous page and path.
  if (!info.isFile() || !info.isReadable()) return false;
  contents_file_ = info.absoluteFilePath();
  QUrl url = QUrl::fromLocalFile(contents_file_);
  url.setFragment(topic);
  Browser->setSource(url);
  // An already open window may be behind others, where show() alone would not bring it forward.
  show();
  raise();
  activateWindow();
  return true;
}

}  // namespace spinvert
