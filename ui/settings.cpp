#include "ui/settings.h"

#include <QCoreApplication>
#include <QDir>

namespace spinvert::settings {

using namespace Qt::Literals::StringLiterals;

namespace {
QString& HelpFileSetting() {
  static QString help_file;
  return help_file;
}
}  // namespace

QString ApplicationTitle() {
  return u"Spinvert"_s;
}

QString HomePageAddress() {
  return u"https://spinvert.example.org/"_s;
}

QString FindMp3sAddress() {
  return u"https://freemusicarchive.org/"_s;
}

QString HelpFile() {
  return HelpFileSetting();
}

void SetHelpFile(const QString& path) {
  HelpFileSetting() = path;
}

QString HelpTopic() {
  return u"hlp_Spinvert"_s;
}

QString DefaultHelpFile() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(u"help/index.html"_s);
}

}  // namespace spinvert::settings
