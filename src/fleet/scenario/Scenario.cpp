/*
 * Reads a scenario from YAML text into plain structs, and writes such structs back as YAML. The
 * readers walk the tree from the root and stop at the first problem by throwing its line, key path
 * and reason, which parseScenario turns into the caller's error. Rules that belong to the caller,
 * such as what a valid frame is, come in through optional check callbacks. The two functions at
 * the end settle which messages each kind of terminal sends and which kind a given terminal is.
 */
#include "Scenario.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <charconv>
#include <set>
#include <sstream>

namespace scenario {

namespace {

// Thrown by the readers below and caught by type in parseScenario. It has no base class, so a
// handler for std::exception would miss it. A line of 0 means that the place is not known.
struct Refused
{
    int line;
    std::string key;
    std::string reason;
};

int lineOf(const YAML::Node &node)
{
    // yaml-cpp counts lines from 0, people from 1.
    const YAML::Mark mark = node.Mark();
    return mark.is_null() ? 0 : mark.line + 1;
}

[[noreturn]] void refuse(const YAML::Node &node, const std::string &key, const std::string &why)
{
    throw Refused{lineOf(node), key, why};
}

std::string scalar(const YAML::Node &node, const std::string &key)
{
    // A key written with nothing after it holds a null, which is not a scalar, so "count:" alone
    // is refused here instead of being read as an empty text.
    if (!node.IsScalar())
        refuse(node, key, "expected a single value");
    return node.Scalar();
}

// The keys a mapping may hold; anything else is refused by name.
void onlyKeys(const YAML::Node &map, const std::string &path, std::initializer_list<const char *> keys)
{
    // The readers call this before they look up keys, so from then on they can rely on having a
    // mapping with known, unrepeated keys.
    if (!map.IsMap())
        refuse(map, path, "expected a mapping of keys to values");
    std::set<std::string> seen;
    for (const auto &item : map) {
        const std::string key = item.first.Scalar();
        // YAML would keep the first and drop the second without a word.
        if (!seen.insert(key).second)
            refuse(item.first, path.empty() ? key : path + "." + key, "given a second time");
        if (std::none_of(keys.begin(), keys.end(), [&](const char *k) { return key == k; }))
            refuse(item.first, path.empty() ? key : path + "." + key, "unknown key");
    }
}

// Builds the name an error shows: "messages[0]" and "on" give messages[0].on, while a key at the
// top level stands alone.
std::string keyPath(const std::string &path, const char *key)
{
    return path.empty() ? key : path + "." + key;
}

// Both bounds are allowed values. The parse must use up the whole text, so "10x" and " 10" are
// refused, and it does not depend on the locale. from_chars also accepts "inf" and "nan", which is
// why the value must be finite.
double number(const YAML::Node &node, const std::string &key, double low, double high)
{
    const std::string text = scalar(node, key);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < low || value > high) {
        std::ostringstream why;
        why << "expected a number from " << low << " to " << high << ", got \"" << text << "\"";
        refuse(node, key, why.str());
    }
    return value;
}

// Parsing into an unsigned type refuses "-1" for its sign, "2.5" because the parse stops at the
// point, and a value past 64 bits as out of range. There is no upper bound besides that.
std::uint64_t whole(const YAML::Node &node, const std::string &key, std::uint64_t low)
{
    const std::string text = scalar(node, key);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low)
        refuse(node, key,
               "expected a whole number from " + std::to_string(low) + ", got \"" + text + "\"");
    return value;
}

// The result is in milliseconds whatever the unit. bareUnitMs says what a number without a unit
// counts in: "30" is 30 ms when it is 1 and 30 s when it is 1000.
double duration(const YAML::Node &node, const std::string &key, double bareUnitMs)
{
    const auto ms = parseDuration(scalar(node, key), bareUnitMs);
    if (!ms)
        refuse(node, key, "expected a duration such as 500ms, 30s, 2m or 1h, got \"" +
                              node.Scalar() + "\"");
    return *ms;
}

double percent(const YAML::Node &node, const std::string &key)
{
    std::string text = scalar(node, key);
    // The sign is optional, so "5%" and "5" mean the same. A lone "%" leaves an empty text, which
    // fails to parse.
    if (!text.empty() && text.back() == '%')
        text.pop_back();
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Past 100% a minute is a lifetime under a minute: short soaks and tests.
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0 && value <= 1e6))
        refuse(node, key, "expected a share from 0% to 1000000%, got \"" + node.Scalar() + "\"");
    return value;
}

