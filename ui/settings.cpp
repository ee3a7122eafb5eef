/*
 * Serves the title, the addresses and the manual's path, and reads or writes the remembered
 * choices through QSettings. Two function-local statics hold the only state kept here, the
 * manual's path and the store's path. Store() opens a fresh QSettings for each load or save, so a
 * SetStoreFile() call takes effect at the next access. HomePageAddress() may build on HelpFile(),
 * so the manual's path has to be set before it is asked for.
 */
#include "ui/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <algorithm>
#include <memory>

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
// Built on first use, so it is ready whenever a caller first needs it; empty until SetHelpFile()
// assigns through the reference.
QString& HelpFileSetting() {
  static QString help_file;
  return help_file;
}

QString& StoreFile() {
  static QString file;
  return file;
}

// The caller owns the object, and its changes are written out when it is destroyed. That is why
// the setters can call setValue() on a temporary without an explicit sync.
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
  // cleanPath() folds the "..": with the default folder, a program in /usr/bin gives
  // /usr/share/spinvert/help/index.html.
  const QString installed = QDir::cleanPath(
      folder.filePath(QStringLiteral(SPINVERT_INSTALLED_HELP_DIR) + u"/index.html"_s));
  for (const QString& candidate : {build_tree, installed}) {
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  return build_tree;
}

// applicationDirPath() needs the QCoreApplication object to exist already.
QString DefaultHelpFile() {
  return FindHelpFile(QCoreApplication::applicationDirPath());
}

}  // namespace spinvert::settings

namespace spinvert::settings {

void SetStoreFile(const QString& path) {
  StoreFile() = path;
}

// Shares its key with the tags field of ExportChoices, so the default of true must stay the same
// here and in LoadExportChoices().
bool WriteWavTags() {
  return Store()->value(u"export/writeTags"_s, true).toBool();
}

void SetWriteWavTags(bool on) {
  Store()->setValue(u"export/writeTags"_s, on);
}

QList<int> HiddenColumns() {
  QList<int> columns;
  // A missing key gives an empty list, so no column is hidden.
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

ExportChoices LoadExportChoices() {
  const std::unique_ptr<QSettings> store = Store();
  ExportChoices choices;
  choices.output_folder = store->value(u"export/outputFolder"_s).toString();
  const int layout = store->value(u"export/layout"_s, 0).toInt();
  // The number comes from a file that can be edited by hand, so it is checked before the cast. A
  // stored 3 lies above kFromTags (2) and leaves the struct's default, kOneFolder. The bound names
  // the last enumerator and has to move if one is appended.
  if (layout >= 0 && layout <= static_cast<int>(ExportLayout::kFromTags)) {
    choices.layout = static_cast<ExportLayout>(layout);
  }
  choices.tree_base = store->value(u"export/treeBase"_s).toString();
  choices.name_template = store->value(u"export/nameTemplate"_s).toString();
  choices.cd = store->value(u"export/cd"_s, false).toBool();
  choices.tags = store->value(u"export/writeTags"_s, true).toBool();
  const int existing = store->value(u"export/existing"_s, 0).toInt();
  if (existing >= 0 && existing <= static_cast<int>(ExistingWavs::kUpdate)) {
    choices.existing = static_cast<ExistingWavs>(existing);
  }
  choices.portable_names = store->value(u"export/portableNames"_s, false).toBool();
  // A negative count would have no meaning as a number of songs at once, so a stored -4 becomes 0,
  // the automatic choice.
  choices.jobs = std::max(0, store->value(u"export/jobs"_s, 0).toInt());
  choices.keep_rows = store->value(u"export/keepRows"_s, false).toBool();
  return choices;
}

void SaveExportChoices(const ExportChoices& choices) {
  const std::unique_ptr<QSettings> store = Store();
  store->setValue(u"export/outputFolder"_s, choices.output_folder);
  // Enumerators are stored as their numbers, so reordering them would change the meaning of files
  // already written.
  store->setValue(u"export/layout"_s, static_cast<int>(choices.layout));
  store->setValue(u"export/treeBase"_s, choices.tree_base);
  store->setValue(u"export/nameTemplate"_s, choices.name_template);
  store->setValue(u"export/cd"_s, choices.cd);
  store->setValue(u"export/writeTags"_s, choices.tags);
  store->setValue(u"export/existing"_s, static_cast<int>(choices.existing));
  store->setValue(u"export/portableNames"_s, choices.portable_names);
  store->setValue(u"export/jobs"_s, choices.jobs);
  store->setValue(u"export/keepRows"_s, choices.keep_rows);
}

}  // namespace spinvert::settings
