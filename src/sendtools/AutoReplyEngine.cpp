#include "AutoReplyEngine.h"

#include "Protocol.h"

#include <QDateTime>

#include <algorithm>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Written by toJson() and demanded by restoreJson(): with another value, files saved before are
// refused.
const QString kFormat = QStringLiteral("velkor-auto-reply");

} // namespace

AutoReplyEngine::AutoReplyEngine(SendPort port, QObject *parent)
    : QObject(parent), port_(std::move(port))
{
    gap_.setSingleShot(true);
    connect(&gap_, &QTimer::timeout, this, &AutoReplyEngine::frameEnded);
    // Elapsed time rather than the time of day, so setting the system clock does not upset the
    // one-second windows in answer(). The lambda shares ownership and keeps the timer alive.
    auto monotonic = std::make_shared<QElapsedTimer>();
    monotonic->start();
    clock_ = [monotonic] { return monotonic->elapsed(); };
}

ReplyRule AutoReplyEngine::exampleRule()
{
    ReplyRule r;
    r.name = QStringLiteral("应答更新（示例）");
    r.enabled = false;
    r.kind = FrameMatcher::Kind::HexAtStart;
    r.pattern = QStringLiteral("7E 02");
    r.replyTemplate = QStringLiteral("7E 01 01");
    return r;
}

// Stops at the first problem and describes it in *why, which is left alone on success. Statistics,
// reply counter and rate window start at zero.
std::optional<AutoReplyEngine::Compiled> AutoReplyEngine::compile(const ReplyRule &rule,
                                                                  QString *why)
{
    if (rule.name.trimmed().isEmpty()) {
        *why = QStringLiteral("名称为空");
        return std::nullopt;
    }
    auto matcher = FrameMatcher::parse(rule.kind, rule.pattern);
    if (!matcher) {
        *why = QStringLiteral("匹配内容%1").arg(describeError(matcher.error()));
        return std::nullopt;
    }
    auto reply = FrameTemplate::parse(rule.replyTemplate);
    if (!reply) {
        *why = QStringLiteral("应答模板%1").arg(describeError(reply.error()));
        return std::nullopt;
    }
    if (rule.delayMs < 0 || rule.delayMs > 3600000) {
        *why = QStringLiteral("延时须在 0 到 3600000 毫秒之间");
        return std::nullopt;
    }
    return Compiled{rule, matcher.value(), reply.value(), {}, 0, 0, 0};
}

std::optional<QString> AutoReplyEngine::check(const ReplyRule &rule)
{
    QString why;
    if (!compile(rule, &why))
        return why;
    return std::nullopt;
}

// The returned text is the error, and nullopt means success. A refused rule leaves the list as it
// was and emits nothing.
std::optional<QString> AutoReplyEngine::add(const ReplyRule &rule)
{
    QString why;
    auto c = compile(rule, &why);
    if (!c)
        return why;
    rules_.push_back(std::move(*c));
    emit changed();
    return std::nullopt;
}

std::optional<QString> AutoReplyEngine::replace(int index, const ReplyRule &rule)
{
    if (index < 0 || index >= size())
        return QStringLiteral("没有选中规则");
    QString why;
    auto c = compile(rule, &why);
    if (!c)
        return why;
    // The figures stay with the place in the list, while the reply counter and the rate window
    // start anew.
    c->stats = rules_[size_t(index)].stats;
    rules_[size_t(index)] = std::move(*c);
    emit changed();
    return std::nullopt;
}

void AutoReplyEngine::remove(int index)
{
    if (index < 0 || index >= size())
        return;
    rules_.erase(rules_.begin() + index);
    emit changed();
}

void AutoReplyEngine::setEnabled(int index, bool enabled)
{
    if (index < 0 || index >= size() || rules_[size_t(index)].rule.enabled == enabled)
        return;
    rules_[size_t(index)].rule.enabled = enabled;
    emit changed();
}

void AutoReplyEngine::setFraming(Framing framing)
{
    if (framing_ == framing)
        return;
    frameEnded(); // what was gathered is answered under the old rule
    framing_ = framing;
    emit changed();
}

// A gap timer already running keeps its old interval; the new one applies from the next chunk.
void AutoReplyEngine::setIdleGapMs(int ms)
{
    ms = qBound(1, ms, 60000);
    if (idleGapMs_ == ms)
        return;
    idleGapMs_ = ms;
    emit changed();
}

void AutoReplyEngine::setCapPerSecond(int cap)
{
    cap = qBound(1, cap, 100000);
    if (cap_ == cap)
        return;
    cap_ = cap;
    emit changed();
}

