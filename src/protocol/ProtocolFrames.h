#pragma once

#include "Scenario.h"

#include "frames/FrameMatcher.h"
#include "frames/FrameSplitter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the protocol file's frames, matches and framing are to the frame
// engine: the checks the parser makes, and their compiled forms.
namespace scenario {

struct FrameProblem
{
    std::string english;
    std::string chinese;
};

std::optional<FrameProblem> templateProblem(const std::string &text);
std::optional<FrameProblem> matchProblem(const Match &match);
std::optional<FrameProblem> framingProblem(const Framing &framing);
// Why frames cannot be read by this template (the center's frames are read).
std::optional<FrameProblem> readingProblem(const std::string &text);

// The bytes every frame of the template has, when none of its fields varies in width.
std::optional<std::uint64_t> fixedFrameSize(const std::string &text);
// The fields {rx:NAME} asks for.
std::vector<std::string> receivedFields(const std::string &text);
// Whether decoding by the template reads a field of that name.
bool templateHasField(const std::string &text, const std::string &field);

std::optional<FrameMatcher::Kind> matcherKind(const std::string &kind);
Parsed<FrameSplitter> splitterFor(const Framing &framing);

} // namespace scenario
