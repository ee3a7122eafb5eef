// Program-wide settings of the window: the application title, the help
// manual and the two web addresses. There is no configuration file; these
// are the only settings, kept here in one place.
#pragma once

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

}  // namespace spinvert::settings
