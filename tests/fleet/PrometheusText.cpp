#include "PrometheusText.h"

#include <map>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>


namespace {

// Carries only the reason. The constructor's loop catches it and adds the number and text of the
// line, which the helpers throwing it do not know.
struct Bad : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

bool isNameStart(char c, bool colon)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
}

bool isNameChar(char c, bool colon)
{
    // Digits may follow but not lead: "a1" is a name, "1a" is not.
    return isNameStart(c, colon) || (c >= '0' && c <= '9');
}

// A metric name ([a-zA-Z_:][a-zA-Z0-9_:]*) or a label name (no colon).
std::string readName(const std::string &line, std::size_t &at, bool colon, const char *what)
{
    // Takes the longest run of name characters and leaves `at` on the first other one. What may
    // follow is the caller's decision: for "a-b" the name is "a", and the sample parser then
    // refuses the "-".
    const std::size_t start = at;
    if (at >= line.size() || !isNameStart(line[at], colon))
        throw Bad(std::string("expected a ") + what);
    while (at < line.size() && isNameChar(line[at], colon))
        ++at;
    return line.substr(start, at - start);
}

// A float as Go's ParseFloat reads it in the format: decimal, +Inf, -Inf, NaN.
double readValue(const std::string &text)
{
    // The special values are matched by exact spelling. The character filter below then keeps
    // strtod from accepting its own extras, such as "inf", "nan" or hexadecimal numbers.
    if (text == "+Inf" || text == "Inf")
        return HUGE_VAL;
    if (text == "-Inf")
        return -HUGE_VAL;
    if (text == "NaN")
        return NAN;
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos)
        throw Bad("\"" + text + "\" is not a sample value");
    char *end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old value would look like a
    // failure.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // Comparing `end` refuses text that is a number only at its start: "1-2" passes the filter,
    // but strtod stops after the 1. errno catches overflow such as "1e999".
    if (end != text.c_str() + text.size() || errno != 0)
        throw Bad("\"" + text + "\" is not a sample value");
    return v;
}

void skipBlanks(const std::string &line, std::size_t &at)
{
    // May stop at the end of the line, so callers compare `at` with the size before they look at a
    // character.
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
}

// Cuts the suffix off: "rtt_sum" with "_sum" gives "rtt". The result is empty when the suffix is
// not there or nothing would be left before it.
std::string baseOf(const std::string &sample, const std::string &suffix)
{
    if (sample.size() > suffix.size() &&
        sample.compare(sample.size() - suffix.size(), suffix.size(), suffix) == 0)
        return sample.substr(0, sample.size() - suffix.size());
    return {};
}

} // namespace