void AutoReplyEngine::setProtocol(std::shared_ptr<const Protocol> protocol)
{
    // What was gathered by the old framing is answered under it.
    frameEnded();
    split_.clear();
    protocol_ = std::move(protocol);
    emit changed();
}

void AutoReplyEngine::feedByProtocol(const QByteArray &chunk)
{
    if (protocol_->perRead()) {
        answer(chunk);
        return;
    }
    std::string_view in(chunk.constData(), std::size_t(chunk.size()));
    std::string_view frame;
    FrameSplitter::Tally tally;
    while (protocol_->splitter().next(split_, in, frame, tally))
        answer(QByteArray(frame.data(), qsizetype(frame.size())));
    if (protocol_->gapMs() > 0 && !split_.buffer.empty())
        gap_.start(int(protocol_->gapMs()));
}

void AutoReplyEngine::feed(const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    if (protocol_) {
        feedByProtocol(chunk);
        return;
    }
    if (framing_ == Framing::PerChunk) {
        answer(chunk);
        return;
    }
    frame_ += chunk;
    if (frame_.size() >= kMaxFrame) {
        gap_.stop();
        frameEnded();
        return;
    }
    gap_.start(idleGapMs_);
}

void AutoReplyEngine::frameEnded()
{
    gap_.stop();
    if (protocol_) {
        std::string_view frame;
        FrameSplitter::Tally tally;
        if (protocol_->splitter().flush(split_, frame, tally))
            answer(QByteArray(frame.data(), qsizetype(frame.size())));
        return;
    }
    if (frame_.isEmpty())
        return;
    const QByteArray frame = std::move(frame_);
    frame_.clear();
    answer(frame);
}

void AutoReplyEngine::linkDropped()
{
    // Half a frame from a link that is gone answers nothing.
    gap_.stop();
    frame_.clear();
    split_.clear();
}

int AutoReplyEngine::isMessage(const QByteArray &frame, const QString &name) const
{
    if (!protocol_)
        return 0;
    const Protocol::Identified id = protocol_->identify(frame, false, 11, false);
    return id.index >= 0 && id.decoded.ok() && protocol_->center()[std::size_t(id.index)].name == name;
}

void AutoReplyEngine::answer(const QByteArray &frame)
{
    const qint64 now = clock_();
    // The fields of the center's frame, for replies that copy them.
    QHash<QString, QByteArray> received;
    bool read = false;
    auto fields = [&]() -> const QHash<QString, QByteArray> * {
        if (!read && protocol_) {
            read = true;
            const Protocol::Identified id = protocol_->identify(frame, false);
            if (id.index >= 0 && id.decoded.ok())
                for (const FrameField &f : id.decoded.fields)
                    if (!received.contains(f.name))
                        received.insert(f.name, f.bytes);
        }
        return &received;
    };
    for (size_t i = 0; i < rules_.size(); ++i) {
        Compiled &r = rules_[i];
        if (!r.rule.enabled)
            continue;
        // Past the cap nothing more is answered this second; counting further
        // than that costs time for nothing but the count.
        const int found = r.matcher.kind() == FrameMatcher::Kind::ProtocolMessage
                              ? isMessage(frame, r.matcher.pattern())
                              : r.matcher.count(frame, cap_ + 1000);
        if (found == 0)
            continue;
        r.stats.hits += quint64(found);
        for (int k = 0; k < found; ++k) {
            if (now - r.windowStart >= 1000 || now < r.windowStart) {
                r.windowStart = now;
                r.windowCount = 0;
            }
            if (r.windowCount >= cap_) {
                ++r.stats.heldBack;
                continue;
            }
            ++r.windowCount;
            TemplateContext ctx = port_.context ? port_.context() : TemplateContext{};
            if (!r.reply.receivedFields().isEmpty()) {
                ctx.received = fields();
                // A reply without the field it copies would say something else.
                const QStringList wanted = r.reply.receivedFields();
                if (std::any_of(wanted.begin(), wanted.end(),
                                [&](const QString &f) { return !ctx.received->contains(f); })) {
                    ++r.stats.missingField;
                    continue;
                }
            }
            const QByteArray bytes = r.reply.render(ctx, r.counter++);
            const QString origin = QStringLiteral("自动应答：%1").arg(r.rule.name);
            if (r.rule.delayMs > 0) {
                const QString name = r.rule.name;
                QTimer::singleShot(r.rule.delayMs, this, [this, name, bytes, origin] {
                    // The rule may have gone or moved while the reply waited.
                    for (int j = 0; j < size(); ++j)
                        if (rules_[size_t(j)].rule.name == name) {
                            sendReply(j, bytes, origin);
                            return;
                        }
                    port_.send(bytes, origin);
                });
            } else {
                sendReply(int(i), bytes, origin);
            }
        }
        emit statsChanged(int(i));
    }
}

