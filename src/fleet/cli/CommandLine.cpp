#include "CommandLine.h"

#include "MessageFrames.h"
#include "Plan.h"
#include "wire/Hex.h"
#include "dissector/FromScenario.h"
#include "dissector/LuaDissector.h"

#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <random>
#include <thread>

namespace fleet {

namespace {

constexpr std::uint64_t kLastDeviceNumber = 99999999999ULL; // 11 digits
// Beyond these the run's clock arithmetic no longer holds; nobody means them.
constexpr double kLongestDuration = 366.0 * 24 * 3600; // a year, in seconds
constexpr double kSlowestRate = 0.001;                 // one connect in 1000 s

struct BadOption
{
    std::string message;
};

bool allDigits(const std::string &s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <typename T> bool toNumber(const std::string &s, T &out)
{
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// HOST:PORT of --center, or of --metrics, where port 0 asks for any free one.
asio::ip::tcp::endpoint parseEndpoint(const std::string &text,
                                      const std::string &option = "--center",
                                      unsigned lowestPort = 1)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw BadOption{option + ": expected HOST:PORT, got \"" + text + "\""};
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    unsigned port = 0;
    if (!allDigits(portText) || !toNumber(portText, port) || port < lowestPort || port > 65535)
        throw BadOption{option + ": port must be " + std::to_string(lowestPort) + "-65535, got \"" +
                        portText + "\""};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    asio::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (!ec)
        return {address, static_cast<unsigned short>(port)};
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    const auto results =
        resolver.resolve(host, portText, asio::ip::tcp::resolver::numeric_service, ec);
    if (ec || results.empty())
        throw BadOption{option + ": cannot resolve \"" + host + "\"" +
                        (ec ? ": " + ec.message() : "")};
    return results.begin()->endpoint();
}

std::vector<asio::ip::address> parseSources(const std::string &text)
{
    const auto dash = text.find('-');
    asio::error_code ec;
    const auto low = asio::ip::make_address(text.substr(0, dash), ec);
    if (ec)
        throw BadOption{"--source: \"" + text.substr(0, dash) + "\" is not an address"};
    if (dash == std::string::npos)
        return {low};
    const auto high = asio::ip::make_address(text.substr(dash + 1), ec);
    if (ec)
        throw BadOption{"--source: \"" + text.substr(dash + 1) + "\" is not an address"};
    if (!low.is_v4() || !high.is_v4())
        throw BadOption{"--source: a range takes IPv4 addresses"};
    const auto a = low.to_v4().to_uint();
    const auto b = high.to_v4().to_uint();
    if (b < a || b - a >= 65536)
        throw BadOption{"--source: \"" + text + "\" is not a range of at most 65536 addresses"};
    std::vector<asio::ip::address> out;
    for (std::uint64_t v = a; v <= b; ++v)
        out.emplace_back(asio::ip::address_v4(static_cast<std::uint32_t>(v)));
    return out;
}

std::pair<int, int> parseShard(const std::string &text)
{
    const auto slash = text.find('/');
    int index = -1;
    int count = 0;
    if (slash == std::string::npos || !toNumber(text.substr(0, slash), index) ||
        !toNumber(text.substr(slash + 1), count) || count < 1 || index < 0 || index >= count)
        throw BadOption{"--shard: expected I/N with 0 <= I < N, got \"" + text + "\""};
    return {index, count};
}

std::vector<Threshold> parseThresholds(const std::vector<std::string> &texts)
{
    std::vector<Threshold> out;
    for (const std::string &text : texts) {
        std::string why;
        auto t = Threshold::parse(text, &why);
        if (!t)
            throw BadOption{"--threshold \"" + printable(text) + "\": " + why};
        out.push_back(std::move(*t));
    }
    return out;
}

std::optional<std::string> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

scenario::Scenario readScenario(const std::string &path)
{
    const auto text = readFile(path);
    if (!text)
        throw BadOption{"--scenario: cannot read " + path};
    scenario::Scenario s;
    scenario::ScenarioError e;
    if (!scenario::parseScenario(*text, s, e, scenarioChecks()))
        throw BadOption{"--scenario: " + path + ":" + std::to_string(e.line) + ": " +
                        (e.key.empty() ? std::string() : e.key + ": ") + e.reason};
    return s;
}

std::uint64_t drawSeed()
{
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

scenario::Devices readDevices(const std::string &path)
{
    const auto text = readFile(path);
    if (!text)
        throw BadOption{"--devices: cannot read " + path};
    scenario::Devices d;
    std::string why;
    if (!scenario::parseDevicesCsv(*text, d, &why))
        throw BadOption{"--devices: " + path + ": " + why};
    return d;
}

} // namespace

std::string runIdOf(const FleetOptions &o, const std::string &scenarioYaml,
                    const std::string &devicesText, bool seedGiven)
{
    // FNV-1a over what the shards share; a shard's own slice is not in it.
    std::uint64_t h = 14695981039346656037ULL;
    auto add = [&h](const std::string &text) {
        for (unsigned char c : text) {
            h ^= c;
            h *= 1099511628211ULL;
        }
        h ^= 0xff; // ends the field: "ab","c" is not "a","bc"
        h *= 1099511628211ULL;
    };
    std::ostringstream center;
    center << o.center;
    add(center.str());
    add(std::to_string(o.shardCount));
    add(scenarioYaml);
    add(devicesText);
    add(seedGiven ? std::to_string(o.seed) : std::string());
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

Command parseCommandLine(int argc, const char *const *argv, const std::string &version,
                         const char *jobIndex)
{
    Command cmd;
    CLI::App app{"Runs a fleet of virtual LED terminals against one center.", "velkor-fleet"};
    app.set_version_flag("--version", "velkor-fleet " + version);

    std::string center, first, reply = "none", send, source, shard, metrics, scenarioPath,
        devicesPath;
    bool printScenario = false;
    std::vector<std::string> thresholds, mergeThresholds;
    std::uint64_t count = 0;
    int shards = 0;
    double rate = 1000;
    double duration = -1;
    FleetOptions &o = cmd.run;
    o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    app.add_option("--center", center, "HOST:PORT of the center");
    app.add_option("--first", first, "first device number (up to 11 digits, zero-padded)");
    app.add_option("--count", count, "terminals, over all shards");
    app.add_option("--rate", rate, "new connects per second at most; 0: as fast as it goes")
        ->capture_default_str();
    app.add_option("--duration", duration,
                   "seconds to hold once the ramp is over (with stages: the whole run), then "
                   "close and report");
    app.add_option("--reply", reply,
                   "answer each burst with ok (7E 01 01), fail (7E 01 02) or none")
        ->check(CLI::IsMember({"ok", "fail", "none"}))
        ->capture_default_str();
    app.add_option("--quiet-gap", o.quietGapMs, "ms of silence that ends a burst")
        ->capture_default_str();
    app.add_option("--send", send, "hex bytes each terminal sends periodically");
    app.add_option("--every", o.everyMs, "ms between two sends of --send");
    app.add_option("--retry", o.retryMs, "ms between connect attempts (+-10 % jitter)")
        ->capture_default_str();
    bool noBackoff = false;
    app.add_flag("--no-backoff", noBackoff,
                 "reconnect at once after every drop, also of links that die young");
    app.add_option("--source", source,
                   "local address or IPv4 range A-B to connect from, round-robin");
    app.add_option("--threads", o.threads, "I/O threads")->capture_default_str();
    app.add_option("--shard", shard, "I/N: run the I-th (from 0) of N slices of the range");
    app.add_option("--shards", shards, "N when JOB_COMPLETION_INDEX gives the shard index");
    app.add_option("--json", o.jsonPath,
                   "also write the report as JSON to this file; -: to standard output, the "
                   "summary then on standard error");
    app.add_option("--html", o.htmlPath, "also write the report as an HTML page to this file");
    const char *thresholdHelp = "'METRIC OP VALUE', as 'connect.p99 < 5ms': exit 3 when missed; "
                                "repeatable";
    app.add_option("--threshold", thresholds, thresholdHelp)->allow_extra_args(false);
    app.add_option("--metrics", metrics,
                   "HOST:PORT to serve live figures at /metrics in Prometheus' text format");
    app.add_option("--scenario", scenarioPath,
                   "YAML file of stages, messages, churn and profiles; options given here win");
    app.add_option("--devices", devicesPath,
                   "CSV file of device numbers and their values (first row: device,NAME,...)");
    std::uint64_t seed = 0;
    app.add_option("--seed", seed,
                   "seed of the run's random draws (jitter, think times, churn); without it one "
                   "is drawn and printed");
    app.add_option("--run-id", o.runId,
                   "the run's id in its report, which merge checks; default: made from what "
                   "every shard is given alike");
    app.add_option("--junit", cmd.junitPath,
                   "also write the thresholds' and the messages' verdicts as JUnit XML to this file");
    app.add_flag("--abort-on-fail", cmd.abortOnFail,
                 "end the run (exit 3) as soon as a threshold can no longer be met");
    app.add_flag("--print-scenario", printScenario,
                 "print the scenario the options and --scenario make, and exit");

    CLI::App *mergeCmd = app.add_subcommand("merge", "merge shard reports into one");
    mergeCmd->add_option("reports", cmd.mergeInputs, "JSON reports of the shards")->required();
    mergeCmd->add_option("--json", cmd.mergeJson, "write the merged report as JSON to this file");
    mergeCmd->add_option("--threshold", mergeThresholds, thresholdHelp)->allow_extra_args(false);
    std::string mergeJunit;
    mergeCmd->add_option("--junit", mergeJunit, "write the verdicts as JUnit XML to this file");
    mergeCmd->add_flag("--allow-partial", cmd.allowPartial,
                       "merge reports that are not all the shards of one run, and say so");

    CLI::App *pageCmd =
        app.add_subcommand("report", "draw JSON reports as one HTML page, several runs overlaid");
    pageCmd->add_option("reports", cmd.pageInputs, "JSON reports of runs or merges")->required();
    pageCmd->add_option("-o,--output", cmd.pageOutput, "the HTML file to write")->required();

    std::string dissectorScenario;
    int dissectorPort = 7000;
    CLI::App *dissectorCmd = app.add_subcommand(
        "dissector", "print a Wireshark Lua dissector for the scenario's frames (> velkor.lua)");
    dissectorCmd->add_option("--scenario", dissectorScenario, "the scenario file")->required();
    dissectorCmd->add_option("--port", dissectorPort, "the center's TCP port, a preference in Wireshark")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion &) {
        cmd.output = "velkor-fleet " + version + "\n";
        return cmd;
    } catch (const CLI::Success &) {
        cmd.output = app.help();
        return cmd;
    } catch (const CLI::ParseError &e) {
        cmd.exitCode = 2;
        cmd.output = std::string("velkor-fleet: ") + e.what();
        return cmd;
    }

    if (pageCmd->parsed()) {
        cmd.kind = Command::Kind::Page;
        return cmd;
    }

    // The option's text as typed, for messages.
    auto given = [&app](const char *name) {
        const auto &results = app.get_option(name)->results();
        return results.empty() ? std::string() : results.back();
    };
    try {
        if (dissectorCmd->parsed()) {
            const scenario::Scenario file = readScenario(dissectorScenario);
            const QByteArray lua = LuaDissector::generate(dissectorProtocol(
                file, QString::fromStdString(dissectorScenario), static_cast<quint16>(dissectorPort)));
            cmd.output = lua.toStdString();
            return cmd;
        }
        if (mergeCmd->parsed()) {
            thresholds.insert(thresholds.end(), mergeThresholds.begin(), mergeThresholds.end());
            cmd.thresholds = parseThresholds(thresholds);
            if (!mergeJunit.empty())
                cmd.junitPath = mergeJunit;
            cmd.kind = Command::Kind::Merge;
            return cmd;
        }
        cmd.thresholds = parseThresholds(thresholds);
        if (!metrics.empty())
            o.metrics = parseEndpoint(metrics, "--metrics", 0);
        // The file says what the command line does not; the command line wins.
        scenario::Scenario file;
        if (!scenarioPath.empty())
            file = readScenario(scenarioPath);
        std::optional<scenario::Devices> devices;
        if (!devicesPath.empty())
            devices = readDevices(devicesPath);
        if (!app.count("--first") && file.first)
            first = *file.first;
        if (!app.count("--count") && file.count)
            count = *file.count;
        if (!app.count("--count") && devices)
            count = devices->size();
        if (!app.count("--rate") && file.rate)
            rate = *file.rate;
        if (!app.count("--duration") && file.duration)
            duration = *file.duration;
        if (!app.count("--reply") && file.reply)
            reply = *file.reply;
        if (!app.count("--quiet-gap") && file.quietGapMs)
            o.quietGapMs = *file.quietGapMs;
        if (center.empty() && !printScenario)
            throw BadOption{"--center: required"};
        if (devices && app.count("--first"))
            throw BadOption{"--first: the device numbers come from --devices " + devicesPath +
                            "; give one or the other"};
        if (first.empty() && devices)
            first = "0"; // the numbers are the file's
        // Printing the scenario needs no numbers when none were given: it
        // then prints none.
        if (first.empty() && !printScenario)
            throw BadOption{"--first: required"};
        if (count < 1)
            throw BadOption{"--count: must be at least 1"};
        if (devices && count > devices->size())
            throw BadOption{"--count: " + std::to_string(count) + " terminals, but " +
                            devicesPath + " has " + std::to_string(devices->size()) + " devices"};
        if (!center.empty())
            o.center = parseEndpoint(center);
        std::uint64_t firstNumber = 0;
        if (!first.empty() && (!allDigits(first) || first.size() > 11 || !toNumber(first, firstNumber)))
            throw BadOption{"--first: a device number is up to 11 digits, got \"" + first + "\""};
        if (!devices && count - 1 > kLastDeviceNumber - firstNumber)
            throw BadOption{"--count: device numbers past 99999999999 do not fit in 11 digits"};
        if (!std::isfinite(rate) || rate < 0 || (rate > 0 && rate < kSlowestRate))
            throw BadOption{"--rate: must be 0 or from 0.001 connects per second, got \"" +
                            (app.count("--rate") ? given("--rate") : std::to_string(rate)) + "\""};
        o.rate = rate;
        if (app.count("--duration") || file.duration) {
            if (!std::isfinite(duration) || duration < 0 || duration > kLongestDuration)
                throw BadOption{"--duration: must be 0 to 31622400 seconds (a year), got \"" +
                                given("--duration") + "\""};
            o.duration = duration;
        }
        o.reply = reply == "ok" ? Reply::Ok : reply == "fail" ? Reply::Fail : Reply::None;
        if (o.quietGapMs < 1)
            throw BadOption{"--quiet-gap: must be at least 1 ms"};
        if (o.retryMs < 1)
            throw BadOption{"--retry: must be at least 1 ms"};
        o.backoff = !noBackoff;
        if (!send.empty()) {
            const std::string digits(send.begin(), std::remove(send.begin(), send.end(), ' '));
            if (!std::all_of(digits.begin(), digits.end(),
                             [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
                throw BadOption{"--send: expected hex digits, got \"" + send + "\""};
            const QByteArray bytes = HexToBytes(QByteArray::fromStdString(digits));
            o.send.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            if (o.everyMs < 1)
                throw BadOption{"--every: --send needs --every MS of at least 1"};
        } else if (app.count("--every")) {
            throw BadOption{"--every: needs --send HEX"};
        }
        if (!source.empty()) {
            o.sources = parseSources(source);
            if (o.sources.front().is_v4() != o.center.address().is_v4())
                throw BadOption{"--source: not of the center's address family"};
        }
        if (o.threads < 1)
            throw BadOption{"--threads: must be at least 1"};
        if (!shard.empty()) {
            std::tie(o.shardIndex, o.shardCount) = parseShard(shard);
        } else if (jobIndex && *jobIndex) {
            int index = -1;
            if (shards < 1)
                throw BadOption{"--shards: JOB_COMPLETION_INDEX is set, so --shards N is needed"};
            if (!toNumber(std::string(jobIndex), index) || index < 0 || index >= shards)
                throw BadOption{"--shards: JOB_COMPLETION_INDEX \"" + std::string(jobIndex) +
                                "\" is not below " + std::to_string(shards)};
            o.shardIndex = index;
            o.shardCount = shards;
        } else if (shards != 0) {
            throw BadOption{"--shards: needs JOB_COMPLETION_INDEX, or use --shard I/N"};
        }
        if (count < static_cast<std::uint64_t>(o.shardCount))
            throw BadOption{"--shard: " + std::to_string(count) + " terminals cannot fill " +
                            std::to_string(o.shardCount) + " shards"};
        std::tie(o.first, o.count) = shardSlice(firstNumber, count, o.shardIndex, o.shardCount);
        if (devices) {
            // Every row of the file is one shard's: the same slices, of rows.
            const auto [from, n] = shardSlice(0, count, o.shardIndex, o.shardCount);
            o.devices = std::make_shared<scenario::Devices>(scenario::devicesSlice(*devices, from, n));
            o.first = o.devices->numbers.front();
        }
        scenario::Scenario effective = std::move(file);
        const auto own = optionMessages(o);
        effective.messages.insert(effective.messages.begin(), own.begin(), own.end());
        if (const auto clash = duplicateMessage(effective))
            throw BadOption{"--send: the scenario has a message named \"" + *clash + "\" already"};
        foldSettings(effective, o, count, first);
        if (const auto why = scenarioProblem(effective, o.devices.get()))
            throw BadOption{"--scenario: " +
                            (scenarioPath.empty() ? std::string()
                                                  : scenarioPath + ":" + std::to_string(why->line) + ": ") +
                            why->key + ": " + why->reason};
        if (const auto why = unknownMessage(cmd.thresholds, makePlan(effective).messageNames))
            throw BadOption{"--threshold: " + *why};
        o.scenario = std::make_shared<scenario::Scenario>(std::move(effective));
        o.scenarioPath = scenarioPath;
        o.devicesPath = devicesPath;
        o.seed = app.count("--seed") ? seed : drawSeed();
        if (o.runId.empty())
            o.runId = runIdOf(o, scenario::scenarioYaml(*o.scenario),
                              devicesPath.empty() ? std::string() : readFile(devicesPath).value_or(""),
                              app.count("--seed") > 0);
        if (cmd.abortOnFail && cmd.thresholds.empty())
            throw BadOption{"--abort-on-fail: needs a --threshold to judge"};
        if (printScenario) {
            cmd.kind = Command::Kind::Print;
            cmd.output = scenario::scenarioYaml(*o.scenario);
            return cmd;
        }
    } catch (const BadOption &bad) {
        cmd.kind = Command::Kind::Print;
        cmd.exitCode = 2;
        cmd.output = "velkor-fleet: " + bad.message;
        return cmd;
    }
    cmd.kind = Command::Kind::Run;
    return cmd;
}

} // namespace fleet
