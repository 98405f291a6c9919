#pragma once

#include <stdexcept>

// Failures of the TCP client, raised as exceptions like the rest of the
// platform's failures; the handlers catch them themselves.
class TcpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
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