// Only a send the port accepted counts as a reply. The index must be valid.
void AutoReplyEngine::sendReply(int index, const QByteArray &bytes, const QString &origin)
{
    if (port_.send(bytes, origin)) {
        ++rules_[size_t(index)].stats.replies;
        emit statsChanged(index);
    }
}

// Saves the rules as typed, so restoreJson() can compile them again. Statistics and counters are
// not saved.
QByteArray AutoReplyEngine::toJson() const
{
    QJsonArray list;
    for (const Compiled &c : rules_) {
        const ReplyRule &r = c.rule;
        list.append(QJsonObject{{QStringLiteral("name"), r.name},
                                {QStringLiteral("enabled"), r.enabled},
                                {QStringLiteral("match"), FrameMatcher::kindName(r.kind)},
                                {QStringLiteral("pattern"), r.pattern},
                                {QStringLiteral("reply"), r.replyTemplate},
                                {QStringLiteral("delayMs"), r.delayMs}});
    }
    const QJsonObject file{{QStringLiteral("format"), kFormat},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("framing"), framing_ == Framing::IdleGap
                                                           ? QStringLiteral("idle-gap")
                                                           : QStringLiteral("chunk")},
                           {QStringLiteral("idleGapMs"), idleGapMs_},
                           {QStringLiteral("capPerSecond"), cap_},
                           {QStringLiteral("rules"), list}};
    return QJsonDocument(file).toJson(QJsonDocument::Indented);
}

// Everything is read into a separate list first, so an error in any rule returns with the current
// rules and settings untouched. A file that passes replaces the whole list, and its rules start
// with empty statistics.
std::optional<QString> AutoReplyEngine::restoreJson(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("文件不是 JSON（第 %1 字节：%2）")
            .arg(error.offset + 1)
            .arg(error.errorString());
    const QJsonObject file = doc.object();
    if (!doc.isObject() || file.value(QStringLiteral("format")).toString() != kFormat)
        return QStringLiteral("文件不是自动应答规则（缺少 \"format\": \"%1\"）").arg(kFormat);
    std::vector<Compiled> read;
    int n = 0;
    for (const QJsonValue &v : file.value(QStringLiteral("rules")).toArray()) {
        ++n;
        const QJsonObject o = v.toObject();
        ReplyRule r;
        r.name = o.value(QStringLiteral("name")).toString();
        r.enabled = o.value(QStringLiteral("enabled")).toBool();
        const auto kind = FrameMatcher::kindFromName(o.value(QStringLiteral("match")).toString());
        if (!kind)
            return QStringLiteral("第 %1 条规则的匹配方式无法识别").arg(n);
        r.kind = *kind;
        r.pattern = o.value(QStringLiteral("pattern")).toString();
        r.replyTemplate = o.value(QStringLiteral("reply")).toString();
        r.delayMs = o.value(QStringLiteral("delayMs")).toInt();
        QString why;
        auto c = compile(r, &why);
        // Name and reason are filled in by one arg() call, so a "%3" inside a rule's name is not
        // taken for a placeholder.
        if (!c)
            return QStringLiteral("第 %1 条规则“%2”：%3").arg(n).arg(r.name, why);
        read.push_back(std::move(*c));
    }
    rules_ = std::move(read);
    // Anything but "chunk", even a missing value, means the idle gap. Missing numbers take their
    // defaults, and numbers out of range are clamped as in the setters.
    framing_ = file.value(QStringLiteral("framing")).toString() == QStringLiteral("chunk")
                   ? Framing::PerChunk
                   : Framing::IdleGap;
    idleGapMs_ = qBound(1, file.value(QStringLiteral("idleGapMs")).toInt(kDefaultIdleGapMs), 60000);
    cap_ =
        qBound(1, file.value(QStringLiteral("capPerSecond")).toInt(kDefaultCapPerSecond), 100000);
    emit changed();
    return std::nullopt;
}

// Clears only the displayed figures; reply counters and rate windows run on.
void AutoReplyEngine::resetStats()
{
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        rules_[i].stats = {};
        emit statsChanged(int(i));
    }
}
