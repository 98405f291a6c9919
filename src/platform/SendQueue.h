#pragma once

#include <QtGlobal>

namespace SendQueue {

// Bytes the system still holds for the peer of a connected socket, sent or
// not but unacknowledged; -1 where the system does not tell. Linux counts
// both; Windows counts the bytes in flight (sent, unacknowledged) from
// Windows 10 1703 on, and Wine does not tell.
qint64 unacknowledged(qintptr descriptor);

// The socket's close drops what the system still holds for the peer (a
// reset), instead of sending it on after the program gave it up.
void discardOnClose(qintptr descriptor);

} // namespace SendQueue
