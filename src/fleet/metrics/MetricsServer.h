#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

// A small HTTP/1.1 server for Prometheus' scrapes: GET (or HEAD) /metrics
// answers with what `render` returns, on the caller's event loop, one request
// per connection. Anything else gets a plain error status; a client that does
// not finish its request and take the answer within the timeout is closed.
// Idle or slow clients cannot lock a scrape out: when every connection is
// taken, a new one closes the oldest that has not sent its request yet.
class MetricsServer
{
public:
    static constexpr int kMaxConnections = 128;
    static constexpr std::size_t kMaxRequest = 8192;
    static constexpr int kFiles = kMaxConnections + 1; // open files it may hold

    MetricsServer(asio::io_context &io, std::function<std::string()> render,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~MetricsServer();
    MetricsServer(const MetricsServer &) = delete;
    MetricsServer &operator=(const MetricsServer &) = delete;

    // Binds and starts to accept; the endpoint bound (port 0 takes a free
    // one), or nullopt and the reason.
    std::optional<asio::ip::tcp::endpoint> listen(const asio::ip::tcp::endpoint &at,
                                                  std::string *error);
    // Accepts no more and ends the connections under way; `render` is not
    // called after it.
    void close();

private:
    class Session;
    void accept();
    std::size_t openSessions();
    void makeRoom();

    std::function<std::string()> render_;
    std::chrono::milliseconds timeout_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retry_; // after a failed accept, as when out of files
    std::vector<std::weak_ptr<Session>> sessions_; // oldest first
    std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};

} // namespace fleet