// 20ms, {fixed: 20ms}, {uniform: [10ms, 50ms]} or {exponential: 30ms} (the mean).
Draw draw(const YAML::Node &node, const std::string &key)
{
    if (node.IsScalar())
        return {Draw::Kind::Fixed, duration(node, key, 1), 0};
    onlyKeys(node, key, {"fixed", "uniform", "exponential"});
    // With the known keys checked above, exactly one entry means that the first item is the whole
    // choice.
    if (node.size() != 1)
        refuse(node, key, "expected one of fixed, uniform or exponential");
    const auto item = *node.begin();
    const std::string kind = item.first.Scalar();
    const std::string sub = key + "." + kind;
    if (kind == "fixed")
        return {Draw::Kind::Fixed, duration(item.second, sub, 1), 0};
    if (kind == "exponential")
        return {Draw::Kind::Exponential, duration(item.second, sub, 1), 0};
    // Only uniform is left at this point. In the Draw, ms holds the lower bound and maxMs the
    // upper, while for the other two kinds ms is the fixed value or the mean. Equal bounds are
    // accepted.
    if (!item.second.IsSequence() || item.second.size() != 2)
        refuse(item.second, sub, "expected [LOW, HIGH]");
    Draw d{Draw::Kind::Uniform, duration(item.second[0], sub, 1), duration(item.second[1], sub, 1)};
    if (d.maxMs < d.ms)
        refuse(item.second, sub, "HIGH is below LOW");
    return d;
}

Match match(const YAML::Node &node, const std::string &key, const Checks &checks)
{
    onlyKeys(node, key, {"hex", "hex_any", "text", "regex"});
    if (node.size() != 1)
        refuse(node, key, "expected one of hex, hex_any, text or regex");
    const auto item = *node.begin();
    Match m{item.first.Scalar(), scalar(item.second, key + "." + item.first.Scalar())};
    // The pattern is kept as text here; whether it makes sense for its kind is decided by the
    // callback, if there is one. The error then points at the pattern, not at the mapping around
    // it.
    if (checks.match) {
        if (const auto why = checks.match(m))
            refuse(item.second, key + "." + m.kind, *why);
    }
    return m;
}

Tie tie(const YAML::Node &node, const std::string &path)
{
    onlyKeys(node, path, {"sent_at", "answer_at", "size"});
    // A missing key has no node to take a line from, so the error gives the mapping's line and the
    // path of the key that is absent.
    for (const char *key : {"sent_at", "answer_at", "size"})
        if (!node[key])
            refuse(node, keyPath(path, key), "a tie names sent_at, answer_at and size");
    Tie t;
    t.sentAt = static_cast<std::uint32_t>(number(node["sent_at"], keyPath(path, "sent_at"), 0, 65535));
    t.answerAt =
        static_cast<std::uint32_t>(number(node["answer_at"], keyPath(path, "answer_at"), 0, 65535));
    // At most 8 bytes, since a tie is held and compared as one 64-bit value.
    t.size = static_cast<std::uint32_t>(number(node["size"], keyPath(path, "size"), 1, 8));
    return t;
}

Framing framing(const YAML::Node &node, const Checks &checks)
{
    Framing f;
    // The short form takes the default Framing as it is, and the framing callback is not asked.
    if (node.IsScalar()) {
        if (node.Scalar() != "read")
            refuse(node, "framing", "expected read, or one of header_length, delimiter, size or gap");
        return f;
    }
    onlyKeys(node, "framing", {"header_length", "delimiter", "size", "gap", "max"});
    int kinds = 0;
    // Counts the ways of framing given; "max" is left out because it goes with any of them. Both
    // {max: 100} and {size: 8, gap: 5ms} are refused, with counts of 0 and 2.
    for (const char *k : {"header_length", "delimiter", "size", "gap"})
        kinds += node[k] ? 1 : 0;
    if (kinds != 1)
        refuse(node, "framing", "expected one of header_length, delimiter, size or gap");
    if (node["max"])
        f.limit = static_cast<std::uint64_t>(number(node["max"], "framing.max", 1, 1 << 20));
    if (node["header_length"]) {
        f.kind = "header_length";
        f.text = scalar(node["header_length"], "framing.header_length");
    } else if (node["delimiter"]) {
        f.kind = "delimiter";
        f.text = scalar(node["delimiter"], "framing.delimiter");
    } else if (node["size"]) {
        f.kind = "size";
        f.size = static_cast<std::uint64_t>(number(node["size"], "framing.size", 1, 1 << 20));
    } else {
        f.kind = "gap";
        f.gapMs = duration(node["gap"], "framing.gap", 1);
        if (f.gapMs < 1 || f.gapMs > 60000)
            refuse(node["gap"], "framing.gap", "expected 1ms to 1m");
    }
    if (checks.framing) {
        // The kind is spelled like its key, so it also finds the node that the error should point
        // at.
        if (const auto why = checks.framing(f))
            refuse(node[f.kind], "framing." + f.kind, *why);
    }
    return f;
}

