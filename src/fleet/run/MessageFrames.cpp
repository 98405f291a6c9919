#include "MessageFrames.h"

#include "frames/FrameMatcher.h"
#include "frames/FrameTemplate.h"
#include "Report.h"

#include <QDateTime>
#include <QHash>

namespace {

std::string describe(const TemplateError &e)
{
    return "position " + std::to_string(e.position + 1) + ": " + e.english.toStdString();
}

} // namespace

struct MessageFrame::Impl
{
    explicit Impl(FrameTemplate t) : frame(std::move(t)) {}
    FrameTemplate frame;
    std::vector<std::string> variables;
};

std::optional<MessageFrame> MessageFrame::compile(const std::string &text, std::string *error)
{
    auto parsed = FrameTemplate::parse(QString::fromStdString(text));
    if (!parsed) {
        if (error)
            *error = describe(parsed.error());
        return std::nullopt;
    }
    auto impl = std::make_shared<Impl>(std::move(parsed.value()));
    for (const QString &name : impl->frame.variables())
        impl->variables.push_back(name.toStdString());
    MessageFrame f;
    f.impl_ = std::move(impl);
    return f;
}

std::string MessageFrame::render(const Terminal &terminal, std::uint64_t counter) const
{
    TemplateContext ctx;
    ctx.deviceNumber = QByteArray::fromStdString(fleet::deviceNumber(terminal.number));
    ctx.nowMsecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
    QHash<QString, QByteArray> values;
    if (!impl_->variables.empty() && terminal.devices) {
        const scenario::Devices &d = *terminal.devices;
        for (std::size_t c = 0; c < d.columns.size(); ++c)
            values.insert(QString::fromStdString(d.columns[c]),
                          QByteArray::fromStdString(d.values[terminal.row][c]));
        ctx.values = &values;
    }
    const QByteArray bytes = impl_->frame.render(ctx, counter);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

const std::vector<std::string> &MessageFrame::variables() const
{
    return impl_->variables;
}

struct FrameMatch::Impl
{
    explicit Impl(FrameMatcher m) : matcher(std::move(m)) {}
    FrameMatcher matcher;
};

std::optional<FrameMatch> FrameMatch::compile(const scenario::Match &match, std::string *error)
{
    FrameMatcher::Kind kind = FrameMatcher::Kind::HexAtStart;
    if (match.kind == "hex")
        kind = FrameMatcher::Kind::HexAtStart;
    else if (match.kind == "hex_any")
        kind = FrameMatcher::Kind::HexAnywhere;
    else if (match.kind == "text")
        kind = FrameMatcher::Kind::TextContains;
    else if (match.kind == "regex")
        kind = FrameMatcher::Kind::Regex;
    else {
        if (error)
            *error = "not a kind of match: " + match.kind;
        return std::nullopt;
    }
    auto parsed = FrameMatcher::parse(kind, QString::fromStdString(match.pattern));
    if (!parsed) {
        if (error)
            *error = describe(parsed.error());
        return std::nullopt;
    }
    FrameMatch m;
    m.impl_ = std::make_shared<Impl>(std::move(parsed.value()));
    return m;
}

bool FrameMatch::matches(std::string_view frame) const
{
    return impl_->matcher.matches(
        QByteArrayView(frame.data(), static_cast<qsizetype>(frame.size())));
}

int FrameMatch::count(std::string_view frame, int limit) const
{
    return impl_->matcher.count(QByteArrayView(frame.data(), static_cast<qsizetype>(frame.size())),
                                limit);
}

std::optional<FrameSplitter> compileFraming(const scenario::Framing &f, std::string *error)
{
    const QString text = QString::fromStdString(f.text);
    const auto parsed = f.kind == "header_length" ? FrameSplitter::headerLength(text, f.limit)
                        : f.kind == "delimiter"   ? FrameSplitter::delimited(text, f.limit)
                        : f.kind == "size"        ? FrameSplitter::fixedSize(f.size)
                        : f.kind == "gap"         ? Parsed<FrameSplitter>(FrameSplitter::idleGap(f.limit))
                                                  : Parsed<FrameSplitter>(FrameSplitter::perRead());
    if (!parsed) {
        if (error)
            *error = describe(parsed.error());
        return std::nullopt;
    }
    return parsed.value();
}

scenario::Checks scenarioChecks()
{
    scenario::Checks checks;
    checks.framing = [](const scenario::Framing &f) -> std::optional<std::string> {
        std::string why;
        if (compileFraming(f, &why))
            return std::nullopt;
        return "the framing does not parse: " + why;
    };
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
