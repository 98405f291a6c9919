#include "LoadCenter.h"

#include <asio.hpp>

#include <chrono>
#include <future>
#include <thread>

#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;
// Four header bytes and the 11 digits of the device number.
constexpr std::size_t kLoginSize = 15;

struct Conn
{
    explicit Conn(asio::io_context &io) : socket(io) {}
    tcp::socket socket;
    CenterConnection info;
    std::string login;       // the first 15 bytes, while they come
    std::uint32_t last4 = 0; // rolling window for the frame scans
    // Bytes the socket has not taken yet. While there are some, new ones must queue behind them to
    // keep their order.
    std::string backlog;
    bool awaiting = false; // a message went out and its reply has not come
    Clock::time_point sentAt;
};

} // namespace

struct LoadCenter::Impl
{
    explicit Impl(LoadCenterConfig c) : config(std::move(c)) {}

    LoadCenterConfig config;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::endpoint bound;
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    asio::steady_timer ticker{io};
    asio::steady_timer acceptRetry{io};
    std::string message;
    int everyMs = 0;
    int slices = 1;          // the period's slices; connection k goes out in slice k % slices
    std::uint64_t slice = 0; // the next one
    CenterStats stats;
    bool reading = true;
    std::vector<Conn *> unread; // readable while reading was stopped
    struct Rule
    {
        std::string when, with;
        std::vector<LoadCenter::Echo> echoes;
    };
    std::vector<Rule> rules;
    std::thread thread;

    // Posts f to the io thread and blocks until it has run, handing back its result or exception.
    // Called on the io thread itself it would deadlock, waiting for a handler that cannot start.
    template <typename F> auto call(F f) -> decltype(f())
    {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    void listen()
    {
        // On the first call bound has no port yet and the configured one is used. Later calls take
        // the port bound then, even if the system had picked it.
        tcp::endpoint at(asio::ip::make_address(config.address),
                         bound.port() ? bound.port() : config.port);
        acceptor.open(at.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        // Has to be set before bind(), which is where the port is claimed.
        if (config.reusePort) {
            int on = 1;
            ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        }
        acceptor.bind(at);
        acceptor.listen(65535);
        bound = acceptor.local_endpoint();
        accept();
    }

    // Keeps one accept pending by calling itself after each connection. Closing the acceptor ends
    // the chain, and listen() starts a new one.
    void accept()
    {
        acceptor.async_accept([this](const asio::error_code &ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open())
                return;
            if (ec) { // out of files for a moment: try again shortly
                acceptRetry.expires_after(std::chrono::milliseconds(10));
                acceptRetry.async_wait([this](const asio::error_code &e) {
                    if (!e && acceptor.is_open())
                        accept();
                });
                return;
            }
            auto conn = std::make_unique<Conn>(io);
            conn->socket = std::move(socket);
            // The read loop and the writes count on would_block; a blocking socket would hold up
            // every other connection.
            conn->socket.non_blocking(true);
            conn->socket.set_option(tcp::no_delay(true));
            ++stats.connections;
            ++stats.open;
            Conn *c = conn.get();
            conns.push_back(std::move(conn));
            armRead(c);
            accept();
        });
    }

    // Waits for readability instead of starting a read, so that data can be left in the kernel
    // while reading is stopped. Each wait fires once, so the handler arms the next after draining
    // the socket.
    void armRead(Conn *c)
    {
        c->socket.async_wait(tcp::socket::wait_read, [this, c](const asio::error_code &ec) {
            if (ec == asio::error::operation_aborted || !c->info.open)
                return;
            // Not armed again here: the connection rests in unread until readAgain() picks it up.
            if (!reading) {
                unread.push_back(c);
                return;
            }
            for (;;) {
                asio::error_code e;
                const std::size_t n = c->socket.read_some(asio::buffer(buffer), e);
                take(c, buffer.data(), n);
                if (n > 0 && !rules.empty())
                    answerRules(c, std::string(buffer.data(), n));
                if (e == asio::error::would_block)
                    break;
                if (e) {
                    ++(e == asio::error::eof ? stats.endsSeen : stats.resetsSeen);
                    closed(c);
                    return;
                }
            }
            armRead(c);
        });
    }

    void answerRules(Conn *c, const std::string &chunk)
    {
        for (std::size_t r = 0; r < rules.size() && c->info.open; ++r) {
            // Every time it occurs: frames sent close together may come in one read.
            for (auto at = chunk.find(rules[r].when); at != std::string::npos;
                 at = chunk.find(rules[r].when, at + rules[r].when.size())) {
                ++stats.ruleHits[r];
                if (rules[r].with.empty() || !c->info.open)
                    continue;
                std::string with = rules[r].with;
                for (const LoadCenter::Echo &e : rules[r].echoes)
                    if (at + e.from + e.size <= chunk.size() && e.to + e.size <= with.size())
                        with.replace(e.to, e.size, chunk, at + e.from, e.size);
                write(c, with);
            }
        }
    }

    bool inRange(const std::string &device) const
    {
        for (char ch : device)
            if (ch < '0' || ch > '9')
                return false;
        if (config.count == 0)
            return true;
        // Cannot throw or overflow, with 11 digits and nothing else. Comparing the difference
        // avoids computing first + count: with first 12345600000 and count 2000, the last number
        // accepted is 12345601999.
        const std::uint64_t n = std::stoull(device);
        return n >= config.first && n - config.first < config.count;
    }

    // Takes in one read of any size. The login so far and the last four bytes are kept in the
    // connection, so frames split between reads are still found.
    void take(Conn *c, const char *data, std::size_t n)
    {
        auto &info = c->info;
        stats.bytesIn += n;
        info.bytesIn += n;
        if (info.head.size() < config.keepBytes)
            info.head.append(data, std::min(n, config.keepBytes - info.head.size()));
        for (std::size_t k = 0; k < n; ++k) {
            const auto b = static_cast<unsigned char>(data[k]);
            if (c->login.size() < kLoginSize) {
                c->login.push_back(static_cast<char>(b));
                // Judged once, when the 15th byte arrives. FF 0D 09 01 and then "12345600007"
                // gives that number as the device. A connection that ends earlier counts as
                // neither a good nor a bad login.
                if (c->login.size() == kLoginSize) {
                    info.device = c->login.substr(4);
                    info.loginOk =
                        c->login.compare(0, 4, "\xFF\x0D\x09\x01", 4) == 0 && inRange(info.device);
                    if (info.loginOk) {
                        ++stats.loggedIn;
                        stats.peakLoggedIn = std::max(stats.peakLoggedIn, stats.loggedIn);
                    } else {
                        ++stats.badLogins;
                    }
                }
            }
            c->last4 = (c->last4 << 8) | b;
            // The count goes up only when the header matches, and the first match is the expected
            // login, not an extra one.
            if (c->last4 == 0xFF0D0901u && ++info.logins > 1)
                ++stats.extraLogins;
            // After the bytes 00 7E 01 01, last4 is 0x007E0101 and the low three bytes are
            // 0x7E0101, an ok reply.
            const std::uint32_t last3 = c->last4 & 0xFFFFFFu;
            if (last3 == 0x7E0101u || last3 == 0x7E0102u) {
                ++(last3 == 0x7E0101u ? info.okReplies : info.failReplies);
                ++stats.replies;
                // Only the first reply after a message gives a latency; further ones are just
                // counted.
                if (c->awaiting) {
                    c->awaiting = false;
                    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        Clock::now() - c->sentAt);
                    stats.replyLatency.record(static_cast<std::uint64_t>(us.count()));
                }
            }
        }
    }

