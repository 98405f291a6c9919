#pragma once

#include <QFile>
#include <QString>
#include <memory>

// A file of the user's own for what no longer fits in memory, in the given
// folder, open for reading and writing, gone when it is closed.
//
// On Windows no other program may open it while it is open, and the system
// deletes it when its handle closes, also when the program crashes. On Linux
// it is readable by its owner only and removed when it is closed; a program
// that crashes leaves it in the temporary folder until that is cleaned.
namespace SpillFile {

// The open file, or nothing with the reason.
std::unique_ptr<QFile> open(const QString &folder, QString *reason);

} // namespace SpillFile
