#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A center on loopback that answers what the terminals send as a test asks:
// late, in pieces, several answers in one write. It records every connection
// and every login. Runs its own thread.
class RecordingCenter
{
public:
    struct Answer
    {
        std::string when;   // each time these bytes come in on a connection …
        std::string with;   // … these go back,
        int delayMs = 0;    // after this long,
        int copies = 1;     // this many in one write,
        int pieces = 1;     // cut into this many writes,
        int pieceGapMs = 1; // this far apart;
        int batch = 1;      // held until this many are due, then all in one write
        // Bytes of the request echoed into the answer (a counter it ties by):
        // echoSize bytes from echoFrom after the start of `when`, put at echoTo.
        int echoFrom = 0;
        int echoSize = 0;
        int echoTo = 0;
    };
    struct Link
    {
        std::string device; // from its login
        bool open = true;
        bool reset = false; // ended by a reset rather than a close
        // When it logged in, another link of the same device was still open.
        bool olderStillOpen = false;
    };

    RecordingCenter();
    ~RecordingCenter();

    std::uint16_t port() const;
    std::size_t answer(Answer a); // the rule's index
    void writeAll(const std::string &bytes); // every logged-in link, one write each
    std::vector<Link> links();
    std::uint64_t answersSent(std::size_t rule); // copies count one each
    std::uint64_t seen(std::size_t rule);        // times its `when` came in

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
