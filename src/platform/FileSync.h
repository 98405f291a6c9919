#pragma once

#include <QFile>

namespace FileSync {

// Asks the system to put what was written to the open file on the disk, so
// that a power cut keeps it; false when the system could not.
bool toDisk(QFile &file);

} // namespace FileSync
