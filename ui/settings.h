// Program-wide settings of the window: the application title, the help
// manual and the two web addresses. There is no configuration file; these
// are the only settings, kept here in one place.
#pragma once

#include <QString>

namespace spinvert::settings {

// Title of the application, shown on plain message boxes and the error box.
QString ApplicationTitle();

// The project's home page ("Visit Our Web Site..."); example.org stands in
// until the project publishes one.
QString HomePageAddress();
// A public archive of freely licensed MP3 music ("Find MP3s").
QString FindMp3sAddress();

// The HTML manual and the topic "Contents" opens.
QString HelpFile();
void SetHelpFile(const QString& path);
QString HelpTopic();

// The manual's place beside the program: <program folder>/help/index.html.
QString DefaultHelpFile();

}  // namespace spinvert::settings
