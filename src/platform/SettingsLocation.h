#pragma once

#include <QString>

// Where a program's settings live, as far as the system decides it.
namespace SettingsLocation {

// The name of the marker file that makes a copy portable.
inline constexpr const char *kPortableMarker = "portable.txt";

// Whether the marker file is in the program's folder: an unpacked portable
// copy, which keeps its settings there.
bool isPortable(const QString &programFolder);

// Keeps the settings of this run in INI files under folder (QSettings' own
// layout: folder/organisation/application.ini): nothing goes to the
// registry or the user's configuration folder.
void keepIn(const QString &folder);

// Whether settings are kept for organisation/application in the system's
// own place (QSettings' native format), found without making them: on
// Windows merely opening a registry key for them creates it.
bool exist(const QString &organisation, const QString &application);

} // namespace SettingsLocation
