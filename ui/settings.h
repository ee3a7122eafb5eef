// Program-wide settings of the window: the application title, the help
// manual and the two web addresses, and the few choices the window
// remembers between runs (hidden tag columns, tags in exported WAV files),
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

}  // namespace spinvert::settings
