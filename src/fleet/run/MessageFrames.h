#pragma once

#include "Devices.h"
#include "Scenario.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A message's frame, ready to send: the bytes for one terminal and one count.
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
    std::string render(const Terminal &terminal, std::uint64_t counter) const;
    bool constant() const; // the same bytes for every terminal and count

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// What a received frame is checked against.
class FrameMatch
{
public:
    static std::optional<FrameMatch> compile(const scenario::Match &match, std::string *error);
    bool matches(std::string_view frame) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// The checks a scenario file's frames and matches go through as it is read.
scenario::Checks scenarioChecks();
