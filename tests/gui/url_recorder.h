// Receives what QDesktopServices would hand to the desktop (a browser, a
// file manager): install it with QDesktopServices::setUrlHandler.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace spinvert::testing {

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void Open(const QUrl& url) { urls << url; }
};

}  // namespace spinvert::testing