    // Every close goes through here, and the check of open keeps the counters from going down
    // twice. loginOk stays set, so connections() still reports how the login went.
    void closed(Conn *c)
    {
        if (!c->info.open)
            return;
        c->info.open = false;
        --stats.open;
        if (c->info.loginOk)
            --stats.loggedIn;
        if (c->awaiting)
            c->awaiting = false;
        asio::error_code ignored;
        c->socket.close(ignored);
    }

    // Tries the socket at once and queues the rest: if it takes 600 of 1000 bytes, 400 go to the
    // backlog. On would_block n is 0 and the whole message is queued.
    void write(Conn *c, const std::string &bytes)
    {
        if (!c->backlog.empty()) {
            c->backlog += bytes;
            return;
        }
        asio::error_code ec;
        const std::size_t n = c->socket.write_some(asio::buffer(bytes), ec);
        if (ec && ec != asio::error::would_block) {
            closed(c);
            return;
        }
        stats.bytesSent += n;
        if (n < bytes.size()) {
            c->backlog = bytes.substr(n);
            flushLater(c);
        }
    }

    // Waits for room, writes what fits and arms itself again until the backlog is empty. bytesSent
    // grows only by what the socket took.
    void flushLater(Conn *c)
    {
        c->socket.async_wait(tcp::socket::wait_write, [this, c](const asio::error_code &ec) {
            if (ec || !c->info.open || c->backlog.empty())
                return;
            asio::error_code e;
            const std::size_t n = c->socket.write_some(asio::buffer(c->backlog), e);
            if (e && e != asio::error::would_block) {
                closed(c);
                return;
            }
            stats.bytesSent += n;
            c->backlog.erase(0, n);
            if (!c->backlog.empty())
                flushLater(c);
        });
    }

