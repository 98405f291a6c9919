/*
 * Opens a listening socket with the smallest backlog and uses up its queue with connections of its
 * own that are never accepted. The aliases and helpers at the top cover the differences between
 * Winsock and POSIX. Listener and fillers stay open until destruction, since closing them would
 * undo the blockage.
 */
#include "StuckListener.h"

#include <QThread>
#include <stdexcept>

#if defined(Q_OS_WIN)
#include <winsock2.h>
using Socket = SOCKET;
using Length = int;
namespace {
void closeSocket(qintptr s) { ::closesocket(static_cast<SOCKET>(s)); }
void setNonBlocking(Socket s)
{
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}
} // namespace
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
using Length = socklen_t;
namespace {
void closeSocket(qintptr s) { ::close(static_cast<int>(s)); }
void setNonBlocking(Socket s) { ::fcntl(s, F_SETFL, O_NONBLOCK); }
} // namespace
#endif

StuckListener::StuckListener()
{
    const Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    listener_ = static_cast<qintptr>(listener);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the real port
    // back here for the fillers to use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Length length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("stuck listener: cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    // Fill the accept queue; later connection attempts get no answer at all.
    for (int i = 0; i < 3; ++i) {
        const Socket filler = ::socket(AF_INET, SOCK_STREAM, 0);
        // Without this, a connect that finds the queue full would block the constructor.
        setNonBlocking(filler);
        ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        fillers_.push_back(static_cast<qintptr>(filler));
    }
    // Leaves the fillers' handshakes time to take their places before a test connects.
    QThread::msleep(50);
}

StuckListener::~StuckListener()
{
    for (const qintptr filler : fillers_)
        closeSocket(filler);
    closeSocket(listener_);
}
