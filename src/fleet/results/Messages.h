#pragma once

#include "Histogram.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// One named message's figures over a run.
struct MessageResult
{
    std::string name;
    std::uint64_t sent = 0;
    std::uint64_t answered = 0; // its expected answer came in time
    std::uint64_t timedOut = 0; // it did not, or the link went first
    std::uint64_t notSent = 0;  // skipped: the center was not reading
    Histogram latency;          // sent to answered, in microseconds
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