PrometheusText::PrometheusText(const std::string &text)
{
    // With this ensured, the search for a line feed in the loop below always finds one. Empty text
    // is accepted and gives no families.
    if (!text.empty() && text.back() != '\n')
        throw std::runtime_error("the last line has no line feed");
    // Positions and not pointers, because families_ moves its elements when it grows.
    std::map<std::string, std::size_t> index; // family name -> position
    std::set<std::string> closed;             // families whose samples are over
    // Kept apart from Family::type, whose default "untyped" cannot tell a missing TYPE from one
    // that says untyped.
    std::set<std::string> typed;
    // The labels are in a sorted map, so a{x="1",y="2"} and a{y="2",x="1"} count as the same
    // sample.
    std::set<std::pair<std::string, std::map<std::string, std::string>>> seen;
    std::string current; // family of the previous sample
    std::size_t lineNo = 0;
    std::size_t start = 0;
    // Finds the family or adds it as untyped, whichever of HELP, TYPE or a sample mentions it
    // first. The reference is good only until the next family is added.
    auto familyOf = [&](const std::string &name) -> Family & {
        auto it = index.find(name);
        if (it == index.end()) {
            it = index.emplace(name, families_.size()).first;
            families_.push_back(Family{name, "untyped", "", {}});
        }
        return families_[it->second];
    };
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        try {
            if (line.find('\r') != std::string::npos)
                throw Bad("carriage return");
            std::size_t at = 0;
            skipBlanks(line, at);
            if (at == line.size())
                continue; // empty lines are ignored
            if (line[at] == '#') {
                ++at;
                skipBlanks(line, at);
                const std::size_t wordEnd = line.find_first_of(" \t", at);
                const std::string word = line.substr(at, wordEnd - at);
                if (word != "HELP" && word != "TYPE")
                    continue; // a plain comment
                // A line that ends right after the word leaves `at` at its end, and readName then
                // reports the missing name.
                at = wordEnd == std::string::npos ? line.size() : wordEnd;
                skipBlanks(line, at);
                const std::string name = readName(line, at, true, "metric name");
                // The family being read is in `current` but not yet in `closed`, so both have to
                // be asked.
                if (closed.count(name) || current == name)
                    throw Bad(word + " after the samples of " + name);
                Family &f = familyOf(name);
                if (word == "HELP") {
                    // An empty help can stand for "none yet" because an empty HELP is refused a
                    // few lines below.
                    if (!f.help.empty())
                        throw Bad("a second HELP for " + name);
                    if (at < line.size() && line[at] != ' ' && line[at] != '\t')
                        throw Bad("junk after the name");
                    skipBlanks(line, at);
                    f.help = line.substr(at);
                    if (f.help.empty())
                        throw Bad("an empty HELP");
                    for (std::size_t k = 0; k + 1 < f.help.size(); ++k)
                        if (f.help[k] == '\\' && f.help[k + 1] != '\\' && f.help[k + 1] != 'n')
                            throw Bad("bad escape in HELP");
                } else {
                    if (!typed.insert(name).second)
                        throw Bad("a second TYPE for " + name);
                    skipBlanks(line, at);
                    const std::string type = line.substr(at);
                    static const std::set<std::string> types = {"counter", "gauge", "histogram",
                                                                "summary", "untyped"};
                    if (!types.count(type))
                        throw Bad("unknown type \"" + type + "\"");
                    if (!f.samples.empty())
                        throw Bad("TYPE after a sample of " + name);
                    f.type = type;
                }
                continue;
            }

            Sample s;
            s.name = readName(line, at, true, "metric name");
            if (at < line.size() && line[at] == '{') {
                ++at;
                // Each round reads one label. The check for the closing brace comes first, so both
                // {} and a trailing comma as in {a="1",} are accepted.
                for (;;) {
                    skipBlanks(line, at);
                    if (at < line.size() && line[at] == '}') {
                        ++at;
                        break;
                    }
                    const std::string label = readName(line, at, false, "label name");
                    if (label.rfind("__", 0) == 0)
                        throw Bad("reserved label name " + label);
                    skipBlanks(line, at);
                    if (at >= line.size() || line[at] != '=')
                        throw Bad("expected = after " + label);
                    ++at;
                    skipBlanks(line, at);
                    if (at >= line.size() || line[at] != '"')
                        throw Bad("expected a quoted label value");
                    ++at;
                    std::string value;
                    // Read character by character, so that a comma, a brace or an escaped quote
                    // inside the quotes does not end the value.
                    for (;;) {
                        if (at >= line.size())
                            throw Bad("unterminated label value");
                        const char c = line[at++];
                        if (c == '"')
                            break;
                        if (c == '\\') {
                            if (at >= line.size())
                                throw Bad("unterminated escape");
                            const char e = line[at++];
                            if (e == 'n')
                                value += '\n';
                            else if (e == '\\' || e == '"')
                                value += e;
                            else
                                throw Bad("bad escape in a label value");
                        } else {
                            value += c;
                        }
                    }
                    if (!s.labels.emplace(label, value).second)
                        throw Bad("label " + label + " twice");
                    skipBlanks(line, at);
                    if (at < line.size() && line[at] == ',') {
                        ++at;
                        continue;
                    }
                    if (at < line.size() && line[at] == '}') {
                        ++at;
                        break;
                    }
                    throw Bad("expected , or } after a label");
                }
            }
            // Without a brace this also refuses any character that ended the name but cannot
            // belong to it.
            if (at >= line.size() || (line[at] != ' ' && line[at] != '\t'))
                throw Bad("expected blanks before the value");
            skipBlanks(line, at);
            const std::size_t valueEnd = line.find_first_of(" \t", at);
            s.value = readValue(line.substr(at, valueEnd - at));
            if (valueEnd != std::string::npos) {
                at = valueEnd;
                skipBlanks(line, at);
                if (at < line.size()) {
                    // Looked at for digits and minus signs only, then dropped, as Sample has no
                    // place for it.
                    const std::string stamp = line.substr(at);
                    if (stamp.find_first_not_of("-0123456789") != std::string::npos)
                        throw Bad("\"" + stamp + "\" is not a timestamp");
                }
            }

            // A suffixed sample joins the base family only if a TYPE line has already made that a
            // histogram or summary. After "TYPE rtt histogram", rtt_count belongs to rtt; a lone
            // retry_count stays a family of its own.
            std::string familyName = s.name;
            for (const char *suffix : {"_bucket", "_sum", "_count"}) {
                const std::string base = baseOf(s.name, suffix);
                auto it = index.find(base);
                if (!base.empty() && it != index.end() &&
                    (families_[it->second].type == "histogram" ||
                     (families_[it->second].type == "summary" && std::string(suffix) != "_bucket")))
                    familyName = base;
            }
            // For samples in the order a, b, a, the second line closes a and the third is refused
            // here.
            if (familyName != current && closed.count(familyName))
                throw Bad("the samples of " + familyName + " are not in one group");
            if (!current.empty() && familyName != current)
                closed.insert(current);
            current = familyName;
            Family &f = familyOf(familyName);
            if (f.type == "histogram" && s.name != familyName + "_bucket" &&
                s.name != familyName + "_sum" && s.name != familyName + "_count")
                throw Bad("histogram " + familyName + " has a sample " + s.name);
            if (f.type == "histogram" && s.name == familyName + "_bucket" && !s.labels.count("le"))
                throw Bad("a bucket without le");
            // Written as a negation so that NaN, for which every comparison is false, is refused
            // too.
            if (f.type == "counter" && !(s.value >= 0))
                throw Bad("a counter below 0");
            if (!seen.emplace(s.name, s.labels).second)
                throw Bad("sample " + s.name + " twice");
            f.samples.push_back(std::move(s));
        } catch (const Bad &bad) {
            throw std::runtime_error("line " + std::to_string(lineNo) + " \"" + line +
                                     "\": " + bad.what());
        }
    }
    for (const Family &f : families_)
        if (f.type == "histogram")
            checkHistogram(f);
}

