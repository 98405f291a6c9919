/*
 * Queries and sets kernel-side state of a TCP socket through its native descriptor, leaving
 * ownership with the caller.
 */
#include "SendQueue.h"

#if defined(Q_OS_LINUX)
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#elif defined(Q_OS_WIN)
#include <winsock2.h>
#include <mstcpip.h>
#endif

namespace SendQueue {

qint64 unacknowledged(qintptr descriptor)
{
    if (descriptor < 0)
        return -1;
#if defined(Q_OS_LINUX)
    int queued = 0;
    if (::ioctl(static_cast<int>(descriptor), SIOCOUTQ, &queued) == 0)
        return queued;
#elif defined(Q_OS_WIN) && defined(SIO_TCP_INFO)
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD got = 0;
    if (::WSAIoctl(static_cast<SOCKET>(descriptor), SIO_TCP_INFO, &version, sizeof version, &info,
                   sizeof info, &got, nullptr, nullptr) == 0 &&
        got >= sizeof info)
        return info.BytesInFlight;
#endif
    // Also reached when the system call above fails, so callers must keep -1 apart from 0, which
    // means nothing is outstanding.
    return -1;
}

void discardOnClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    // Linger enabled with a zero timeout makes the later close abort the connection; this call
    // itself closes nothing, so it must come before the close.
    linger off{};
    off.l_onoff = 1;
    off.l_linger = 0;
#if defined(Q_OS_WIN)
    ::setsockopt(static_cast<SOCKET>(descriptor), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char *>(&off), sizeof off);
#else
    ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &off, sizeof off);
#endif
}

} // namespace SendQueue
