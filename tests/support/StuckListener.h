#pragma once

#include <QtGlobal>
#include <vector>

// A loopback listener that never accepts, its queue already full: a connect
// to it neither succeeds nor fails until the connecting side gives up.
// (Under Wine the sockets are Linux's, and so is this behaviour; Windows
// itself refuses such a connect after a while.)
class StuckListener
{
public:
    StuckListener();
    ~StuckListener();

    quint16 port() const { return port_; }

private:
    qintptr listener_ = -1;
    std::vector<qintptr> fillers_;
    quint16 port_ = 0;
};
