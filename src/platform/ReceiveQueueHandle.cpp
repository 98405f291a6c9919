#include "ReceiveQueueHandle.h"

#if defined(Q_OS_WIN)
#include <algorithm>
#include <winsock2.h>
#elif defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

#if defined(Q_OS_WIN)

// A duplicate of the socket (WSADuplicateSocket into this process) keeps it
// open after Qt's closesocket, as a second descriptor does on Linux.
void ReceiveQueueHandle::open(qintptr descriptor)
{
    close();
    if (descriptor < 0)
        return;
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(static_cast<SOCKET>(descriptor), ::GetCurrentProcessId(), &info) != 0)
        return;
    const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy != INVALID_SOCKET)
        handle_ = static_cast<qintptr>(copy);
}

void ReceiveQueueHandle::close()
{
    if (handle_ >= 0)
        ::closesocket(static_cast<SOCKET>(handle_));
    handle_ = -1;
}

QByteArray ReceiveQueueHandle::readAll()
{
    QByteArray bytes;
    if (handle_ < 0)
        return bytes;
    char block[65536];
    for (;;) {
        // Only what is there: a receive on this handle must never wait.
        u_long waiting = 0;
        if (::ioctlsocket(static_cast<SOCKET>(handle_), FIONREAD, &waiting) != 0 || waiting == 0)
            break;
        const int want = static_cast<int>(std::min<u_long>(waiting, sizeof block));
        const int got = ::recv(static_cast<SOCKET>(handle_), block, want, 0);
        if (got <= 0)
            break; // the end of the stream, or a failure
        bytes.append(block, got);
    }
    return bytes;
}

#else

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

#endif

ReceiveQueueHandle::PeerEnd ReceiveQueueHandle::peerEnd() const
{
#if defined(Q_OS_LINUX)
    // A FIN leaves the socket waiting for its own close; a reset ends it at once.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (handle_ < 0 ||
        ::getsockopt(static_cast<int>(handle_), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return PeerEnd::Unknown;
    switch (info.tcpi_state) {
    case TCP_ESTABLISHED:
        return PeerEnd::Open;
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
        return PeerEnd::Closed;
    case TCP_CLOSE:
        return PeerEnd::Reset;
    default:
        return PeerEnd::Unknown;
    }
#else
    return PeerEnd::Unknown;
#endif
}
