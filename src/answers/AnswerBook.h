#pragma once

#include "Scenario.h"

#include "frames/FrameMatcher.h"
#include "frames/FrameTemplate.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// The accounting of answers, one for the fleet and the window: which send a
// received frame answers, in time or late, and what no send awaited. The
// caller keeps the clock and the timers; each link keeps its own Awaited list.
namespace answers {

using Clock = std::chrono::steady_clock;

// A send waiting for its answer. Past its time-out it is overdue: an answer
// still counts as late, for one more time-out, then it timed out.
struct Awaited
{
    Clock::time_point sentAt;
    std::uint64_t tie = 0; // the request's bytes its answer echoes, with a tie
    std::uint16_t message = 0;
    bool overdue = false;
    std::uint32_t tag = 0; // the caller's, told back with the answer (the window: its row)
};

// What the book found in a frame or read, told to the caller's figures.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void answered(const Awaited &send, Clock::duration latency) = 0;
    virtual void late(const Awaited &send, Clock::duration latency) = 0;
    // A frame of an awaited message's template whose checksum or length is wrong.
    virtual void bad(std::uint16_t message) = 0;
    // An answer no send awaited (a duplicate, one unsolicited), by the first
    // message that expects that answer.
    virtual void unmatched(std::uint16_t message) = 0;
};

// The expectations of one set of messages (a profile), compiled once and
// shared by every link that sends them.
class AnswerRules
{
public:
    // `messages`: in the order their indexes name them; those without expect
    // await nothing. `perRead`: no framing, so a read may hold several answers.
    static AnswerRules make(const std::vector<scenario::Message> &messages,
                            const std::vector<scenario::CenterFrame> &center, bool perRead);

    bool expects(std::uint16_t message) const;
    double timeoutMs(std::uint16_t message) const;
    // The tie's bytes of what a message sent (0 without a tie, or when short).
    std::uint64_t tieOfSent(std::uint16_t message, std::string_view sent) const;

    // Credits what `bytes` (a frame, or a read without framing) holds; `now`:
    // when its last byte came.
    void credit(std::vector<Awaited> &awaited, std::string_view bytes, Clock::time_point now,
                Sink &sink) const;

    // The oldest in-time send of `message` is due at `now`: it becomes overdue
    // (its send time told), unless answered.
    static std::optional<Clock::time_point> overdue(std::vector<Awaited> &awaited, std::uint16_t message, Clock::time_point now,
                        double timeoutMs);
    // The oldest overdue send of `message` is past its late window: gone, timed out (told).
    static std::optional<Awaited> expire(std::vector<Awaited> &awaited, std::uint16_t message, Clock::time_point now,
                       double timeoutMs);

private:
    struct Kind
    {
        std::optional<FrameMatcher> matcher;
        std::optional<FrameTemplate> frame; // expect: {message: NAME}
        std::uint16_t firstMessage = 0;
    };
    struct Rule
    {
        bool expects = false;
        std::uint16_t kind = 0;
        std::optional<scenario::Tie> tie;
        double timeoutMs = 0;
    };
    struct Found
    {
        std::size_t at = 0;
        std::size_t size = 0;
        std::uint16_t kind = 0;
    };

    bool tieHolds(const Rule &rule, const Awaited &a, std::string_view bytes, std::size_t at) const;
    void creditFrame(std::vector<Awaited> &awaited, std::string_view frame, Clock::time_point now,
                     Sink &sink) const;
    void creditRead(std::vector<Awaited> &awaited, std::string_view read, Clock::time_point now,
                    Sink &sink) const;
    static void credited(Awaited &a, Clock::time_point now, Sink &sink);

    std::vector<Rule> rules_;
    std::vector<Kind> kinds_;
    bool perRead_ = true;
};

} // namespace answers