Message message(const YAML::Node &node, const std::string &path, const Checks &checks)
{
    onlyKeys(node, path,
             {"name", "frame", "on", "every", "jitter", "answer", "think", "expect"});
    Message m;
    // Kept in the message because the check for repeated names runs after all messages are read,
    // when the node is no longer at hand.
    m.line = lineOf(node);
    if (!node["name"])
        refuse(node, keyPath(path, "name"), "every message needs a name");
    m.name = scalar(node["name"], keyPath(path, "name"));
    // The empty name needs its own test, since all_of holds for an empty range. The cast is needed
    // because isalnum is undefined for negative char values.
    if (m.name.empty() || !std::all_of(m.name.begin(), m.name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        }))
        refuse(node["name"], keyPath(path, "name"),
               "a name is letters, digits, _ and -, got \"" + m.name + "\"");
    if (!node["frame"])
        refuse(node, keyPath(path, "frame"), "every message needs a frame");
    m.frame = scalar(node["frame"], keyPath(path, "frame"));
    if (checks.frame) {
        if (const auto why = checks.frame(m.frame))
            refuse(node["frame"], keyPath(path, "frame"), *why);
    }
    // Exactly one trigger must be given. The branches below depend on it: they test for "on" and
    // "every" and take "answer" as what is left.
    const int triggers = (node["on"] ? 1 : 0) + (node["every"] ? 1 : 0) + (node["answer"] ? 1 : 0);
    if (triggers != 1)
        refuse(node, path, "a message is sent on: login, every: PERIOD or answer: MATCH, one of them");
    if (node["on"]) {
        if (scalar(node["on"], keyPath(path, "on")) != "login")
            refuse(node["on"], keyPath(path, "on"), "expected login");
        m.on = Message::On::Login;
    } else if (node["every"]) {
        m.on = Message::On::Every;
        m.everyMs = duration(node["every"], keyPath(path, "every"), 1);
        if (m.everyMs < 1)
            refuse(node["every"], keyPath(path, "every"), "must be at least 1ms");
    } else {
        m.on = Message::On::Received;
        m.received = match(node["answer"], keyPath(path, "answer"), checks);
    }
    // Read after the trigger, since it is checked against the trigger kind and the period. A
    // jitter equal to the period is refused: every 5s allows 4999ms but not 5s.
    if (node["jitter"]) {
        if (m.on != Message::On::Every)
            refuse(node["jitter"], keyPath(path, "jitter"), "only with every");
        m.jitterMs = duration(node["jitter"], keyPath(path, "jitter"), 1);
        if (m.jitterMs >= m.everyMs)
            refuse(node["jitter"], keyPath(path, "jitter"), "must be below the period");
    }
    if (node["think"])
        m.think = draw(node["think"], keyPath(path, "think"));
    if (node["expect"]) {
        // The match reader cannot be used on this mapping, because it would refuse "within" and
        // "tie" as unknown keys. The match is therefore picked out by hand, with the same callback
        // applied to it.
        const YAML::Node e = node["expect"];
        const std::string ep = keyPath(path, "expect");
        onlyKeys(e, ep, {"hex", "hex_any", "text", "regex", "within", "tie"});
        if (!e["within"])
            refuse(e, keyPath(ep, "within"), "an expected answer needs a timeout: within: 2s");
        m.timeoutMs = duration(e["within"], keyPath(ep, "within"), 1);
        if (m.timeoutMs < 1)
            refuse(e["within"], keyPath(ep, "within"), "must be at least 1ms");
        // Gathers what is left without "within" and "tie", to make sure it is a single match:
        // {text: OK, within: 2s} leaves one entry, {within: 2s} leaves none and is refused.
        YAML::Node kinds(YAML::NodeType::Map);
        for (const auto &item : e)
            if (item.first.Scalar() != "within" && item.first.Scalar() != "tie")
                kinds[item.first.Scalar()] = item.second;
        if (kinds.size() != 1)
            refuse(e, ep, "expected one of hex, hex_any, text or regex, and within");
        if (e["tie"])
            m.tie = tie(e["tie"], keyPath(ep, "tie"));
        // The count above leaves one entry that passes this test, so the expected answer is set
        // once.
        for (const auto &item : e)
            if (item.first.Scalar() != "within" && item.first.Scalar() != "tie") {
                Match got{item.first.Scalar(), scalar(item.second, keyPath(ep, item.first.Scalar().c_str()))};
                if (checks.match) {
                    if (const auto why = checks.match(got))
                        refuse(item.second, keyPath(ep, got.kind.c_str()), *why);
                }
                m.expect = got;
            }
    }
    return m;
}

