#include "ProtocolFrames.h"

#include "frames/FrameDecoder.h"
#include "frames/FrameTemplate.h"

namespace scenario {

namespace {

FrameProblem problemOf(const TemplateError &e)
{
    return {"position " + std::to_string(e.position + 1) + ": " + e.english.toStdString(),
            "第 " + std::to_string(e.position + 1) + " 个字符：" + e.reason.toStdString()};
}

} // namespace

std::optional<FrameProblem> templateProblem(const std::string &text)
{
    const auto parsed = FrameTemplate::parse(QString::fromStdString(text));
    if (!parsed)
        return problemOf(parsed.error());
    return std::nullopt;
}

std::optional<FrameMatcher::Kind> matcherKind(const std::string &kind)
{
    if (kind == "hex")
        return FrameMatcher::Kind::HexAtStart;
    if (kind == "hex_any")
        return FrameMatcher::Kind::HexAnywhere;
    if (kind == "text")
        return FrameMatcher::Kind::TextContains;
    if (kind == "regex")
        return FrameMatcher::Kind::Regex;
    return std::nullopt;
}

std::optional<FrameProblem> matchProblem(const Match &m)
{
    const auto kind = matcherKind(m.kind);
    if (!kind)
        return FrameProblem{"not a kind of match: " + m.kind, "不是匹配方式：" + m.kind};
    const auto parsed = FrameMatcher::parse(*kind, QString::fromStdString(m.pattern));
    if (!parsed)
        return problemOf(parsed.error());
    return std::nullopt;
}

Parsed<FrameSplitter> splitterFor(const Framing &f)
{
    const QString text = QString::fromStdString(f.text);
    if (f.kind == "header_length")
        return FrameSplitter::headerLength(text, f.limit);
    if (f.kind == "delimiter")
        return FrameSplitter::delimited(text, f.limit);
    if (f.kind == "size")
        return FrameSplitter::fixedSize(f.size);
    if (f.kind == "gap")
        return FrameSplitter::idleGap(f.limit);
    return FrameSplitter::perRead();
}

std::optional<FrameProblem> framingProblem(const Framing &f)
{
    const auto parsed = splitterFor(f);
    if (!parsed)
        return problemOf(parsed.error());
    return std::nullopt;
}

std::optional<FrameProblem> readingProblem(const std::string &text)
{
    const auto parsed = FrameTemplate::parse(QString::fromStdString(text));
    if (!parsed)
        return problemOf(parsed.error());
    if (const auto why = FrameDecoder::undecodable(parsed.value()))
        return FrameProblem{why->english.toStdString(), why->reason.toStdString()};
    return std::nullopt;
}

std::optional<std::uint64_t> fixedFrameSize(const std::string &text)
{
    const auto parsed = FrameTemplate::parse(QString::fromStdString(text));
    if (!parsed)
        return std::nullopt;
    const auto size = FrameDecoder::fixedSize(parsed.value());
    if (!size)
        return std::nullopt;
    return static_cast<std::uint64_t>(*size);
}

std::vector<std::string> receivedFields(const std::string &text)
{
    std::vector<std::string> out;
    const auto parsed = FrameTemplate::parse(QString::fromStdString(text));
    if (parsed)
        for (const QString &name : parsed->receivedFields())
            out.push_back(name.toStdString());
    return out;
}

bool templateHasField(const std::string &text, const std::string &field)
{
    const auto parsed = FrameTemplate::parse(QString::fromStdString(text));
    if (!parsed)
        return false;
    const QString want = QString::fromStdString(field);
    for (const FrameTemplate::Op &op : parsed->ops()) {
        switch (op.kind) {
        case FrameTemplate::Op::Device:
        case FrameTemplate::Op::DeviceBcd:
            if (want == u"dev")
                return true;
            break;
        case FrameTemplate::Op::Counter:
            if (want == u"cnt")
                return true;
            break;
        case FrameTemplate::Op::TimeUnix:
        case FrameTemplate::Op::TimeBcd6:
        case FrameTemplate::Op::TimeBcd7:
            if (want == u"time")
                return true;
            break;
        case FrameTemplate::Op::Variable:
        case FrameTemplate::Op::Received:
            if (want == op.name)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace scenario
