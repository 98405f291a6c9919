#include "Plan.h"

#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace fleet {

namespace {

// The shared messages come first, then those of each profile in order; makePlan numbers its slots
// in this order. The pointers lead into `s` and hold only while its message and profile lists stay
// unchanged.
std::vector<const scenario::Message *> everyMessage(const scenario::Scenario &s)
{
    std::vector<const scenario::Message *> out;
    for (const auto &m : s.messages)
        out.push_back(&m);
    for (const auto &p : s.profiles)
        for (const auto &m : p.messages)
            out.push_back(&m);
    return out;
}

} // namespace

std::string hexText(const std::string &bytes)
{
    std::string out;
    // Room for a blank, two digits and the closing zero.
    char byte[4];
    for (const char c : bytes) {
        // The inner cast keeps a byte of 80 or more from turning negative and printing as eight
        // digits.
        std::snprintf(byte, sizeof byte, "%s%02X", out.empty() ? "" : " ",
                      static_cast<unsigned>(static_cast<unsigned char>(c)));
        out += byte;
    }
    return out;
}

std::vector<scenario::Message> optionMessages(const FleetOptions &o)
{
    if (o.send.empty())
        return {};
    scenario::Message m;
    m.name = "heartbeat";
    m.frame = hexText(o.send);
    m.on = scenario::Message::On::Every;
    m.everyMs = o.everyMs;
    return {m};
}

// Looks across the shared messages and those of the profiles, and returns the first name that
// comes up a second time.
std::optional<std::string> duplicateMessage(const scenario::Scenario &s)
{
    std::set<std::string> names;
    for (const auto *m : everyMessage(s))
        if (!names.insert(m->name).second)
            return m->name;
    return std::nullopt;
}

void foldSettings(scenario::Scenario &s, const FleetOptions &o, std::uint64_t count,
                  const std::string &first)
{
    s.count = count;
    // With a devices file the numbers are the file's, so no first number is kept. Otherwise
    // `first` must be digits, because stoull throws on other text.
    if (o.devices || first.empty())
        s.first.reset();
    else
        s.first = deviceNumber(std::stoull(first));
    s.rate = o.rate;
    if (o.duration)
        s.duration = *o.duration;
    else
        s.duration.reset();
    s.reply = o.reply == Reply::Ok ? "ok" : o.reply == Reply::Fail ? "fail" : "none";
    s.quietGapMs = o.quietGapMs;
}

// Returns the first problem found. It needs s.count filled in, or the stage targets go unchecked,
// so foldSettings runs before it.
std::optional<scenario::ScenarioError> scenarioProblem(const scenario::Scenario &s,
                                                       const scenario::Devices *devices)
{
    // A value a frame asks for comes from the devices file, or the frame
    // would go out without it.
    for (const auto *m : everyMessage(s)) {
        const auto frame = MessageFrame::compile(m->frame, nullptr);
        if (!frame)
            continue; // checked as the file was read
        for (const std::string &name : frame->variables()) {
            if (!devices)
                return scenario::ScenarioError{m->line, "frame",
                                               "message \"" + m->name + "\" uses {var:" + name +
                                                   "}: give the values with --devices FILE.csv"};
            if (std::find(devices->columns.begin(), devices->columns.end(), name) ==
                devices->columns.end())
                return scenario::ScenarioError{
                    m->line, "frame",
                    "message \"" + m->name + "\" uses {var:" + name +
                        "}, which is not a column of the devices file"};
        }
    }
    if (s.count) {
        for (std::size_t i = 0; i < s.stages.size(); ++i)
            if (s.stages[i].target && *s.stages[i].target > *s.count)
                return scenario::ScenarioError{
                    s.stages[i].line, "stages[" + std::to_string(i) + "].target",
                    std::to_string(*s.stages[i].target) + " is more than the " +
                        std::to_string(*s.count) + " terminals of the whole fleet"};
    }
    const auto messages = everyMessage(s);
    // Index 1000 is the 1001st message, the first one too many, so the error points at its line.
    if (messages.size() > 1000)
        return scenario::ScenarioError{messages[1000]->line, "messages",
                                       "more than 1000 messages"};
    return std::nullopt;
}

// Options without a scenario get one that holds just the heartbeat, or no message when nothing is
// sent.
scenario::Scenario scenarioOf(const FleetOptions &o)
{
    if (o.scenario)
        return *o.scenario;
    scenario::Scenario s;
    s.messages = optionMessages(o);
    return s;
}

Plan makePlan(const scenario::Scenario &s)
{
    Plan plan;
    std::map<std::string, std::uint16_t> slotOf;
    for (const auto *m : everyMessage(s)) {
        if (slotOf.emplace(m->name, static_cast<std::uint16_t>(plan.messageNames.size())).second)
            plan.messageNames.push_back(m->name);
    }
    plan.profiles = scenario::effectiveProfiles(s);
    for (const auto &profile : plan.profiles) {
        PlanProfile compiled;
        for (const auto &m : profile.messages) {
            PlanMessage pm;
            pm.slot = slotOf.at(m.name);
            pm.on = m.on;
            pm.everyMs = m.everyMs;
            pm.jitterMs = m.jitterMs;
            if (m.on == scenario::Message::On::Received) {
                pm.received = FrameMatch::compile(m.received, nullptr, &s.center);
                compiled.answers = true;
            }
            pm.think = m.think;
            if (m.expect) {
                pm.expect = FrameMatch::compile(*m.expect, nullptr, &s.center);
                compiled.expects = true;
                pm.tie = m.tie;
            }
            pm.timeoutMs = m.timeoutMs;
            pm.frame = *MessageFrame::compile(m.frame, nullptr);
            compiled.messages.push_back(std::move(pm));
        }
        compiled.rules = answers::AnswerRules::make(profile.messages, s.center,
                                                    !s.framing || s.framing->kind == "read");
        plan.compiled.push_back(std::move(compiled));
    }
    plan.stages = s.stages;
    plan.churn = s.churn;
    if (s.framing) {
        plan.splitter = *compileFraming(*s.framing, nullptr);
        plan.frameGapMs = s.framing->gapMs;
    }
    return plan;
}

// Changes the stages in place, so it must run once on a given list. A target of 10 over 4 shards
// becomes 3, 3, 2 and 2, which still adds up to 10; a target of 2 leaves the last two shards with
// 0.
void shareStages(std::vector<scenario::Stage> &stages, int index, int shards)
{
    for (scenario::Stage &st : stages) {
        if (st.target)
            st.target = shardSlice(0, *st.target, index, shards).second;
        if (st.arrivalRate)
            *st.arrivalRate /= shards;
    }
}

} // namespace fleet
