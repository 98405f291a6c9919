#pragma once

// Where the window's settings live: Velkor/velkor-terminal, a plain file name
// (velkor-terminal.conf, or the registry key of that name); with the marker
// portable.txt beside the program, Velkor/velkor-terminal.ini beside it, so
// the copy and its settings move together. The window keeps
// its designed title. Settings of an earlier version, kept under the window's
// old title with its two blanks, come along once, so nothing the operator set
// is lost. Call once, before anything reads a setting.
namespace SettingsPlace {

void use();

} // namespace SettingsPlace