std::vector<Message> messages(const YAML::Node &node, const std::string &path,
                              const Checks &checks)
{
    if (!node.IsSequence())
        refuse(node, path, "expected a list of messages");
    std::vector<Message> out;
    // Entries are numbered from 0 in error paths, so the third message is messages[2]. An empty
    // list is accepted.
    for (std::size_t i = 0; i < node.size(); ++i)
        out.push_back(message(node[i], path + "[" + std::to_string(i) + "]", checks));
    return out;
}

Stage stage(const YAML::Node &node, const std::string &path)
{
    onlyKeys(node, path, {"duration", "target", "arrival_rate"});
    Stage s;
    s.line = lineOf(node);
    if (!node["duration"])
        refuse(node, keyPath(path, "duration"), "every stage needs a duration");
    // A bare number is in seconds here, and the result is stored in seconds: "90" becomes 90000 ms
    // and then 90, and "2m" becomes 120.
    s.seconds = duration(node["duration"], keyPath(path, "duration"), 1000) / 1000;
    if (node["target"] && node["arrival_rate"])
        refuse(node, path, "a stage has a target or an arrival_rate, not both");
    // A target of 0 is valid.
    if (node["target"])
        s.target = whole(node["target"], keyPath(path, "target"), 0);
    else if (node["arrival_rate"])
        s.arrivalRate = number(node["arrival_rate"], keyPath(path, "arrival_rate"), 0, 1e7);
    else
        refuse(node, path, "a stage needs a target or an arrival_rate");
    return s;
}

Churn churn(const YAML::Node &node, const std::string &path)
{
    onlyKeys(node, path, {"per_minute", "leave", "back_after"});
    Churn c;
    if (!node["per_minute"])
        refuse(node, keyPath(path, "per_minute"), "churn needs a share per minute");
    c.percentPerMinute = percent(node["per_minute"], keyPath(path, "per_minute"));
    if (const YAML::Node leave = node["leave"]) {
        const std::string lp = keyPath(path, "leave");
        // Once "leave" is given, its weights replace the defaults completely, so a way that is not
        // named gets no share: {close: 3, reset: 1} means three closes to one reset and no
        // vanishing. Without "leave" the defaults stand.
        c.close = c.reset = c.vanish = 0;
        if (leave.IsScalar()) {
            const std::string how = leave.Scalar();
            if (how == "close")
                c.close = 1;
            else if (how == "reset")
                c.reset = 1;
            else if (how == "vanish")
                c.vanish = 1;
            else
                refuse(leave, lp, "expected close, reset or vanish, got \"" + how + "\"");
        } else {
            onlyKeys(leave, lp, {"close", "reset", "vanish"});
            if (leave["close"])
                c.close = number(leave["close"], keyPath(lp, "close"), 0, 1e9);
            if (leave["reset"])
                c.reset = number(leave["reset"], keyPath(lp, "reset"), 0, 1e9);
            if (leave["vanish"])
                c.vanish = number(leave["vanish"], keyPath(lp, "vanish"), 0, 1e9);
            // The weights form the range from which a way of leaving is drawn, so at least one
            // must be above zero. They need not add up to 1 or 100.
            if (c.close + c.reset + c.vanish <= 0)
                refuse(leave, lp, "the weights add up to nothing");
        }
    }
    if (node["back_after"])
        c.backAfter = draw(node["back_after"], keyPath(path, "back_after"));
    return c;
}

