// Program-wide settings of the window: the application title, the help
// manual and the two web addresses, and the few choices the window
// remembers between runs (hidden tag columns, the export's settings),
// kept in the user's configuration through QSettings
// (~/.config/Spinvert/Spinvert.conf on Linux).
#pragma once

#include <QList>
#include <QString>

namespace spinvert::settings {

// Title of the application, shown on plain message boxes and the error box.
QString ApplicationTitle();

// The address "Visit Our Web Site..." opens: the home page the build was
// configured with (SPINVERT_HOMEPAGE_URL), or else the manual's own page
// about Spinvert beside HelpFile(), as a file: URL.
QString HomePageAddress();
// A public archive of freely licensed MP3 music ("Find MP3s").
QString FindMp3sAddress();

// The HTML manual and the topic "Contents" opens.
QString HelpFile();
void SetHelpFile(const QString& path);
QString HelpTopic();

// The manual found from the program's folder: <program folder>/help in the
// build tree, or the installed data folder relative to the program
// (../share/spinvert/help for a bin/ program). The first place holding
// index.html wins; when neither does, the build-tree place is returned.
QString FindHelpFile(const QString& program_folder);

// FindHelpFile() for the running program.
QString DefaultHelpFile();

// The remembered choices. Tests point them at a file of their own with
// SetStoreFile; an empty path goes back to the user's configuration.
void SetStoreFile(const QString& path);
// Whether the export writes the song's tags into each WAV (on by default).
bool WriteWavTags();
void SetWriteWavTags(bool on);
// The list's columns the user hid, by number.
QList<int> HiddenColumns();
void SetHiddenColumns(const QList<int>& columns);

// Where the export puts each song's WAV below the output folder.
enum class ExportLayout {
  kOneFolder,  // every WAV in the output folder itself
  kKeepTree,   // the song's folder below its base (keep_tree)
  kFromTags,   // folders and names from the name template ("/" makes folders)
};
// What the export does with a song whose WAV an earlier export wrote.
enum class ExistingWavs {
  kReplace,        // written again over it
  kSkipUnchanged,  // skipped while the recorded WAV is still there (no_clobber)
  kUpdate,  // kept in step: skipped, retagged, moved or decoded again as the song changed (update)
};
// The export's choices, as the settings dialog shows them
// (app/export_settings.h turns them into the batch's options).
struct ExportChoices {
  QString output_folder;  // the folder chosen last; "" before the first export
  ExportLayout layout = ExportLayout::kOneFolder;
  // kKeepTree: the folder the songs' folders start from; "" for the folder
  // each song was added from (a song added alone goes to the output folder).
  QString tree_base;
  QString name_template;  // "" keeps the songs' own names (but with kFromTags)
  bool cd = false;
  bool tags = true;  // the same choice as WriteWavTags()
  ExistingWavs existing = ExistingWavs::kReplace;
  bool portable_names = false;
  int jobs = 0;  // songs at once; 0 for as many as cores
  // Written songs keep their rows (marked) instead of leaving the list.
  bool keep_rows = false;
  bool operator==(const ExportChoices&) const = default;
};
ExportChoices LoadExportChoices();
void SaveExportChoices(const ExportChoices& choices);

}  // namespace spinvert::settings
