#include "MessageFrames.h"

#include "ProtocolFrames.h"
#include "Report.h"
#include "frames/FrameDecoder.h"
#include "frames/FrameMatcher.h"
#include "frames/FrameTemplate.h"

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
    explicit Impl(FrameTemplate t) : frame(std::move(t)), copies(!frame.receivedFields().isEmpty()) {}
    FrameTemplate frame;
    bool copies; // has {rx:NAME}
    std::vector<std::string> variables;
};

std::optional<MessageFrame> MessageFrame::compile(const std::string &text, std::string *error)
{
    auto parsed = FrameTemplate::parse(QString::fromStdString(text));
    if (!parsed) {
        // The caller may pass null when the reason does not matter; on success the string is left
        // as it was.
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

bool MessageFrame::copiesReceived() const
{
    return impl_->copies;
}

std::string MessageFrame::render(const Terminal &terminal, std::uint64_t counter,
                                 const ReceivedFields *received) const
{
    TemplateContext ctx;
    ctx.deviceNumber = QByteArray::fromStdString(deviceNumber(terminal.number));
    ctx.nowMsecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
    QHash<QString, QByteArray> values;
    if (!impl_->variables.empty() && terminal.devices) {
        const scenario::Devices &d = *terminal.devices;
        for (std::size_t c = 0; c < d.columns.size(); ++c)
            values.insert(QString::fromStdString(d.columns[c]),
                          QByteArray::fromStdString(d.values[terminal.row][c]));
        ctx.values = &values;
    }
    QHash<QString, QByteArray> rx;
    if (received) {
        for (const auto &[name, bytes] : *received)
            rx.insert(QString::fromStdString(name), QByteArray::fromStdString(bytes));
        ctx.received = &rx;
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
    std::optional<FrameMatcher> matcher;
    std::optional<FrameTemplate> frame; // a `message` match
};

std::optional<FrameMatch> FrameMatch::compile(const scenario::Match &match, std::string *error,
                                              const std::vector<scenario::CenterFrame> *center)
{
    auto impl = std::make_shared<Impl>();
    if (match.kind == "message") {
        const scenario::CenterFrame *c = center ? scenario::centerFrame(*center, match.pattern) : nullptr;
        if (!c) {
            if (error)
                *error = "no frame named \"" + match.pattern + "\" under center:";
            return std::nullopt;
        }
        auto parsed = FrameTemplate::parse(QString::fromStdString(c->frame));
        if (!parsed) {
            if (error)
                *error = describe(parsed.error());
            return std::nullopt;
        }
        impl->frame = std::move(parsed.value());
    } else {
        const auto kind = scenario::matcherKind(match.kind);
        if (!kind) {
            if (error)
                *error = "not a kind of match: " + match.kind;
            return std::nullopt;
        }
        auto parsed = FrameMatcher::parse(*kind, QString::fromStdString(match.pattern));
        if (!parsed) {
            if (error)
                *error = describe(parsed.error());
            return std::nullopt;
        }
        impl->matcher = std::move(parsed.value());
    }
    FrameMatch m;
    m.impl_ = std::move(impl);
    return m;
}

namespace {

QByteArrayView view(std::string_view frame)
{
    return QByteArrayView(frame.data(), static_cast<qsizetype>(frame.size()));
}

} // namespace

bool FrameMatch::readsTemplate() const
{
    return impl_->frame.has_value();
}

FrameMatch::Verdict FrameMatch::verdict(std::string_view frame) const
{
    if (!impl_->frame)
        return impl_->matcher->matches(view(frame)) ? Verdict::Match : Verdict::NoMatch;
    switch (FrameDecoder::decode(*impl_->frame, view(frame), 11, false).verdict) {
    case DecodedFrame::Verdict::Match:
        return Verdict::Match;
    case DecodedFrame::Verdict::Bad:
        return Verdict::Bad;
    case DecodedFrame::Verdict::NoMatch:
        break;
    }
    return Verdict::NoMatch;
}

bool FrameMatch::matches(std::string_view frame) const
{
    return verdict(frame) == Verdict::Match;
}

ReceivedFields FrameMatch::fields(std::string_view frame) const
{
    ReceivedFields out;
    if (!impl_->frame)
        return out;
    const DecodedFrame d = FrameDecoder::decode(*impl_->frame, view(frame));
    for (const FrameField &f : d.fields)
        out.emplace_back(f.name.toStdString(), f.bytes.toStdString());
    return out;
}

int FrameMatch::count(std::string_view frame, int limit) const
{
    // A template reads one frame: without framing, a read that is one.
    if (impl_->frame)
        return matches(frame) && limit > 0 ? 1 : 0;
    return impl_->matcher->count(view(frame), limit);
}

std::optional<FrameSplitter> compileFraming(const scenario::Framing &f, std::string *error)
{
    const auto parsed = scenario::splitterFor(f);
    if (!parsed) {
        if (error)
            *error = describe(parsed.error());
        return std::nullopt;
    }
    return parsed.value();
}

scenario::Checks scenarioChecks()
{
    return {};
}
