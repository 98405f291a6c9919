// The scenario written back as YAML, and what is read off a parsed scenario.
#include "Scenario.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <sstream>

namespace scenario {

namespace {

// A default stream writes up to six significant digits and drops trailing zeros, so 2.0 comes out
// as "2" and 0.25 as "0.25".
std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// Writes a value only: the caller must have put out the key and YAML::Value first. A fixed draw is
// a plain duration, a uniform one from 1000 to 3000 ms becomes {uniform: [1s, 3s]}.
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

// Writes the value for a "messages" key the caller has just put out. The scenario and its profiles
// share it, so both lists have the same form.
void emitMessages(YAML::Emitter &e, const std::vector<Message> &messages)
{
    e << YAML::BeginSeq;
    for (const Message &m : messages) {
        e << YAML::BeginMap;
        e << YAML::Key << "name" << YAML::Value << m.name;
        // Double quotes are the YAML style with escapes, so line breaks, colons and control
        // characters in a frame cannot be taken for YAML syntax.
        e << YAML::Key << "frame" << YAML::Value << YAML::DoubleQuoted << m.frame;
        switch (m.on) {
        case Message::On::Login:
            e << YAML::Key << "on" << YAML::Value << "login";
            break;
        case Message::On::Every:
            // A period of 30000 with a jitter of 500 gives "every: 30s" and "jitter: 500ms"; a
            // jitter of 0 is left out.
            e << YAML::Key << "every" << YAML::Value << durationText(m.everyMs);
            if (m.jitterMs > 0)
                e << YAML::Key << "jitter" << YAML::Value << durationText(m.jitterMs);
            break;
        case Message::On::Received:
            // The kind of match is itself the key and its pattern the value, in a map of one pair.
            e << YAML::Key << "answer" << YAML::Value << YAML::Flow << YAML::BeginMap
              << YAML::Key << m.received.kind << YAML::Value << YAML::DoubleQuoted
              << m.received.pattern << YAML::EndMap;
            break;
        }
        if (m.think) {
            e << YAML::Key << "think" << YAML::Value;
            emitDraw(e, *m.think);
        }
        // The timeout and the tie go inside the map of the expectation, so without an expectation
        // neither is written.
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

// Answers milliseconds. The suffix picks the scale and a number without one is taken in
// bareUnitMs, so "1.5m" gives 90000 and "5" gives 5 times bareUnitMs. Empty, negative or malformed
// text gives nullopt.
std::optional<double> parseDuration(const std::string &text, double bareUnitMs)
{
    struct Unit
    {
        const char *suffix;
        double ms;
    };
    static constexpr Unit units[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}};
    std::string digits = text;
    double scale = bareUnitMs;
    for (const Unit &u : units) {
        const std::string suffix = u.suffix;
        // A suffix counts only with something before it: "s" alone stays whole and fails as a
        // number below. "ms" comes first in the table, so "250ms" is cut to "250" and the loop
        // ends before "s" is tried.
        if (text.size() > suffix.size() && text.ends_with(suffix) &&
            !(suffix == "s" && text.ends_with("ms"))) {
            digits = text.substr(0, text.size() - suffix.size());
            scale = u.ms;
            break;
        }
    }
    double value = 0;
    // The number must use up all the digits: "5 s" leaves "5 ", where parsing stops at the blank,
    // and is refused. from_chars also reads "inf" and "nan", hence the isfinite test.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        !std::isfinite(value) || value < 0)
        return std::nullopt;
    // The bound is tested after scaling, so it is the same for each unit: "8784h" is exactly 366
    // days and passes, "8785h" does not.
    const double ms = value * scale;
    if (ms > 366.0 * 24 * 3600 * 1000) // a year: past it the run's clock arithmetic breaks
        return std::nullopt;
    return ms;
}

// Whole seconds are written in seconds, the rest in milliseconds: 90000 gives "90s", 1500 gives
// "1500ms", 0 gives "0ms". The unit is written each time, so reading it back does not depend on
// bareUnitMs.
std::string durationText(double ms)
{
    if (ms >= 1000 && std::fmod(ms, 1000) == 0)
        return number(ms / 1000) + "s";
    return number(ms) + "ms";
}

// Builds one map with its keys in a fixed order. Optional fields that are unset and lists that are
// empty leave no key, so the text does not turn a default into a setting.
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
    // The duration is held in seconds while durationText takes milliseconds: 90 becomes 90000 and
    // then "90s". The stages below need the same factor; quietGapMs does not.
    if (s.duration)
        e << YAML::Key << "duration" << YAML::Value << durationText(*s.duration * 1000);
    if (s.reply)
        e << YAML::Key << "reply" << YAML::Value << *s.reply;
    if (s.quietGapMs)
        e << YAML::Key << "quiet_gap" << YAML::Value << durationText(*s.quietGapMs);
    if (s.framing) {
        const Framing &f = *s.framing;
        e << YAML::Key << "framing" << YAML::Value;
        // The "read" kind has no parameter and is a bare word. The others become a map such as
        // {size: 64, max: 4096}, with the kind as the key.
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
            // YAML::Flow holds for the next group only, so it is set again for each stage. A stage
            // of 60 seconds with a target of 100 reads {duration: 60s, target: 100}.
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
    if (!s.center.empty()) {
        e << YAML::Key << "center" << YAML::Value << YAML::BeginSeq;
        for (const CenterFrame &c : s.center)
            e << YAML::Flow << YAML::BeginMap << YAML::Key << "name" << YAML::Value << c.name
              << YAML::Key << "frame" << YAML::Value << YAML::DoubleQuoted << c.frame << YAML::EndMap;
        e << YAML::EndSeq;
    }
    if (s.churn) {
        const Churn &c = *s.churn;
        e << YAML::Key << "churn" << YAML::Value << YAML::BeginMap;
        e << YAML::Key << "per_minute" << YAML::Value << number(c.percentPerMinute) + "%";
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
            // Only the profile's own messages are written here. The shared ones stand once under
            // the top-level key; a scenario whose profiles were already merged by
            // effectiveProfiles would repeat them in each profile.
            if (!p.messages.empty()) {
                e << YAML::Key << "messages" << YAML::Value;
                emitMessages(e, p.messages);
            }
            e << YAML::EndMap;
        }
        e << YAML::EndSeq;
    }
    e << YAML::EndMap;
    // The emitter owns the text behind c_str(), so it is copied into a string before the emitter
    // goes away.
    return std::string(e.c_str()) + "\n";
}

// The result has at least one profile: without any in the scenario, an unnamed one of weight 1
// takes all the messages. Otherwise each copy gets the shared messages ahead of its own, and the
// scenario stays as it was.
std::vector<Profile> effectiveProfiles(const Scenario &s)
{
    if (s.profiles.empty())
        return {Profile{"", 1, s.messages}};
    std::vector<Profile> out = s.profiles;
    for (Profile &p : out)
        p.messages.insert(p.messages.begin(), s.messages.begin(), s.messages.end());
    return out;
}

// The answer depends on k and the weights alone, so the same k gets the same profile on each call
// and no state is kept.
std::size_t profileOf(const std::vector<Profile> &profiles, std::uint64_t k)
{
    if (profiles.size() <= 1)
        return 0;
    // The golden ratio's multiples fill [0, 1) evenly in any prefix, so every
    // stretch of terminals holds each kind close to its share.
    constexpr double kGolden = 0.6180339887498949;
    // For k from 0 to 3, x is 0, 0.618, 0.236 and 0.854. With weights 3 and 1 the bounds are 0.75
    // and 1, so the first three get profile 0 and the fourth profile 1.
    const double x = std::fmod(static_cast<double>(k) * kGolden, 1.0);
    double total = 0;
    for (const Profile &p : profiles)
        total += p.weight;
    double upTo = 0;
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        // Dividing by the total lets the weights have any sum. If they are all 0 the quotient is
        // NaN, no comparison holds, and the last return answers 0.
        upTo += profiles[i].weight / total;
        if (x < upTo && profiles[i].weight > 0)
            return i;
    }
    // Rounding can leave the last bound just under 1 with x beyond it. The last profile with a
    // weight above 0 then takes k, so one of weight 0 is not chosen by accident.
    for (std::size_t i = profiles.size(); i-- > 0;)
        if (profiles[i].weight > 0)
            return i;
    return 0;
}

} // namespace scenario
