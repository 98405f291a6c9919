#pragma once

#include "Histogram.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace fleet {

// One named message's figures over a run. Each send that fell due is one of:
// answered, late, timed out, not sent, or pending when the run ended; for a
// message that expects no answer, sent minus not sent went out.
struct MessageResult
{
    std::string name;
    std::uint64_t sent = 0;     // fell due, whether it went out or not
    std::uint64_t answered = 0; // its expected answer came in time
    std::uint64_t late = 0;     // its answer came after its time-out
    std::uint64_t timedOut = 0; // no answer, or the link went first
    std::uint64_t notSent = 0;  // skipped: the center was not reading, or too much was pending
    std::uint64_t pending = 0;  // still awaiting its answer when the run ended
    // Apart from the sends: frames of its expected template with a wrong
    // checksum or length (never answers), and answers of its pattern that no
    // send awaited, duplicates or unsolicited (a pattern several messages
    // expect counts them on the first).
    std::uint64_t bad = 0;
    std::uint64_t unmatched = 0;
    bool expects = false;       // it waits for an answer (an "expect")
    Histogram latency;          // sent to answered, in microseconds
    Histogram lateLatency;      // sent to a late answer, apart
};

// In the order the scenario names them.
using MessageResults = std::vector<MessageResult>;

nlohmann::ordered_json messagesJson(const MessageResults &messages);
// False and a reason when `j` is not such a list.
bool messagesFromJson(const nlohmann::json &j, MessageResults &out, std::string *why);
// Adds `more` to `into` by name; names new to `into` go at its end.
void addMessages(MessageResults &into, const MessageResults &more);
const MessageResult *findMessage(const MessageResults &messages, const std::string &name);
// The table under the summary; nothing without messages.
void printMessages(std::ostream &out, const MessageResults &messages);

} // namespace fleet
