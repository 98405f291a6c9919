/*
 * Asks the operating system, through a call chosen at compile time, how many bytes a socket still
 * has outstanding.
 */
#include "SendQueue.h"

#if defined(Q_OS_LINUX)
#include <linux/sockios.h>
#include <sys/ioctl.h>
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
    // A failed query ends here too, so 0 is a real answer and callers must test for -1 separately.
    return -1;
}

} // namespace SendQueue
