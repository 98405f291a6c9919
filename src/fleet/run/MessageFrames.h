#pragma once

#include "Devices.h"
#include "Scenario.h"

#include "frames/FrameSplitter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fields of a received frame by name ({rx:NAME} copies their bytes).
using ReceivedFields = std::vector<std::pair<std::string, std::string>>;

// A message's frame, ready to send: the bytes for one terminal and one count,
// built by the shared frame engine.
class MessageFrame
{
public:
    // nullopt and the reason when the text is not a frame.
    static std::optional<MessageFrame> compile(const std::string &text, std::string *error);

    struct Terminal
    {
        std::uint64_t number = 0;
        const scenario::Devices *devices = nullptr; // with the row's values
        std::size_t row = 0;
    };
    std::string render(const Terminal &terminal, std::uint64_t counter,
                       const ReceivedFields *received = nullptr) const;
    bool copiesReceived() const; // has {rx:NAME}
    // The per-terminal values it uses, by name.
    const std::vector<std::string> &variables() const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// What a received frame is checked against: hex at its start (`hex`) or
// anywhere (`hex_any`), with ?? for any byte; text it contains; a regular
// expression on its text; or a frame the center sends, read by its template
// (`message`), which can also find it wrong (a checksum, a length).
class FrameMatch
{
public:
    enum class Verdict { Match, Bad, NoMatch };
    // `center`: the scenario's center frames, which a `message` match names.
    static std::optional<FrameMatch> compile(const scenario::Match &match, std::string *error,
                                             const std::vector<scenario::CenterFrame> *center = nullptr);
    bool matches(std::string_view frame) const;
    Verdict verdict(std::string_view frame) const;
    // A `message` match's fields of a frame it matches.
    ReceivedFields fields(std::string_view frame) const;
    bool readsTemplate() const; // a `message` match
    // The times it occurs in what one read brought, up to `limit`: frames
    // that came together each count (hex at the start: once at most).
    int count(std::string_view frame, int limit) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// The splitter a scenario's framing makes; nullopt and the reason when its
// layout does not parse.
std::optional<FrameSplitter> compileFraming(const scenario::Framing &framing, std::string *error);

// The checks a scenario file's frames and matches go through as it is read
// beyond the protocol parser's own: none today.
scenario::Checks scenarioChecks();
