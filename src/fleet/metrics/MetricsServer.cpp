/*
 * Serves one text page over HTTP with asynchronous calls on the io_context it is given. listen()
 * opens the port and starts accept(), which re-arms itself and hands each socket to a Session;
 * that reads up to the blank line ending the head, picks a reply, writes it and closes. Pending
 * handlers keep a Session alive, while the server holds weak pointers in order of arrival, to
 * count connections and end them. Handlers can run after the server is gone, so they share the
 * closed_ flag and test it before they use the server.
 */
#include "MetricsServer.h"

#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace fleet {

namespace {

constexpr const char *kPath = "/metrics";

// Content-Length gives the body's size also when the body is left out, as suits a reply to HEAD.
// `extra` is spliced in between headers, so it must be whole header lines, each with its own CRLF.
std::string response(const char *status, const std::string &contentType, const std::string &body,
                     bool withBody, const char *extra = "")
{
    std::string r = std::string("HTTP/1.1 ") + status + "\r\n" + "Content-Type: " + contentType +
                    "\r\n" + "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra +
                    "Connection: close\r\n\r\n";
    if (withBody)
        r += body;
    return r;
}

std::string plain(const char *status, const std::string &body, const char *extra = "")
{
    return response(status, "text/plain; charset=utf-8", body, true, extra);
}

// The path of a request target in origin form ("/metrics?x") or absolute
// form ("http://host:port/metrics?x"; the scheme in any case).
std::string pathOf(const std::string &target)
{
    std::string rest = target.substr(0, target.find_first_of("?#"));
    const auto scheme = rest.find("://");
    if (scheme != std::string::npos && scheme > 0 && rest.find('/') > scheme) {
        std::string name = rest.substr(0, scheme);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name != "http" && name != "https")
            return {};
        const auto path = rest.find('/', scheme + 3);
        rest = path == std::string::npos ? "/" : rest.substr(path);
    }
    return rest;
}

} // namespace

// One connection with its one request. A shared_ptr must own it before start(), since the handlers
// take shared_from_this(); it is destroyed when the last of them lets go. render_ refers to the
// server's own function, so it may be called only while *closed_ is false, which onRead() checks
// before it goes on to answer().
class MetricsServer::Session : public std::enable_shared_from_this<Session>
{
public:
    Session(asio::ip::tcp::socket socket, std::function<std::string()> &render,
            std::shared_ptr<bool> closed, std::chrono::milliseconds timeout)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), render_(render),
          closed_(std::move(closed)), timeout_(timeout)
    {
    }

    void start()
    {
        // One deadline for the whole exchange, not renewed by reads, so a client that trickles its
        // bytes gains no time.
        timer_.expires_after(timeout_);
        timer_.async_wait([self = shared_from_this()](const asio::error_code &ec) {
            if (!ec)
                self->end();
        });
        read();
    }

    // Still waiting for its request: a client that may never send one.
    bool idle() const { return !answering_ && socket_.is_open(); }

    // May run more than once; a second cancel and close do no harm. Closing makes an outstanding
    // read or write complete with an error, and its handler then drops its hold on the session.
    void end()
    {
        asio::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

private:
    void read()
    {
        socket_.async_read_some(
            asio::buffer(chunk_),
            [self = shared_from_this()](const asio::error_code &ec, std::size_t got) {
                self->onRead(ec, got);
            });
    }

    void onRead(const asio::error_code &ec, std::size_t got)
    {
        if (*closed_ || ec) {
            end();
            return;
        }
        request_.append(chunk_.data(), got);
        // npos is the largest value, so min gives the earlier terminator, or npos if neither is
        // there. The whole request is searched again because a terminator may be split over two
        // reads.
        const auto headEnd = std::min(request_.find("\r\n\r\n"), request_.find("\n\n"));
        // The size is tested only while the head is unfinished, so request_ can grow to 8192 +
        // 1024 bytes.
        if (headEnd != std::string::npos)
            answer();
        else if (request_.size() > kMaxRequest)
            send(plain("431 Request Header Fields Too Large", "request too large\n"));
        else
            read();
    }

    // The request line is METHOD SP TARGET SP HTTP/1.x; only the path counts,
    // also in the absolute form "http://host:port/metrics" that a client
    // talking to a proxy sends.
    void answer()
    {
        const std::string line = request_.substr(0, request_.find_first_of("\r\n"));
        const auto sp1 = line.find(' ');
        // "GET /metrics HTTP/1.1" gives sp1 = 3 and sp2 = 12, so the target is the 8 characters
        // from position 4. A missing space leaves the version empty and a third space makes it
        // longer; both get the 400 before method and target are cut out.
        const auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        const std::string version = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
        if (version != "HTTP/1.0" && version != "HTTP/1.1") {
            send(plain("400 Bad Request", "expected an HTTP/1.x request line\n"));
            return;
        }
        const std::string method = line.substr(0, sp1);
        const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        if (pathOf(target) != kPath) {
            send(plain("404 Not Found", "the figures are at /metrics\n"));
            return;
        }
        if (method != "GET" && method != "HEAD") {
            send(plain("405 Method Not Allowed", "GET or HEAD\n", "Allow: GET, HEAD\r\n"));
            return;
        }
        // HEAD renders the text too, so that its Content-Length matches what GET would send.
        send(response("200 OK", "text/plain; version=0.0.4; charset=utf-8", render_(),
                      method == "GET"));
    }

    void send(std::string bytes)
    {
        answering_ = true;
        // async_write does not copy the bytes, so they stay in a member until its handler has run.
        reply_ = std::move(bytes);
        asio::async_write(socket_, asio::buffer(reply_),
                          [self = shared_from_this()](const asio::error_code &ec, std::size_t) {
                              if (!ec) {
                                  asio::error_code ignored;
                                  self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send,
                                                         ignored);
                              }
                              self->end();
                          });
    }

    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    std::function<std::string()> &render_;
    std::shared_ptr<bool> closed_;
    std::chrono::milliseconds timeout_;
    std::array<char, 1024> chunk_{};
    std::string request_;
    std::string reply_;
    bool answering_ = false;
};

