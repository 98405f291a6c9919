#pragma once

#include "AnswerBook.h"
#include "MessageFrames.h"
#include "Options.h"
#include "Scenario.h"

#include <optional>
#include <string>
#include <vector>

namespace fleet {

// The command line's own messages: --send HEX --every MS is "heartbeat".
std::vector<scenario::Message> optionMessages(const FleetOptions &o);
// A name two messages share, if any.
std::optional<std::string> duplicateMessage(const scenario::Scenario &s);
// Writes the fleet-wide settings in force into the scenario, so that it
// prints what runs.
// Bytes as hex pairs with a blank between, as an option or a frame takes them.
std::string hexText(const std::string &bytes);
void foldSettings(scenario::Scenario &s, const FleetOptions &o, std::uint64_t count,
                  const std::string &first);
// What the options and the scenario cannot do together, if anything.
std::optional<scenario::ScenarioError> scenarioProblem(const scenario::Scenario &s,
                                                       const scenario::Devices *devices);
// The options' scenario, or the one --send and --every make.
scenario::Scenario scenarioOf(const FleetOptions &o);

// A message as the terminals send it.
struct PlanMessage
{
    std::uint16_t slot = 0; // its results, shared by the profiles that send it
    scenario::Message::On on = scenario::Message::On::Login;
    double everyMs = 0;
    double jitterMs = 0;
    std::optional<FrameMatch> received;
    std::optional<scenario::Draw> think;
    std::optional<FrameMatch> expect;
    std::optional<scenario::Tie> tie;
    double timeoutMs = 0;
    MessageFrame frame;
};

struct PlanProfile
{
    std::vector<PlanMessage> messages;
    bool answers = false; // has a message sent in answer to a received frame
    bool expects = false; // has a message that waits for an answer
    answers::AnswerRules rules; // which send each answer is credited to
};

// The scenario compiled for the terminals; read by every I/O thread.
struct Plan
{
    std::vector<std::string> messageNames; // by slot
    std::vector<scenario::Profile> profiles; // effective, for the shares
    std::vector<PlanProfile> compiled;
    std::vector<scenario::Stage> stages;
    std::optional<scenario::Churn> churn;
    FrameSplitter splitter = FrameSplitter::perRead();
    double frameGapMs = 0; // framing by an idle gap
};

Plan makePlan(const scenario::Scenario &s); // the scenario was checked when read
// A shard's part of the whole fleet's stages: each target sliced as the
// device numbers are (the first target % shards shards take one more), each
// arrival rate divided evenly.
void shareStages(std::vector<scenario::Stage> &stages, int index, int shards);

} // namespace fleet
