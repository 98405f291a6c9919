#pragma once

#include <QtGlobal>

// The process's resident memory (its working set on Windows), in bytes; 0
// where the system does not tell.
namespace ResidentMemory {

qint64 bytes();

} // namespace ResidentMemory
