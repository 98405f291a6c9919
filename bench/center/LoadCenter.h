#pragma once

#include "Histogram.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A fast center on loopback for the fleet's tests and benchmark. It checks
// that every connection starts with exactly one login frame carrying a device
// number of the range, counts what comes in, and can write to, close or
// reset every connection, once or every few milliseconds. Runs its own thread.
struct LoadCenterConfig
{
    std::string address = "127.0.0.1";
    std::uint16_t port = 0; // 0: any free one
    bool reusePort = false; // several processes share the port
    std::uint64_t first = 0;
    std::uint64_t count = 0;     // 0: any 11-digit device number is of the range
    std::size_t keepBytes = 256; // of each connection, for the tests to look at
};

struct CenterConnection
{
    std::string device;   // as it came in the login frame
    bool loginOk = false; // the first 15 bytes were a login of the range
    int logins = 0;       // login frames seen on this connection
    std::uint64_t bytesIn = 0;
    std::string head;              // first keepBytes bytes received
    std::uint64_t okReplies = 0;   // 7E 01 01
    std::uint64_t failReplies = 0; // 7E 01 02
    bool open = true;
};

struct CenterStats
{
    std::uint64_t connections = 0; // accepted so far
    std::uint64_t open = 0;
    std::uint64_t loggedIn = 0; // open with a good login
    std::uint64_t peakLoggedIn = 0;
    std::uint64_t badLogins = 0;   // connections whose start was not one good login
    std::uint64_t extraLogins = 0; // login frames after the first on a connection
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t messagesSent = 0;
    std::uint64_t replies = 0;
    std::uint64_t unanswered = 0; // messages without a reply (yet)
    std::uint64_t endsSeen = 0;   // connections the terminal closed in order
    std::uint64_t resetsSeen = 0; // connections the terminal reset
    std::vector<std::uint64_t> ruleHits; // per answer() rule: the frames it saw
    fleet::Histogram replyLatency;       // center's send to the reply's arrival, in microseconds
};

class LoadCenter
{
public:
    explicit LoadCenter(LoadCenterConfig config);
    ~LoadCenter();

    std::uint16_t port() const;

    std::vector<CenterConnection> connections();
    CenterStats stats();

    void sendToAll(const std::string &bytes); // every open connection with a good login
    // From now on, every connection a message every `everyMs`; 0 bytes stops.
    // With `spread`, the connections' sends are spread over the period in
    // 10 ms slices instead of all going out at once.
    void broadcast(std::size_t bytes, int everyMs, bool spread = false);
    // The same with a message of these bytes.
    void broadcastBytes(const std::string &message, int everyMs, bool spread = false);
    void closeAll();
    void resetAll();      // abortive close: the terminals see a reset
    void stopListening(); // later connects are refused
    void listenAgain();   // on the same port
    void stopReading();   // leaves what arrives unread, as a stalled center does
    void readAgain();
    // From now on, each time `when` comes in it is answered with `with`
    // (empty: only counted in stats().ruleHits), its bytes at each echo's
    // `to` replaced by the request's at `from` (from where `when` begins):
    // a counter the answer echoes. Returns the rule's index.
    struct Echo
    {
        std::size_t from = 0, to = 0, size = 1;
    };
    std::size_t answer(const std::string &when, const std::string &with,
                       std::vector<Echo> echoes = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
