#include "ReceiveQueueHandle.h"

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

void ReceiveQueueHandle::open(qintptr descriptor)
{
    close();
#if defined(Q_OS_UNIX)
    if (descriptor >= 0)
        handle_ = ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
#else
    Q_UNUSED(descriptor);
#endif
}

void ReceiveQueueHandle::close()
{
#if defined(Q_OS_UNIX)
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
#endif
    handle_ = -1;
}

QByteArray ReceiveQueueHandle::readAll()
{
    QByteArray bytes;
#if defined(Q_OS_UNIX)
    if (handle_ < 0)
        return bytes;
    char block[65536];
    for (;;) {
        const ssize_t got = ::recv(static_cast<int>(handle_), block, sizeof block, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // nothing more now, the end of the stream, or a failure
        bytes.append(block, static_cast<qsizetype>(got));
    }
#endif
    return bytes;
}
