#pragma once

#include <QtGlobal>
#include <vector>

// A loopback listener that never accepts, its queue already full: a connect
// to it neither succeeds nor fails until the connecting side gives up.
class StuckListener
{
public:
    StuckListener();
    ~StuckListener();

    quint16 port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    quint16 port_ = 0;
};