    // Sends to every slices-th connection. With 100 slices, slice 203 starts at connection 3 and
    // goes on with 103, 203 and so on.
    void sendToAll(const std::string &bytes, int slices = 1, std::uint64_t slice = 0)
    {
        for (std::size_t k = slice % static_cast<std::uint64_t>(slices); k < conns.size();
             k += static_cast<std::size_t>(slices)) {
            auto &c = conns[k];
            if (!c->info.open || !c->info.loginOk)
                continue;
            if (c->awaiting)
                ++stats.unanswered; // the previous one was never answered
            // Set before write(), which may close the connection and clear it again.
            c->awaiting = true;
            c->sentAt = Clock::now();
            ++stats.messagesSent;
            write(c.get(), bytes);
        }
    }

    void tick()
    {
        if (everyMs <= 0)
            return;
        sendToAll(message, slices, slice++);
        // Counted from the last expiry, not from now, so the time spent sending does not make the
        // period drift.
        ticker.expires_at(ticker.expiry() + std::chrono::milliseconds(everyMs / slices));
        ticker.async_wait([this](const asio::error_code &ec) {
            if (!ec)
                tick();
        });
    }
};

LoadCenter::LoadCenter(LoadCenterConfig config) : impl_(std::make_unique<Impl>(std::move(config)))
{
    // Done before the thread starts, so a failing bind throws to the caller and the port is known
    // on return.
    impl_->listen();
    impl_->thread = std::thread([this] {
        // Keeps run() going when nothing is pending; if it returned, call() would wait forever.
        auto guard = asio::make_work_guard(impl_->io);
        impl_->io.run();
    });
}

LoadCenter::~LoadCenter()
{
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t LoadCenter::port() const
{
    return impl_->bound.port();
}

std::vector<CenterConnection> LoadCenter::connections()
{
    return impl_->call([this] {
        std::vector<CenterConnection> out;
        for (auto &c : impl_->conns)
            out.push_back(c->info);
        return out;
    });
}

CenterStats LoadCenter::stats()
{
    // Adds the messages still waiting for a reply to the copy only, so asking twice does not count
    // them twice.
    return impl_->call([this] {
        CenterStats s = impl_->stats;
        for (auto &c : impl_->conns)
            s.unanswered += c->awaiting ? 1 : 0;
        return s;
    });
}

void LoadCenter::sendToAll(const std::string &bytes)
{
    impl_->call([this, bytes] { impl_->sendToAll(bytes); });
}

void LoadCenter::broadcast(std::size_t bytes, int everyMs, bool spread)
{
    broadcastBytes(std::string(bytes, 'x'), everyMs, spread);
}

void LoadCenter::broadcastBytes(const std::string &message, int everyMs, bool spread)
{
    impl_->call([this, message, everyMs, spread] {
        // A period of 1000 ms gives 100 slices of 10 ms; one under 10 ms gives a single slice.
        impl_->slices = spread ? std::max(1, everyMs / 10) : 1;
        impl_->slice = 0;
        impl_->message = message;
        impl_->everyMs = message.empty() ? 0 : everyMs;
        // Ends the wait of an earlier broadcast. The expiry is then set to now, as tick() counts
        // the next one from it.
        impl_->ticker.cancel();
        impl_->ticker.expires_after(std::chrono::milliseconds(0));
        impl_->tick();
    });
}

void LoadCenter::closeAll()
{
    impl_->call([this] {
        for (auto &c : impl_->conns)
            impl_->closed(c.get());
    });
}

void LoadCenter::resetAll()
{
    impl_->call([this] {
        for (auto &c : impl_->conns) {
            if (!c->info.open)
                continue;
            asio::error_code ignored;
            // A linger time of zero makes close() send a reset instead of an orderly end, so it
            // must come before closed().
            c->socket.set_option(asio::socket_base::linger(true, 0), ignored);
            impl_->closed(c.get());
        }
    });
}

void LoadCenter::stopListening()
{
    impl_->call([this] {
        asio::error_code ignored;
        impl_->acceptor.close(ignored);
    });
}

void LoadCenter::listenAgain()
{
    impl_->call([this] { impl_->listen(); });
}

void LoadCenter::stopReading()
{
    impl_->call([this] { impl_->reading = false; });
}

std::size_t LoadCenter::answer(const std::string &when, const std::string &with,
                               std::vector<Echo> echoes)
{
    return impl_->call([this, when, with, echoes] {
        impl_->rules.push_back({when, with, echoes});
        impl_->stats.ruleHits.push_back(0);
        return impl_->rules.size() - 1;
    });
}

void LoadCenter::readAgain()
{
    impl_->call([this] {
        impl_->reading = true;
        for (Conn *c : impl_->unread)
            if (c->info.open)
                impl_->armRead(c);
        // Without this a second readAgain() would arm the same connections twice.
        impl_->unread.clear();
    });
}