// Deeper than any file of ours needs: refused before anything reads it.
void checkDepth(const YAML::Node &node, int depth)
{
    // Tested on entry, before going into any children, so the recursion ends one level past the
    // limit at the latest. The root counts as level 0, and a mapping's keys are not followed.
    if (depth > kMaxScenarioDepth)
        refuse(node, "", "nested deeper than " + std::to_string(kMaxScenarioDepth) + " levels");
    if (node.IsMap())
        for (const auto &item : node)
            checkDepth(item.second, depth + 1);
    else if (node.IsSequence())
        for (const auto &item : node)
            checkDepth(item, depth + 1);
}

void parseInto(const YAML::Node &root, Scenario &s, const Checks &checks)
{
    // Text that is blank or holds only comments loads as null. It is caught first because the key
    // check would complain about a missing mapping instead.
    if (root.IsNull())
        throw Refused{1, "", "the file is empty: a scenario needs at least one key"};
    checkDepth(root, 0);
    onlyKeys(root, "",
             {"count", "first", "rate", "duration", "reply", "quiet_gap", "framing", "stages",
              "messages", "churn", "profiles"});
    if (root["count"])
        s.count = whole(root["count"], "count", 1);
    // Kept as text, so that leading zeros survive. The digits are tested one by one, which also
    // refuses signs and spaces.
    if (root["first"]) {
        const std::string first = scalar(root["first"], "first");
        if (first.empty() || first.size() > 11 ||
            !std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; }))
            refuse(root["first"], "first", "a device number is up to 11 digits, got \"" + first + "\"");
        s.first = first;
    }
    if (root["rate"])
        s.rate = number(root["rate"], "rate", 0, 1e9);
    if (root["duration"])
        s.duration = duration(root["duration"], "duration", 1000) / 1000;
    if (root["reply"]) {
        const std::string reply = scalar(root["reply"], "reply");
        if (reply != "ok" && reply != "fail" && reply != "none")
            refuse(root["reply"], "reply", "expected ok, fail or none, got \"" + reply + "\"");
        s.reply = reply;
    }
    if (root["quiet_gap"]) {
        const double ms = duration(root["quiet_gap"], "quiet_gap", 1);
        // The bounds are tested before the conversion to int, so the value fits; a fraction of a
        // millisecond is cut off.
        if (ms < 1 || ms > 3600000)
            refuse(root["quiet_gap"], "quiet_gap", "expected 1ms to 1h");
        s.quietGapMs = static_cast<int>(ms);
    }
    if (root["framing"])
        s.framing = framing(root["framing"], checks);
    if (const YAML::Node stages = root["stages"]) {
        if (!stages.IsSequence())
            refuse(stages, "stages", "expected a list of stages");
        for (std::size_t i = 0; i < stages.size(); ++i)
            s.stages.push_back(stage(stages[i], "stages[" + std::to_string(i) + "]"));
    }
    if (root["messages"])
        s.messages = messages(root["messages"], "messages", checks);
    if (root["churn"])
        s.churn = churn(root["churn"], "churn");
    if (const YAML::Node profiles = root["profiles"]) {
        if (!profiles.IsSequence())
            refuse(profiles, "profiles", "expected a list of profiles");
        if (profiles.size() > 255)
            refuse(profiles, "profiles", "at most 255 profiles");
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            const std::string path = "profiles[" + std::to_string(i) + "]";
            const YAML::Node p = profiles[i];
            onlyKeys(p, path, {"name", "weight", "messages"});
            Profile profile;
            if (!p["name"])
                refuse(p, keyPath(path, "name"), "every profile needs a name");
            profile.name = scalar(p["name"], keyPath(path, "name"));
            if (p["weight"])
                profile.weight = number(p["weight"], keyPath(path, "weight"), 0, 1e9);
            if (p["messages"])
                profile.messages = messages(p["messages"], keyPath(path, "messages"), checks);
            s.profiles.push_back(std::move(profile));
        }
        // profileOf divides by this sum, so profiles that all weigh nothing are refused. An empty
        // list is let through and means the same as having no profiles.
        double total = 0;
        for (const Profile &p : s.profiles)
            total += p.weight;
        if (!s.profiles.empty() && total <= 0)
            refuse(profiles, "profiles", "the weights add up to nothing");
    }
    // A message's results are kept by name, so one name is one message.
    std::set<std::string> names;
    // One set of names serves the shared messages and those of all profiles, so two profiles
    // cannot each have a message called "ping". The node is gone by now, hence the line stored in
    // the message.
    auto unique = [&](const Message &m, const std::string &path) {
        if (!names.insert(m.name).second)
            throw Refused{m.line, path, "a second message named \"" + m.name + "\""};
    };
    for (const Message &m : s.messages)
        unique(m, "messages");
    std::set<std::string> profileNames;
    for (std::size_t i = 0; i < s.profiles.size(); ++i) {
        if (!profileNames.insert(s.profiles[i].name).second)
            refuse(root["profiles"][i], "profiles[" + std::to_string(i) + "].name",
                   "a second profile named \"" + s.profiles[i].name + "\"");
        for (const Message &m : s.profiles[i].messages)
            unique(m, "profiles[" + std::to_string(i) + "].messages");
    }
}

