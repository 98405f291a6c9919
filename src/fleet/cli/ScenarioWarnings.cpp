#include "ScenarioWarnings.h"

#include "MessageFrames.h"

#include <cctype>
#include <optional>

namespace fleet {

namespace {

// Answers a pattern takes, for another pattern to be tried on: its bytes
// with each wildcard as a few values. None for a regular expression, whose
// answers cannot be listed.
std::vector<std::string> samplesOf(const scenario::Match &m)
{
    if (m.kind == "text")
        return {m.pattern};
    if (m.kind != "hex" && m.kind != "hex_any")
        return {};
    std::string digits;
    for (char c : m.pattern)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits += c;
    std::vector<std::string> out;
    for (const int wildcard : {0x00, 0x01, 0x7f, 0xff}) {
        std::string bytes;
        for (std::size_t k = 0; k + 1 < digits.size(); k += 2) {
            const std::string pair = digits.substr(k, 2);
            if (pair == "??")
                bytes += static_cast<char>(wildcard);
            else if (std::isxdigit(static_cast<unsigned char>(pair[0])) &&
                     std::isxdigit(static_cast<unsigned char>(pair[1])))
                bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
            else
                return {}; // not a pattern read here: nothing said on a guess
        }
        out.push_back(bytes);
    }
    return out;
}

// Whether an answer `a` awaits could be taken for one `b` awaits.
bool takes(const scenario::Match &b, const scenario::Match &a)
{
    if (a == b)
        return true;
    const auto matcher = FrameMatch::compile(b, nullptr);
    if (!matcher)
        return false;
    for (const std::string &sample : samplesOf(a))
        if (matcher->matches(sample))
            return true;
    return false;
}

} // namespace

std::vector<std::string> scenarioWarnings(const scenario::Scenario &s)
{
    std::vector<std::string> out;
    bool expects = false;
    std::vector<std::string> said;
    for (const scenario::Profile &p : scenario::effectiveProfiles(s)) {
        const auto &ms = p.messages;
        for (std::size_t i = 0; i < ms.size(); ++i) {
            if (!ms[i].expect)
                continue;
            expects = true;
            for (std::size_t j = i + 1; j < ms.size(); ++j) {
                if (!ms[j].expect || (ms[i].tie && ms[j].tie))
                    continue;
                if (!takes(*ms[i].expect, *ms[j].expect) && !takes(*ms[j].expect, *ms[i].expect))
                    continue;
                const std::string text =
                    "messages \"" + ms[i].name + "\" and \"" + ms[j].name +
                    "\" expect answers that either may take: without a tie on each, an answer "
                    "may be credited to the wrong one (give each expect a tie)";
                bool again = false;
                for (const std::string &t : said)
                    again = again || t == text;
                if (!again) {
                    said.push_back(text);
                    out.push_back(text);
                }
            }
        }
    }
    if (expects && (!s.framing || s.framing->kind == "read"))
        out.push_back("the scenario awaits answers but has no framing: each read is taken as "
                      "it comes, so an answer split over two reads is missed (give framing: "
                      "header_length, delimiter, size or gap)");
    return out;
}

} // namespace fleet
