#include "StopSignals.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <csignal>

namespace fleet {

namespace {

struct Hold
{
    asio::io_context io{1}; // never run: the signals are caught, queued and never read
    asio::signal_set signals{io, SIGINT, SIGTERM};
};

} // namespace

void holdStopSignals()
{
    // Never destroyed: destroying it would restore the default action, which
    // ends the process by the signal, while static destructors still run.
    static Hold *const hold = new Hold;
    (void)hold;
}

} // namespace fleet