// The writing counterpart of the reader with the same name; the arguments tell them apart. The
// stream's default format drops trailing zeros, so 2.0 gives 2.
std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// Each kind is written in a form that the draw reader takes back; a fixed value uses the short
// form, without a mapping.
void emitDraw(YAML::Emitter &e, const Draw &d)
{
    switch (d.kind) {
    case Draw::Kind::Fixed:
        e << durationText(d.ms);
        break;
    case Draw::Kind::Uniform:
        e << YAML::Flow << YAML::BeginMap << YAML::Key << "uniform" << YAML::Value << YAML::Flow
          << YAML::BeginSeq << durationText(d.ms) << durationText(d.maxMs) << YAML::EndSeq
          << YAML::EndMap;
        break;
    case Draw::Kind::Exponential:
        e << YAML::Flow << YAML::BeginMap << YAML::Key << "exponential" << YAML::Value
          << durationText(d.ms) << YAML::EndMap;
        break;
    }
}

void emitMessages(YAML::Emitter &e, const std::vector<Message> &messages)
{
    e << YAML::BeginSeq;
    for (const Message &m : messages) {
        e << YAML::BeginMap;
        e << YAML::Key << "name" << YAML::Value << m.name;
        // Quoted, so that characters with a meaning in YAML, such as a colon or a hash sign, stay
        // part of the frame.
        e << YAML::Key << "frame" << YAML::Value << YAML::DoubleQuoted << m.frame;
        switch (m.on) {
        case Message::On::Login:
            e << YAML::Key << "on" << YAML::Value << "login";
            break;
        case Message::On::Every:
            e << YAML::Key << "every" << YAML::Value << durationText(m.everyMs);
            if (m.jitterMs > 0)
                e << YAML::Key << "jitter" << YAML::Value << durationText(m.jitterMs);
            break;
        case Message::On::Received:
            e << YAML::Key << "answer" << YAML::Value << YAML::Flow << YAML::BeginMap
              << YAML::Key << m.received.kind << YAML::Value << YAML::DoubleQuoted
              << m.received.pattern << YAML::EndMap;
            break;
        }
        if (m.think) {
            e << YAML::Key << "think" << YAML::Value;
            emitDraw(e, *m.think);
        }
        // The timeout is written along with every expected answer, because the reader refuses one
        // without it. The tie goes inside the same mapping.
        if (m.expect) {
            e << YAML::Key << "expect" << YAML::Value << YAML::Flow << YAML::BeginMap << YAML::Key
              << m.expect->kind << YAML::Value << YAML::DoubleQuoted << m.expect->pattern
              << YAML::Key << "within" << YAML::Value << durationText(m.timeoutMs);
            if (m.tie)
                e << YAML::Key << "tie" << YAML::Value << YAML::Flow << YAML::BeginMap << YAML::Key
                  << "sent_at" << YAML::Value << m.tie->sentAt << YAML::Key << "answer_at"
                  << YAML::Value << m.tie->answerAt << YAML::Key << "size" << YAML::Value
                  << m.tie->size << YAML::EndMap;
            e << YAML::EndMap;
        }
        e << YAML::EndMap;
    }
    e << YAML::EndSeq;
}

} // namespace

