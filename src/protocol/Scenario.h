#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scenario {

// A wait drawn afresh each time: fixed, uniform between two bounds, or
// exponential about a mean (arrivals and departures that come at random).
struct Draw
{
    enum class Kind { Fixed, Uniform, Exponential };
    Kind kind = Kind::Fixed;
    double ms = 0;   // Fixed: the wait; Exponential: its mean
    double maxMs = 0; // Uniform: from ms to maxMs

    bool operator==(const Draw &) const = default;
};

// What a received frame must look like: the frame engine's matcher kinds, or
// a frame the center sends, by its name in `center:` (kind "message").
struct Match
{
    std::string kind; // "hex" (at the start), "hex_any", "text", "regex" or "message"
    std::string pattern;

    bool operator==(const Match &) const = default;
};

// What ties an answer to its request: the bytes at `answerAt` of the answer
// are those at `sentAt` of the request (a counter it echoes, say).
struct Tie
{
    std::uint32_t sentAt = 0;
    std::uint32_t answerAt = 0;
    std::uint32_t size = 1; // 1 to 8 bytes

    bool operator==(const Tie &) const = default;
};

// How the device's frames are found in what the center sends: "read" (each
// read is one frame), "header_length" (a layout in the frame templates'
// words), "delimiter" (hex bytes that end a frame), "size" (fixed), or "gap"
// (a frame ends when the line is quiet that long).
struct Framing
{
    std::string kind = "read";
    std::string text;       // the layout or the delimiter
    std::uint64_t size = 0; // "size"
    double gapMs = 0;       // "gap"
    std::uint64_t limit = 4096; // bytes a frame may have; a longer one is counted and skipped

    bool operator==(const Framing &) const = default;
};

// A named frame a terminal sends: on login, every `everyMs` (+- jitterMs), or
// in answer to a received frame that matches; after a think time.
struct Message
{
    enum class On { Login, Every, Received };
    std::string name;
    std::string frame; // a frame template
    On on = On::Login;
    double everyMs = 0;
    double jitterMs = 0;
    Match received; // On::Received
    std::optional<Draw> think;
    std::optional<Match> expect; // the answer it waits for
    double timeoutMs = 0;        // with expect
    std::optional<Tie> tie;      // with expect
    int line = 0;                // in its file, for messages about it

    bool operator==(const Message &) const = default;
};

// A frame the center sends, named: its template reads what comes in.
struct CenterFrame
{
    std::string name;
    std::string frame; // a frame template
    int line = 0;

    bool operator==(const CenterFrame &) const = default;
};

// A phase of the run: the terminals logged in go to `target` over its
// duration, or new terminals arrive at `arrivalRate` a second.
struct Stage
{
    double seconds = 0;
    std::optional<std::uint64_t> target;
    std::optional<double> arrivalRate;
    int line = 0; // in its file, for messages about it

    bool operator==(const Stage &) const = default;
};

// Terminals that leave and come back: a share of those logged in per minute.
struct Churn
{
    double percentPerMinute = 0;
    // How they leave, as weights.
    double close = 1;  // an orderly close
    double reset = 0;  // an abortive close: the center sees a reset
    double vanish = 0; // no more reading or writing, the socket kept: power lost
    Draw backAfter{Draw::Kind::Fixed, 1000, 0};

    bool operator==(const Churn &) const = default;
};

// A kind of terminal: its share of the fleet and its own messages.
struct Profile
{
    std::string name;
    double weight = 1;
    std::vector<Message> messages;

    bool operator==(const Profile &) const = default;
};

// What the fleet does. The fleet-wide settings are the command line's; each
// is set when the file or the command line gives it.
struct Scenario
{
    std::optional<std::uint64_t> count;
    std::optional<std::string> first;
    std::optional<double> rate; // connects per second at most, over all stages
    std::optional<double> duration;
    std::optional<std::string> reply;
    std::optional<int> quietGapMs;
    std::optional<Framing> framing;
    std::vector<Stage> stages;
    std::vector<Message> messages; // every terminal's
    std::vector<CenterFrame> center; // what the center sends
    std::optional<Churn> churn;
    std::vector<Profile> profiles;

    bool operator==(const Scenario &) const = default;
};

// Where and why a scenario file is refused, in the command line's English and
// the window's Chinese.
struct ScenarioError
{
    int line = 0; // from 1; 0 when the file could not be read at all
    std::string key;
    std::string reason;
    std::string chinese = {}; // empty: the English is said in both
};

enum class Language { English, Chinese };
// "FILE:LINE: key: reason", as each program says it.
std::string errorText(const std::string &file, const ScenarioError &error, Language language);

// The center's frame of that name, or nullptr.
const CenterFrame *centerFrame(const Scenario &s, const std::string &name);
const CenterFrame *centerFrame(const std::vector<CenterFrame> &center, const std::string &name);

// Reads a scenario from YAML text. Unknown keys, values of the wrong kind and
// frames or matches that do not parse (by the frame engine, always) are
// refused, naming line and key. `checks` may add reasons of the caller's.
// A scenario file is small, like a ConfigMap, and shallow.
constexpr std::size_t kMaxScenarioBytes = 1 << 20;
constexpr int kMaxScenarioDepth = 16;

struct Checks
{
    std::optional<std::string> (*frame)(const std::string &text) = nullptr;
    std::optional<std::string> (*match)(const Match &match) = nullptr;
    std::optional<std::string> (*framing)(const Framing &framing) = nullptr;
};
bool parseScenario(const std::string &text, Scenario &out, ScenarioError &error,
                   const Checks &checks = {});

// The scenario as YAML that parseScenario reads back to the same scenario.
std::string scenarioYaml(const Scenario &scenario);

// Every message a profile's terminals send: the fleet's and its own. Without
// profiles, one unnamed profile of weight 1.
std::vector<Profile> effectiveProfiles(const Scenario &scenario);
// The profile of the k-th terminal of `count`: the shares of the weights, as
// even as whole terminals allow, interleaved.
std::size_t profileOf(const std::vector<Profile> &profiles, std::uint64_t k);

// "30s", "500ms", "2m", "1h" or a bare number of `bareUnitMs`: in ms.
std::optional<double> parseDuration(const std::string &text, double bareUnitMs);
std::string durationText(double ms);

} // namespace scenario
