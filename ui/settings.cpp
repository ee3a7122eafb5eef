#include "ui/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <memory>
#include <QUrl>

// Both come from the build: the configured home page (may be empty) and the
// installed manual's folder relative to the installed program's folder.
#ifndef SPINVERT_HOMEPAGE_URL
#define SPINVERT_HOMEPAGE_URL ""
#endif
#ifndef SPINVERT_INSTALLED_HELP_DIR
#define SPINVERT_INSTALLED_HELP_DIR "../share/spinvert/help"
#endif

namespace spinvert::settings {

using namespace Qt::Literals::StringLiterals;

namespace {
QString& HelpFileSetting() {
  static QString help_file;
  return help_file;
}

QString& StoreFile() {
  static QString file;
  return file;
}

std::unique_ptr<QSettings> Store() {
  if (!StoreFile().isEmpty()) {
    return std::make_unique<QSettings>(StoreFile(), QSettings::IniFormat);
  }
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, u"Spinvert"_s,
                                     u"Spinvert"_s);
}
}  // namespace

QString ApplicationTitle() {
  return u"Spinvert"_s;
}

QString HomePageAddress() {
  const QString configured = QStringLiteral(SPINVERT_HOMEPAGE_URL);
  if (!configured.isEmpty()) return configured;
  const QString about_page = QFileInfo(HelpFile()).dir().filePath(u"about-spinvert.html"_s);
  return QUrl::fromLocalFile(about_page).toString();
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

QString FindHelpFile(const QString& program_folder) {
  const QDir folder(program_folder);
  const QString build_tree = folder.filePath(u"help/index.html"_s);
  const QString installed = QDir::cleanPath(
      folder.filePath(QStringLiteral(SPINVERT_INSTALLED_HELP_DIR) + u"/index.html"_s));
  for (const QString& candidate : {build_tree, installed}) {
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  return build_tree;
}

QString DefaultHelpFile() {
  return FindHelpFile(QCoreApplication::applicationDirPath());
}

}  // namespace spinvert::settings

namespace spinvert::settings {

void SetStoreFile(const QString& path) {
  StoreFile() = path;
}

bool WriteWavTags() {
  return Store()->value(u"export/writeTags"_s, true).toBool();
}

void SetWriteWavTags(bool on) {
  Store()->setValue(u"export/writeTags"_s, on);
}

QList<int> HiddenColumns() {
  QList<int> columns;
  for (const QVariant& column : Store()->value(u"window/hiddenColumns"_s).toList()) {
    columns << column.toInt();
  }
  return columns;
}

void SetHiddenColumns(const QList<int>& columns) {
  QVariantList list;
  for (int column : columns) list << column;
  Store()->setValue(u"window/hiddenColumns"_s, list);
}

}  // namespace spinvert::settings
