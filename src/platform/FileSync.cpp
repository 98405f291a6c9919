/*
 * Commits an open file's written data through its descriptor; bytes in QFile's own buffer need
 * flush() first.
 */
#include "FileSync.h"

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace FileSync {

bool toDisk(QFile &file)
{
    const int handle = file.handle();
    if (handle < 0)
        return false;
#if defined(Q_OS_WIN)
    return ::_commit(handle) == 0;
#else
    return ::fdatasync(handle) == 0;
#endif
}

} // namespace FileSync