std::optional<double> parseDuration(const std::string &text, double bareUnitMs)
{
    struct Unit
    {
        const char *suffix;
        double ms;
    };
    // The order matters: "ms" is tried before "s" and "m", and the first suffix that fits ends the
    // search. So "500ms" gives 500 with scale 1.
    static constexpr Unit units[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}};
    std::string digits = text;
    double scale = bareUnitMs;
    for (const Unit &u : units) {
        const std::string suffix = u.suffix;
        // The text must be longer than the suffix, so a bare "s" is not stripped to nothing; it
        // stays whole and fails as a number.
        if (text.size() > suffix.size() && text.ends_with(suffix) &&
            !(suffix == "s" && text.ends_with("ms"))) {
            digits = text.substr(0, text.size() - suffix.size());
            scale = u.ms;
            break;
        }
    }
    double value = 0;
    // What is left must be a number and nothing else: "1.5h" gives 1.5 * 3600000 = 5400000 ms,
    // while "1 s" fails on the space before the unit.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        !std::isfinite(value) || value < 0)
        return std::nullopt;
    const double ms = value * scale;
    // The limit is 366 days, or 8784 hours: "8784h" is accepted and "8785h" is not.
    if (ms > 366.0 * 24 * 3600 * 1000) // a year: past it the run's clock arithmetic breaks
        return std::nullopt;
    return ms;
}

// Whole seconds are written in seconds and the rest in milliseconds: 90000 gives 90s, 1500 gives
// 1500ms and 0 gives 0ms. A unit is always present, so the text reads back the same whatever a
// bare number would mean there.
std::string durationText(double ms)
{
    if (ms >= 1000 && std::fmod(ms, 1000) == 0)
        return number(ms / 1000) + "s";
    return number(ms) + "ms";
}

bool parseScenario(const std::string &text, Scenario &out, ScenarioError &error,
                   const Checks &checks)
{
    // Filled in place of the caller's scenario, which stays as it was when the text is refused.
    Scenario s;
    // Tested before the YAML library sees the text, so an oversized file costs no parsing.
    if (text.size() > kMaxScenarioBytes) {
        error = {1, "", "larger than 1 MiB (" + std::to_string(kMaxScenarioBytes) +
                            " bytes), the most a scenario file may have"};
        return false;
    }
    try {
        parseInto(YAML::Load(text), s, checks);
    } catch (const Refused &r) {
        error = {r.line, r.key, r.reason};
        return false;
    } catch (const YAML::DeepRecursion &e) {
        error = {e.mark.is_null() ? 0 : e.mark.line + 1, "",
                 "nested deeper than " + std::to_string(kMaxScenarioDepth) + " levels"};
        return false;
    } catch (const YAML::Exception &e) {
        error = {e.mark.is_null() ? 0 : e.mark.line + 1, "", e.msg};
        return false;
    }
    out = std::move(s);
    return true;
}