void PrometheusText::checkHistogram(const Family &f) const
{
    // Each series of the family (its labels but "le") on its own.
    std::map<std::map<std::string, std::string>, std::vector<const Sample *>> series;
    for (const Sample &s : f.samples) {
        auto labels = s.labels;
        labels.erase("le");
        series[labels].push_back(&s);
    }
    for (const auto &[labels, samples] : series) {
        std::string which;
        for (const auto &[k, v] : labels)
            which += (which.empty() ? "{" : ",") + k + "=" + v;
        which += which.empty() ? "" : "}";
        auto fail = [&f, &which](const std::string &why) {
            throw std::runtime_error("histogram " + f.name + which + ": " + why);
        };
        double lastBound = -HUGE_VAL;
        double lastCount = 0;
        bool inf = false;
        bool haveCount = false;
        bool haveSum = false;
        double count = 0;
        for (const Sample *s : samples) {
            if (s->name == f.name + "_bucket") {
                if (!s->labels.count("le"))
                    fail("a bucket without le");
                if (inf)
                    fail("a bucket after +Inf");
                const double bound = readValue(s->labels.at("le"));
                if (!(bound > lastBound))
                    fail("le does not ascend at " + s->labels.at("le"));
                if (s->value < lastCount || s->value != std::floor(s->value))
                    fail("bucket le=" + s->labels.at("le") + " is not cumulative");
                lastBound = bound;
                lastCount = s->value;
                inf = std::isinf(bound);
            } else if (s->name == f.name + "_count") {
                haveCount = true;
                count = s->value;
            } else if (s->name == f.name + "_sum") {
                haveSum = true;
                if (!(s->value >= 0))
                    fail("a sum below 0");
            }
        }
        if (!inf)
            fail("no le=\"+Inf\" bucket");
        if (!haveCount || !haveSum)
            fail("no _count or no _sum");
        if (count != lastCount)
            fail("_count differs from the +Inf bucket");
    }
}

const PrometheusText::Family &PrometheusText::family(const std::string &name) const
{
    // The reference points into this object and must not outlive it.
    for (const Family &f : families_)
        if (f.name == name)
            return f;
    throw std::runtime_error("no family " + name);
}

double PrometheusText::value(const std::string &sample,
                             const std::map<std::string, std::string> &labels) const
{
    // Labels must match completely: asking for x without labels does not find x{a="1"}. The first
    // match is the only one, since the parser refuses duplicates.
    for (const Family &f : families_)
        for (const Sample &s : f.samples)
            if (s.name == sample && s.labels == labels)
                return s.value;
    throw std::runtime_error("no sample " + sample);
}
