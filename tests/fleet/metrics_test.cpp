#include "FleetRun.h"
#include "MessageFrames.h"
#include "MetricsServer.h"
#include "PrometheusText.h"
#include "RecordingCenter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace fleet;

using namespace fleettest;

namespace {

constexpr const char *kScrape = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";

// A socket to 127.0.0.1:port whose reads give up after 10 s; -1 when refused.
int connectTo(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

struct HttpReply
{
    std::string raw;
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Sends `request` and reads the answer until the server closes.
HttpReply ask(std::uint16_t port, const std::string &request = kScrape)
{
    HttpReply r;
    const int fd = connectTo(port);
    if (fd < 0)
        return r;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char chunk[4096];
    for (;;) {
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        r.raw.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    const auto headEnd = r.raw.find("\r\n\r\n");
    if (r.raw.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos)
        return r;
    r.status = std::stoi(r.raw.substr(9, 3));
    std::istringstream head(r.raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line); // the status line
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(": ");
        r.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    r.body = r.raw.substr(headEnd + 4);
    return r;
}

PrometheusText scrape(std::uint16_t port)
{
    HttpReply r = ask(port);
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(r.headers["Content-Length"], std::to_string(r.body.size()));
    return PrometheusText(r.body);
}

// The fleet's run() on a thread, stopped and joined however the test ends.
class FleetThread
{
public:
    explicit FleetThread(Fleet &fleet) : fleet_(fleet), thread_([this] { report_ = fleet_.run(); })
    {
    }
    ~FleetThread() { stop(); }
    Report stop()
    {
        if (thread_.joinable()) {
            fleet_.stop();
            thread_.join();
        }
        return report_;
    }

private:
    Fleet &fleet_;
    Report report_;
    std::thread thread_;
};

// A MetricsServer on an event loop of its own thread.
class ServerThread
{
public:
    explicit ServerThread(std::chrono::milliseconds timeout)
        : server_(
              io_,
              [this] {
                  ++renders;
                  return body;
              },
              timeout)
    {
        std::string why;
        const auto at = server_.listen({asio::ip::make_address("127.0.0.1"), 0}, &why);
        EXPECT_TRUE(at) << why;
        port = at ? at->port() : 0;
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ServerThread()
    {
        // Once closed, the loop runs out of work and ends by itself.
        asio::post(io_, [this] { server_.close(); });
        thread_.join();
    }
    void closeServer()
    {
        std::promise<void> done;
        asio::post(io_, [&] {
            server_.close();
            done.set_value();
        });
        done.get_future().wait();
    }

    const std::string body = "# TYPE x gauge\nx 1\n";
    std::atomic<int> renders{0};
    std::uint16_t port = 0;

private:
    asio::io_context io_;
    MetricsServer server_;
    std::thread thread_;
};

} // namespace

// The test's reader is strict: each of these breaks a rule of the format.
TEST(PrometheusTextReader, RefusesWhatTheFormatForbids)
{
    const std::string good = "# HELP a_total Things.\n# TYPE a_total counter\na_total 3\n"
                             "# TYPE h histogram\nh_bucket{le=\"0.1\"} 1\nh_bucket{le=\"+Inf\"} 2\n"
                             "h_sum 0.3\nh_count 2\n";
    const PrometheusText read(good);
    EXPECT_EQ(read.value("a_total"), 3);
    EXPECT_EQ(read.value("h_bucket", {{"le", "0.1"}}), 1);
    EXPECT_EQ(read.family("h").type, "histogram");

    const char *bad[] = {
        "a 1",                                   // no line feed at the end
        "a 1\r\n",                               // CRLF
        "1a 1\n",                                // name
        "a{b=\"1} 1\n",                          // unterminated label value
        "a{b=1} 1\n",                            // unquoted label value
        "a{b=\"\\t\"} 1\n",                      // escape
        "a{__b=\"1\"} 1\n",                      // reserved label
        "a{b=\"1\",b=\"2\"} 1\n",                // label twice
        "a one\n",                               // value
        "a 1 x\n",                               // timestamp
        "a1\n",                                  // no blank before the value
        "a 1\na 2\n",                            // sample twice
        "a 1\nb 1\na{x=\"y\"} 1\n",              // family not in one group
        "# TYPE a gauge\n# TYPE a gauge\na 1\n", // TYPE twice
        "a 1\n# TYPE a gauge\n",                 // TYPE after the samples
        "# TYPE a meter\na 1\n",                 // type
        "# TYPE a counter\na -1\n",              // counter below 0
        "# HELP a x\n# HELP a y\na 1\n",         // HELP twice
        "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n",
        "# TYPE h histogram\nh_bucket{le=\"2\"} 1\nh_bucket{le=\"1\"} 1\n"
        "h_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n",
        "# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n",    // no +Inf
        "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 1\n", // count
        "# TYPE h histogram\nh_bucket 1\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n",
        "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 1\nh_count 1\n", // no sum
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(PrometheusText{text}, std::runtime_error);
    }
}

// A scrape while terminals log in, answer and reconnect reads as Prometheus
// text with every family typed; at the end its counters and histogram counts
// are those of the report.
TEST(FleetMetrics, ScrapesDuringARunAgreeWithTheReport)
{
    constexpr std::uint64_t kTerminals = 20;
    LoadCenter center({.first = kFirst, .count = kTerminals});
    FleetOptions o = smallFleet(center.port(), kTerminals);
    o.reply = Reply::Ok;
    o.retryMs = 60000;
    Fleet fleet(o);
    std::string why;
    const auto at = fleet.serveMetrics({asio::ip::make_address("127.0.0.1"), 0}, &why);
    ASSERT_TRUE(at) << why;
    ASSERT_NE(at->port(), 0);
    FleetThread run(fleet);

    ASSERT_TRUE(waitFor([&] { return center.stats().loggedIn == kTerminals; }));
    const PrometheusText first = scrape(at->port());
    for (const auto &f : first.families()) {
        EXPECT_NE(f.type, "untyped") << f.name;
        EXPECT_FALSE(f.help.empty()) << f.name;
        EXPECT_EQ(f.type == "counter", f.name.size() > 6 && f.name.ends_with("_total")) << f.name;
    }
    EXPECT_EQ(first.value("velkor_fleet_terminals"), kTerminals);
    EXPECT_EQ(first.value("velkor_fleet_logged_in"), kTerminals);
    EXPECT_EQ(first.value("velkor_fleet_connecting"), 0);
    EXPECT_EQ(first.value("velkor_fleet_connect_seconds_count"), kTerminals);

    center.sendToAll(std::string(100, 'x'));
    ASSERT_TRUE(waitFor([&] { return center.stats().replies == kTerminals; }));
    center.closeAll();
    ASSERT_TRUE(waitFor([&] {
        const Status s = fleet.status();
        return s.reconnects == kTerminals && s.loggedIn == kTerminals &&
               center.stats().loggedIn == kTerminals;
    }));
    const PrometheusText last = scrape(at->port());
    const Report report = run.stop();

    const std::pair<const char *, std::uint64_t> counts[] = {
        {"velkor_fleet_logins_total", report.logins},
        {"velkor_fleet_failed_connects_total", report.failedConnects},
        {"velkor_fleet_drops_total", report.drops},
        {"velkor_fleet_reconnects_total", report.reconnects},
        {"velkor_fleet_received_bytes_total", report.bytesIn},
        {"velkor_fleet_sent_bytes_total", report.bytesOut},
        {"velkor_fleet_replies_total", report.repliesSent},
        {"velkor_fleet_not_sent_total", report.notSent},
        {"velkor_fleet_logged_in_once", report.loggedInOnce},
        {"velkor_fleet_peak_logged_in", report.peakLoggedIn},
        {"velkor_fleet_connect_seconds_count", report.connect.count()},
        {"velkor_fleet_first_byte_seconds_count", report.firstByte.count()},
        {"velkor_fleet_reply_seconds_count", report.reply.count()},
    };
    for (const auto &[name, count] : counts) {
        EXPECT_EQ(last.value(name), count) << name;
        EXPECT_GE(last.value(name), first.value(name)) << name;
    }
    EXPECT_EQ(report.logins, 2 * kTerminals);
    EXPECT_EQ(report.drops, kTerminals);
    EXPECT_EQ(report.bytesIn, 100 * kTerminals);
    EXPECT_EQ(report.repliesSent, kTerminals);
    EXPECT_EQ(last.value("velkor_fleet_logged_in"), kTerminals);
    // Loopback connects take well under a minute: the last bound holds them all.
    EXPECT_EQ(last.value("velkor_fleet_connect_seconds_bucket", {{"le", "60"}}),
              report.connect.count());
    EXPECT_GT(last.value("velkor_fleet_connect_seconds_sum"), 0);

    // The server ends with the run.
    EXPECT_EQ(ask(at->port()).status, 0);
}

// Only GET or HEAD of /metrics is answered with the figures; anything else
// gets its error status and no figures.
TEST(FleetMetrics, AnswersOnlyScrapes)
{
    ServerThread s(std::chrono::seconds(10));
    ASSERT_NE(s.port, 0);

    HttpReply r = ask(s.port);
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body, s.body);
    EXPECT_EQ(r.headers["Connection"], "close");

    struct Case
    {
        const char *name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"query", "GET /metrics?x=1 HTTP/1.1\r\n\r\n", 200},
        {"HTTP/1.0, bare line feeds", "GET /metrics HTTP/1.0\n\n", 200},
        {"root", "GET / HTTP/1.1\r\n\r\n", 404},
        {"other path", "GET /metricsx HTTP/1.1\r\n\r\n", 404},
        {"post", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
        {"post with a large body",
         "POST /metrics HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + std::string(1 << 20, 'b'),
         405},
        {"not HTTP", "hello\r\n\r\n", 400},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400},
        {"binary", std::string("\x16\x03\x01\x00\r\n\r\n\x00\xff", 10), 400},
        {"too long", "GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a'), 431},
    };
    for (const Case &kase : cases) {
        SCOPED_TRACE(kase.name);
        r = ask(s.port, kase.request);
        EXPECT_EQ(r.status, kase.status) << r.raw;
        EXPECT_EQ(r.headers["Content-Length"], std::to_string(r.body.size()));
        EXPECT_EQ(r.body == s.body, kase.status == 200) << r.body;
    }
    EXPECT_EQ(ask(s.port, "POST /metrics HTTP/1.1\r\n\r\n").headers["Allow"], "GET, HEAD");
    r = ask(s.port, "HEAD /metrics HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["Content-Length"], std::to_string(s.body.size()));
    EXPECT_TRUE(r.body.empty()) << r.body;

    s.closeServer();
    const int after = s.renders.load();
    EXPECT_EQ(ask(s.port).status, 0);
    EXPECT_EQ(s.renders.load(), after);
}

// A client that sends nothing is closed after the timeout.
TEST(FleetMetrics, OutlastsClientsThatSendNothing)
{
    ServerThread s(std::chrono::seconds(1));
    ASSERT_NE(s.port, 0);
    std::vector<int> silent;
    for (int k = 0; k < 8; ++k)
        silent.push_back(connectTo(s.port));
    for (const int fd : silent) {
        char c;
        EXPECT_EQ(recv(fd, &c, 1, 0), 0); // closed by the server, nothing sent
        close(fd);
    }
    EXPECT_EQ(ask(s.port).status, 200);
}

// Idle clients, far more than the server holds and with a timeout far longer
// than the test, cannot lock a scrape out: it is answered at once, and the
// room it needed was taken from the oldest idle ones, not from the newest.
TEST(FleetMetrics, AnswersAScrapeWhileManyClientsIdle)
{
    ServerThread s(std::chrono::seconds(120));
    ASSERT_NE(s.port, 0);
    constexpr int kIdle = 500;
    std::vector<int> idle;
    for (int k = 0; k < kIdle; ++k) {
        idle.push_back(connectTo(s.port));
        ASSERT_GE(idle.back(), 0) << k;
    }
    const HttpReply r = ask(s.port);
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body, s.body);

    char c;
    EXPECT_EQ(recv(idle.front(), &c, 1, 0), 0); // the oldest: closed, nothing sent
    // The newest are held still (they would have their turn to send).
    EXPECT_EQ(recv(idle.back(), &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    // Also a scrape that sends its request slowly, line by line.
    const int slow = connectTo(s.port);
    ASSERT_GE(slow, 0);
    for (const std::string part : {"GET /metrics HTTP/1.1\r\n", "Host: x\r\n", "\r\n"}) {
        settle(20);
        send(slow, part.data(), part.size(), MSG_NOSIGNAL);
    }
    std::string got;
    char chunk[1024];
    for (ssize_t n; (n = recv(slow, chunk, sizeof chunk, 0)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    close(slow);
    for (const int fd : idle)
        close(fd);
}

// The target in absolute form, as a client sends it to a proxy, names the
// same resource as its path: the scheme is http (in any case), the
// authority any host.
TEST(FleetMetrics, AnswersTheAbsoluteFormOfTheTarget)
{
    ServerThread s(std::chrono::seconds(10));
    ASSERT_NE(s.port, 0);
    const std::string port = std::to_string(s.port);
    const std::pair<std::string, int> cases[] = {
        {"GET http://host/metrics HTTP/1.1\r\nHost: host\r\n\r\n", 200},
        {"GET http://127.0.0.1:" + port + "/metrics HTTP/1.1\r\n\r\n", 200},
        {"GET HTTP://HOST/metrics?x=1 HTTP/1.1\r\n\r\n", 200},
        {"HEAD http://host/metrics HTTP/1.0\r\n\r\n", 200},
        {"GET http://host/ HTTP/1.1\r\n\r\n", 404},
        {"GET http://host HTTP/1.1\r\n\r\n", 404},
        {"GET http://host/metricsx HTTP/1.1\r\n\r\n", 404},
        {"GET http://host/other/metrics HTTP/1.1\r\n\r\n", 404},
        {"GET ftp://host/metrics HTTP/1.1\r\n\r\n", 404},
        {"GET /x/http://host/metrics HTTP/1.1\r\n\r\n", 404},
        {"POST http://host/metrics HTTP/1.1\r\n\r\n", 405},
    };
    for (const auto &[request, status] : cases) {
        SCOPED_TRACE(request);
        const HttpReply r = ask(s.port, request);
        EXPECT_EQ(r.status, status) << r.raw;
        if (status == 200 && request.starts_with("GET")) {
            EXPECT_EQ(r.body, s.body);
        }
    }
}

// The program serves /metrics with --metrics while it runs; the counters of
// the last scrape are those of its report. A port it cannot listen on, or a
// malformed address, exits 2 before anything connects.
TEST(FleetProgram, ServesMetricsWhileItRuns)
{
    LoadCenter center({.first = kFirst, .count = 10});
    const std::string centerAt = "127.0.0.1:" + std::to_string(center.port());
    const auto json =
        std::filesystem::temp_directory_path() / ("fleet-metrics-" + std::to_string(getpid()));

    // A port that was free a moment ago; the busy one is held by this listener.
    asio::io_context io;
    asio::ip::tcp::acceptor busy(io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t busyPort = busy.local_endpoint().port();
    std::uint16_t freePort = 0;
    {
        asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        freePort = probe.local_endpoint().port();
    }
    const std::vector<std::string> base = {"--center",  centerAt, "--first", "12345600000",
                                           "--count",   "10",     "--rate",  "0",
                                           "--threads", "2",      "--json",  json.string()};
    auto with = [&base](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };

    std::optional<PrometheusText> last;
    ExeResult r =
        runFleetExe(with({"--metrics", "127.0.0.1:" + std::to_string(freePort)}), {}, [&] {
            settle(20);
            const HttpReply reply = ask(freePort);
            if (reply.status != 200)
                return false;
            last.emplace(reply.body);
            return last->value("velkor_fleet_logged_in") == 10 && center.stats().loggedIn == 10;
        });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("metrics at http://127.0.0.1:" + std::to_string(freePort) + "/metrics"),
              std::string::npos)
        << r.err;
    ASSERT_TRUE(last);
    std::stringstream text;
    text << std::ifstream(json).rdbuf();
    const auto report = nlohmann::json::parse(text.str());
    EXPECT_EQ(last->value("velkor_fleet_logins_total"), report["logins"].get<double>());
    EXPECT_EQ(last->value("velkor_fleet_sent_bytes_total"), report["bytes_out"].get<double>());
    EXPECT_EQ(last->value("velkor_fleet_connect_seconds_count"),
              report["latency_us"]["connect"]["count"].get<double>());
    std::filesystem::remove(json);

    // The scrapes' closed links linger on that port for a while: a run right
    // after, on the same port, listens all the same.
    r = runFleetExe(
        with({"--metrics", "127.0.0.1:" + std::to_string(freePort), "--duration", "0.1"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::filesystem::remove(json);

    const std::uint64_t accepted = center.stats().connections;
    for (const std::string &bad :
         {"127.0.0.1:" + std::to_string(busyPort), std::string("127.0.0.1"),
          std::string("127.0.0.1:70000"), std::string("127.0.0.1:x")}) {
        SCOPED_TRACE(bad);
        r = runFleetExe(with({"--metrics", bad}));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("--metrics"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    settle(50);
    EXPECT_EQ(center.stats().connections, accepted);
}

// Everything the fleet counts is at /metrics as it runs: the frames found,
// past the limit and the bytes in none; churn by the way terminals left,
// their returns and those away; each message's sends awaiting their answer
// and its late answers' latency. The figures are the report's.
TEST(FleetMetrics, ShowFramesChurnPendingAndLateAnswers)
{
    constexpr std::uint64_t n = 6;
    RecordingCenter center;
    // Answered after 300 ms, past the 200 ms time-out: late, within the second one.
    center.answer({.when = std::string("\x7E\x01\x10", 3),
                   .with = std::string("\x7E\x01\x11", 3),
                   .delayMs = 300});
    FleetOptions o = smallFleet(center.port(), n);
    scenario::Scenario s;
    scenario::ScenarioError e;
    ASSERT_TRUE(scenario::parseScenario(R"(framing: {header_length: "7E {len:1} [...]", max: 8}
messages:
  - {name: late, frame: "7E 01 10", on: login, expect: {hex: "7E 01 11", within: 200ms}}
  - {name: waits, frame: "7E 01 20", on: login, expect: {hex: "7E 01 21", within: 1h}}
churn: {per_minute: 600%, leave: {close: 1}, back_after: 1h}
)",
                                        s, e, scenarioChecks()))
        << e.reason;
    s.churn.reset(); // first the answers; the churn comes after
    o.scenario = std::make_shared<scenario::Scenario>(s);
    Fleet fleet(o);
    std::string why;
    const auto at = fleet.serveMetrics({asio::ip::make_address("127.0.0.1"), 0}, &why);
    ASSERT_TRUE(at) << why;
    FleetThread run(fleet);
    ASSERT_TRUE(waitFor([&] { return fleet.status().late == n; }));
    // Two stray bytes, a frame past the 8-byte limit, and one that is good.
    center.writeAll(std::string("\x55\x55\x7E\x0A", 4) + std::string(10, 'x') +
                    std::string("\x7E\x01\x33", 3));
    ASSERT_TRUE(waitFor([&] {
        const PrometheusText t = scrape(at->port());
        return t.value("velkor_fleet_stray_bytes_total") == 2 * n &&
               t.value("velkor_fleet_frames_total") >= 2 * n;
    }));
    const PrometheusText t = scrape(at->port());
    EXPECT_EQ(t.value("velkor_fleet_oversized_frames_total"), n);
    EXPECT_EQ(t.value("velkor_fleet_message_late_total", {{"message", "late"}}), n);
    EXPECT_EQ(t.value("velkor_fleet_message_late_latency_seconds_count", {{"message", "late"}}), n);
    EXPECT_EQ(t.value("velkor_fleet_message_late_latency_seconds_count", {{"message", "waits"}}), 0);
    EXPECT_EQ(t.value("velkor_fleet_message_pending", {{"message", "waits"}}), n);
    EXPECT_EQ(t.value("velkor_fleet_message_pending", {{"message", "late"}}), 0);
    EXPECT_EQ(t.value("velkor_fleet_churn_left_total", {{"how", "close"}}), 0);
    const Report r = run.stop();
    EXPECT_EQ(r.strayBytes, 2 * n);
    EXPECT_EQ(r.oversizedFrames, n);
    EXPECT_EQ(r.frames, t.value("velkor_fleet_frames_total"));
    EXPECT_EQ(message(r, "waits").pending, n);
    EXPECT_EQ(message(r, "late").lateLatency.count(), n);

    // Churn: every terminal leaves, none is back within the hour.
    RecordingCenter again;
    FleetOptions c = smallFleet(again.port(), n);
    scenario::Scenario churn;
    ASSERT_TRUE(scenario::parseScenario(
        "churn: {per_minute: 60000%, leave: {close: 1, reset: 1}, back_after: 1h}\n", churn, e,
        scenarioChecks()));
    c.scenario = std::make_shared<scenario::Scenario>(churn);
    Fleet churning(c);
    const auto at2 = churning.serveMetrics({asio::ip::make_address("127.0.0.1"), 0}, &why);
    ASSERT_TRUE(at2) << why;
    FleetThread run2(churning);
    ASSERT_TRUE(waitFor([&] { return churning.status().away == n; }));
    const PrometheusText u = scrape(at2->port());
    EXPECT_EQ(u.value("velkor_fleet_churn_away"), n);
    EXPECT_EQ(u.value("velkor_fleet_churn_left_total", {{"how", "close"}}) +
                  u.value("velkor_fleet_churn_left_total", {{"how", "reset"}}),
              n);
    EXPECT_EQ(u.value("velkor_fleet_churn_left_total", {{"how", "vanish"}}), 0);
    EXPECT_EQ(u.value("velkor_fleet_churn_returned_total"), 0);
    const Report r2 = run2.stop();
    EXPECT_EQ(r2.leftClosed, u.value("velkor_fleet_churn_left_total", {{"how", "close"}}));
}