// Writes only what is set, under the keys that the reader accepts, so that the output can be
// loaded as a scenario again.
std::string scenarioYaml(const Scenario &s)
{
    YAML::Emitter e;
    e << YAML::BeginMap;
    if (s.count)
        e << YAML::Key << "count" << YAML::Value << *s.count;
    if (s.first)
        e << YAML::Key << "first" << YAML::Value << YAML::DoubleQuoted << *s.first;
    if (s.rate)
        e << YAML::Key << "rate" << YAML::Value << number(*s.rate);
    // Stored in seconds, while durationText takes milliseconds; the same holds for the stages
    // below.
    if (s.duration)
        e << YAML::Key << "duration" << YAML::Value << durationText(*s.duration * 1000);
    if (s.reply)
        e << YAML::Key << "reply" << YAML::Value << *s.reply;
    if (s.quietGapMs)
        e << YAML::Key << "quiet_gap" << YAML::Value << durationText(*s.quietGapMs);
    if (s.framing) {
        const Framing &f = *s.framing;
        e << YAML::Key << "framing" << YAML::Value;
        if (f.kind == "read") {
            e << "read";
        } else {
            e << YAML::Flow << YAML::BeginMap << YAML::Key << f.kind << YAML::Value;
            if (f.kind == "size")
                e << f.size;
            else if (f.kind == "gap")
                e << durationText(f.gapMs);
            else
                e << YAML::DoubleQuoted << f.text;
            e << YAML::Key << "max" << YAML::Value << f.limit << YAML::EndMap;
        }
    }
    if (!s.stages.empty()) {
        e << YAML::Key << "stages" << YAML::Value << YAML::BeginSeq;
        for (const Stage &st : s.stages) {
            e << YAML::Flow << YAML::BeginMap << YAML::Key << "duration" << YAML::Value
              << durationText(st.seconds * 1000);
            if (st.target)
                e << YAML::Key << "target" << YAML::Value << *st.target;
            if (st.arrivalRate)
                e << YAML::Key << "arrival_rate" << YAML::Value << number(*st.arrivalRate);
            e << YAML::EndMap;
        }
        e << YAML::EndSeq;
    }
    if (!s.messages.empty()) {
        e << YAML::Key << "messages" << YAML::Value;
        emitMessages(e, s.messages);
    }
    if (s.churn) {
        const Churn &c = *s.churn;
        e << YAML::Key << "churn" << YAML::Value << YAML::BeginMap;
        e << YAML::Key << "per_minute" << YAML::Value << number(c.percentPerMinute) + "%";
        // All three weights are written, zeros included, which matches the reader's rule that a
        // given "leave" replaces all the defaults.
        e << YAML::Key << "leave" << YAML::Value << YAML::Flow << YAML::BeginMap << YAML::Key
          << "close" << YAML::Value << number(c.close) << YAML::Key << "reset" << YAML::Value
          << number(c.reset) << YAML::Key << "vanish" << YAML::Value << number(c.vanish)
          << YAML::EndMap;
        e << YAML::Key << "back_after" << YAML::Value;
        emitDraw(e, c.backAfter);
        e << YAML::EndMap;
    }
    if (!s.profiles.empty()) {
        e << YAML::Key << "profiles" << YAML::Value << YAML::BeginSeq;
        for (const Profile &p : s.profiles) {
            e << YAML::BeginMap << YAML::Key << "name" << YAML::Value << p.name << YAML::Key
              << "weight" << YAML::Value << number(p.weight);
            if (!p.messages.empty()) {
                e << YAML::Key << "messages" << YAML::Value;
                emitMessages(e, p.messages);
            }
            e << YAML::EndMap;
        }
        e << YAML::EndSeq;
    }
    e << YAML::EndMap;
    return std::string(e.c_str()) + "\n";
}

std::vector<Profile> effectiveProfiles(const Scenario &s)
{
    // Without profiles, all terminals are of one nameless kind that sends the shared messages, so
    // callers need no special case.
    if (s.profiles.empty())
        return {Profile{"", 1, s.messages}};
    std::vector<Profile> out = s.profiles;
    // The shared messages go in front of a profile's own, so they have the same indexes in each
    // profile.
    for (Profile &p : out)
        p.messages.insert(p.messages.begin(), s.messages.begin(), s.messages.end());
    return out;
}

// Picks the profile of terminal k from its number and the weights alone, so the same terminal gets
// the same kind each time, with no state to keep.
std::size_t profileOf(const std::vector<Profile> &profiles, std::uint64_t k)
{
    if (profiles.size() <= 1)
        return 0;
    // The golden ratio's multiples fill [0, 1) evenly in any prefix, so every
    // stretch of terminals holds each kind close to its share.
    constexpr double kGolden = 0.6180339887498949;
    // The fractional part places the terminal in [0, 1). With weights 1 and 3 the first profile
    // owns the part below 0.25: k = 0 gives 0 and falls in it, k = 1 gives 0.618 and k = 3 gives
    // 0.854, both in the second, and k = 2 gives 0.236, in the first again.
    const double x = std::fmod(static_cast<double>(k) * kGolden, 1.0);
    double total = 0;
    for (const Profile &p : profiles)
        total += p.weight;
    double upTo = 0;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        upTo += profiles[i].weight / total;
        if (x < upTo && profiles[i].weight > 0)
            return i;
    }
    // Rounding can leave the running sum a little below 1, with x beyond it. The last profile that
    // has any weight then takes the terminal, so one with weight 0 is not picked by accident.
    for (std::size_t i = profiles.size(); i-- > 0;)
        if (profiles[i].weight > 0)
            return i;
    return 0;
}

} // namespace scenario