MetricsServer::MetricsServer(asio::io_context &io, std::function<std::string()> render,
                             std::chrono::milliseconds timeout)
    : render_(std::move(render)), timeout_(timeout), acceptor_(io), retry_(io)
{
}

MetricsServer::~MetricsServer()
{
    close();
}

std::optional<asio::ip::tcp::endpoint> MetricsServer::listen(const asio::ip::tcp::endpoint &at,
                                                             std::string *error)
{
    // Each step runs only if those before it succeeded, so ec keeps the first failure. The
    // acceptor is then closed again, as a later open() on one still open would fail.
    asio::error_code ec;
    acceptor_.open(at.protocol(), ec);
#ifndef _WIN32
    // The scrapes' links we closed wait on this port for a while; a run
    // started right after this one listens on it all the same. (On Windows
    // the option would let two servers share the port, and is not needed.)
    if (!ec)
        acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec)
        acceptor_.bind(at, ec);
    if (!ec)
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    asio::ip::tcp::endpoint bound;
    if (!ec)
        bound = acceptor_.local_endpoint(ec);
    if (ec) {
        if (error)
            *error = ec.message();
        asio::error_code ignored;
        acceptor_.close(ignored);
        return std::nullopt;
    }
    accept();
    return bound;
}

void MetricsServer::accept()
{
    // `closed` is captured by value and tested first: this handler can still run after the
    // destructor, when `this` is no longer valid.
    acceptor_.async_accept([this, closed = closed_](const asio::error_code &ec,
                                                    asio::ip::tcp::socket socket) {
        if (*closed || ec == asio::error::operation_aborted)
            return;
        if (ec) { // out of files, say: try again a little later rather than spin
            retry_.expires_after(std::chrono::milliseconds(100));
            retry_.async_wait([this, closed](const asio::error_code &e) {
                if (!e && !*closed)
                    accept();
            });
            return;
        }
        if (openSessions() >= static_cast<std::size_t>(kMaxConnections))
            makeRoom();
        auto session = std::make_shared<Session>(std::move(socket), render_, closed_, timeout_);
        sessions_.push_back(session);
        session->start();
        accept();
    });
}

// Drops the sessions that are gone and counts the rest. remove_if keeps their order, which
// makeRoom() needs to find the oldest.
std::size_t MetricsServer::openSessions()
{
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [](const std::weak_ptr<Session> &s) { return s.expired(); }),
                    sessions_.end());
    return sessions_.size();
}

// The newest connection is the likeliest to be a scrape about to send its
// request; the oldest idle one has had the longest to send it. When none is
// idle, every one is being answered and the oldest is the nearest its end.
void MetricsServer::makeRoom()
{
    auto victim = std::find_if(sessions_.begin(), sessions_.end(), [](const auto &weak) {
        const auto session = weak.lock();
        return session && session->idle();
    });
    // The list is not empty here, since accept() calls this only at the connection limit.
    if (victim == sessions_.end())
        victim = sessions_.begin();
    if (const auto session = victim->lock())
        session->end();
    sessions_.erase(victim);
}

void MetricsServer::close()
{
    // Lets the destructor follow an explicit close() without doing the work twice.
    if (*closed_)
        return;
    *closed_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
    for (const auto &weak : sessions_)
        if (const auto session = weak.lock())
            session->end();
    sessions_.clear();
}

} // namespace fleet
