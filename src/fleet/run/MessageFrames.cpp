#include "MessageFrames.h"

#include "wire/Hex.h"

#include <algorithm>
#include <cctype>

// Until the shared frame engine is in, frames are hex bytes and matches are
// hex bytes at the start of a frame or text it contains.

struct MessageFrame::Impl
{
    std::string bytes;
};

std::optional<MessageFrame> MessageFrame::compile(const std::string &text, std::string *error)
{
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            if (error)
                *error = "position " + std::to_string(i + 1) + ": not a hex digit";
            return std::nullopt;
        }
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0) {
        if (error)
            *error = digits.empty() ? "no bytes" : "an odd number of hex digits";
        return std::nullopt;
    }
    auto impl = std::make_shared<Impl>();
    const QByteArray bytes = HexToBytes(QByteArray::fromStdString(digits));
    impl->bytes.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    MessageFrame f;
    f.impl_ = std::move(impl);
    return f;
}

std::string MessageFrame::render(const Terminal &, std::uint64_t) const
{
    return impl_->bytes;
}

bool MessageFrame::constant() const
{
    return true;
}

struct FrameMatch::Impl
{
    bool atStart = true;
    std::string bytes;
};

std::optional<FrameMatch> FrameMatch::compile(const scenario::Match &match, std::string *error)
{
    auto impl = std::make_shared<Impl>();
    if (match.kind == "hex") {
        std::string why;
        const auto frame = MessageFrame::compile(match.pattern, &why);
        if (!frame) {
            if (error)
                *error = why;
            return std::nullopt;
        }
        impl->bytes = frame->render({}, 0);
    } else if (match.kind == "text") {
        impl->atStart = false;
        impl->bytes = match.pattern;
        if (impl->bytes.empty()) {
            if (error)
                *error = "no text";
            return std::nullopt;
        }
    } else {
        if (error)
            *error = "not a kind of match: " + match.kind;
        return std::nullopt;
    }
    FrameMatch m;
    m.impl_ = std::move(impl);
    return m;
}

bool FrameMatch::matches(std::string_view frame) const
{
    const std::string &b = impl_->bytes;
    if (impl_->atStart)
        return frame.substr(0, b.size()) == b;
    return frame.find(b) != std::string_view::npos;
}

scenario::Checks scenarioChecks()
{
    scenario::Checks checks;
    checks.frame = [](const std::string &text) -> std::optional<std::string> {
        std::string why;
        if (MessageFrame::compile(text, &why))
            return std::nullopt;
        return "the frame does not parse: " + why;
    };
    checks.match = [](const scenario::Match &m) -> std::optional<std::string> {
        std::string why;
        if (FrameMatch::compile(m, &why))
            return std::nullopt;
        return "the match does not parse: " + why;
    };
    return checks;
}
