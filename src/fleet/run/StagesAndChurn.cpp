// Terminals switched on and off by the stages, and leaving and coming back
// by churn: closed, reset, or vanished with their link held open.

#include "FleetWorker.h"

namespace fleet {

void Worker::switchOn(std::uint64_t n)
{
    if (stopping)
        return;
    for (; n > 0 && !offList.empty(); --n) {
        const std::uint32_t i = offList.back();
        offList.pop_back();
        onStack.push_back(i);
        if (!terminals[i].started) {
            terminals[i].started = true;
            add(c.started);
        }
        enqueue(i);
    }
    pump();
}

void Worker::switchOff(std::uint64_t n)
{
    if (stopping)
        return;
    for (; n > 0 && !onStack.empty(); --n) {
        const std::uint32_t i = onStack.back();
        onStack.pop_back();
        stopOne(i);
        offList.push_back(i);
    }
}

void Worker::stopOne(std::uint32_t i)
{
    Terminal &t = terminals[i];
    asio::error_code ignored;
    switch (t.state) {
    case State::LoggedIn:
        forgetAwaited(t);
        sub(c.loggedIn);
        fleet.loggedInNow.fetch_sub(1, kRelaxed);
        t.socket.shutdown(Socket::shutdown_send, ignored);
        close(t);
        break;
    case State::Queued:
        sub(c.connecting); // the queue passes it over
        break;
    case State::Connecting:
        sub(c.connecting);
        close(t);
        break;
    case State::Waiting:
        sub(c.waiting);
        break;
    case State::Vanished:
        t.socket.set_option(asio::socket_base::linger(true, 0), ignored);
        close(t);
        [[fallthrough]];
    case State::Away:
        sub(c.away);
        t.left = false;
        break;
    case State::Idle:
    case State::Off:
        break;
    }
    newLink(t); // its timers and handlers are stale now
    t.state = State::Off;
    t.dropped = false; // started again, it is a new start, not a reconnect
}

void Worker::leave(std::uint32_t i, Clock::time_point now)
{
    Terminal &t = terminals[i];
    const scenario::Churn &churn = *fleet.plan.churn;
    forgetAwaited(t);
    sub(c.loggedIn);
    fleet.loggedInNow.fetch_sub(1, kRelaxed);
    const double pick =
        std::uniform_real_distribution<double>(0, churn.close + churn.reset + churn.vanish)(rng);
    asio::error_code ignored;
    if (pick < churn.close) {
        t.socket.shutdown(Socket::shutdown_send, ignored);
        close(t);
        add(c.leftClosed);
        t.state = State::Away;
    } else if (pick < churn.close + churn.reset) {
        t.socket.set_option(asio::socket_base::linger(true, 0), ignored);
        close(t);
        add(c.leftReset);
        t.state = State::Away;
    } else {
        // Power lost: nothing more goes out, nothing is read, and the socket
        // stays open, so the center hears no close.
        if (t.backlog)
            sub(c.unsent, t.backlog->size());
        t.backlog.reset();
        newLink(t);
        add(c.vanished);
        t.state = State::Vanished;
    }
    t.left = true;
    add(c.away);
    due(now + draw(churn.backAfter), i, Due::Back);
}

void Worker::back(std::uint32_t i)
{
    Terminal &t = terminals[i];
    if (t.state == State::Vanished) {
        // The old link stays open and silent while the terminal logs in
        // anew, as the center meets it after a power loss; it is held until
        // the run ends or the terminal vanishes again.
        dropGhost(t);
        asio::error_code ec;
        const auto protocol = t.socket.local_endpoint(ec).protocol();
        const auto handle = t.socket.release(ec);
        if (!ec)
            t.ghost = std::make_unique<Socket>(io.get_executor(), protocol, handle);
        newLink(t);
    }
    sub(c.away);
    enqueue(i);
    pump();
}

void Worker::dropGhost(Terminal &t)
{
    if (!t.ghost)
        return;
    asio::error_code ignored;
    t.ghost->set_option(asio::socket_base::linger(true, 0), ignored);
    t.ghost->close(ignored);
    t.ghost.reset();
}

} // namespace fleet
