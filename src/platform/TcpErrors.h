#pragma once

#include <stdexcept>

// Why a connect failed, for the operator: the message itself is the system's.
enum class TcpFailure {
    Other,
    BadPort,      // not a port number, or out of 1..65535
    HostNotFound, // the name does not resolve
    Refused,      // nothing listens there
    TimedOut,     // no answer within the connect's limit
    Unreachable,  // no route to the address
};

// Failures of the TCP client, raised as exceptions like the rest of the
// platform's failures; the handlers catch them themselves.
class TcpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    TcpError(TcpFailure failure, const std::string &what)
        : std::runtime_error(what), failure_(failure)
    {
    }
    TcpFailure failure() const { return failure_; }

private:
    TcpFailure failure_ = TcpFailure::Other;
};

// The peer closed the link (or it broke); the client has already closed its
// socket and raised its disconnected signal.
class TcpClosedByPeer : public TcpError
{
public:
    TcpClosedByPeer() : TcpError("Connection closed by the peer.") {}
};

// A connect that was still waiting was ended by a disconnect made while it
// waited; whoever made that disconnect has already taken care of the link.
class TcpAborted : public TcpError
{
public:
    TcpAborted() : TcpError("Connect aborted.") {}
};
