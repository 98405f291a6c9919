#include "ResidentMemory.h"

#if defined(Q_OS_WIN)
#include <windows.h>
// Its kernel32 form (Windows 7 on): no psapi library to link.
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif
#include <psapi.h>
#elif defined(Q_OS_LINUX)
#include <QFile>
#include <unistd.h>
#endif

namespace ResidentMemory {

qint64 bytes()
{
#if defined(Q_OS_WIN)
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return qint64(counters.WorkingSetSize);
#elif defined(Q_OS_LINUX)
    // statm counts pages: its second field is the resident ones.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    const long page = sysconf(_SC_PAGESIZE);
    if (fields.size() < 2 || page <= 0)
        return 0;
    return fields[1].toLongLong() * page;
#else
    return 0;
#endif
}

} // namespace ResidentMemory
