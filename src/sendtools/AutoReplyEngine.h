#pragma once

#include "../frames/FrameMatcher.h"
#include "../frames/FrameSplitter.h"
#include "../frames/FrameTemplate.h"
#include "SendPort.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Protocol;

struct ReplyRule
{
    QString name;
    bool enabled = false;
    FrameMatcher::Kind kind = FrameMatcher::Kind::HexAtStart;
    QString pattern;
    QString replyTemplate;
    int delayMs = 0;
    bool operator==(const ReplyRule &) const = default;
};

struct RuleStats
{
    quint64 hits = 0;     // occurrences matched while the rule was enabled
    quint64 replies = 0;  // replies that went out
    quint64 heldBack = 0; // matches the per-second cap did not answer
    // Matches not answered because the frame has no field the reply copies
    // ({rx:NAME}): it is no frame of the protocol's, or one whose checksum is wrong.
    quint64 missingField = 0;
};

// "自动应答": rules that answer received frames. A frame is what arrives
// between idle gaps, or each chunk the poll takes, as chosen. Every rule
// answers each occurrence of its pattern in a frame, at most capPerSecond
// times a second, so two simulators answering each other cannot run away.
class AutoReplyEngine : public QObject
{
    Q_OBJECT
public:
    enum class Framing { IdleGap, PerChunk };

    static constexpr int kDefaultIdleGapMs = 20;
    static constexpr int kDefaultCapPerSecond = 100;
    static constexpr qsizetype kMaxFrame = 1024 * 1024; // a frame this long ends here

    explicit AutoReplyEngine(SendPort port, QObject *parent = nullptr);

    int size() const { return int(rules_.size()); }
    const ReplyRule &rule(int index) const { return rules_[size_t(index)].rule; }
    RuleStats stats(int index) const { return rules_[size_t(index)].stats; }

    // Each answers why it refused (nothing changed), or nothing.
    std::optional<QString> add(const ReplyRule &rule);
    std::optional<QString> replace(int index, const ReplyRule &rule);
    void remove(int index);
    void setEnabled(int index, bool enabled);
    // Every rule's hits, replies and held-back count start again from 0.
    void resetStats();
    static std::optional<QString> check(const ReplyRule &rule);

    Framing framing() const { return framing_; }
    void setFraming(Framing framing);
    int idleGapMs() const { return idleGapMs_; }
    void setIdleGapMs(int ms);
    int capPerSecond() const { return cap_; }
    void setCapPerSecond(int cap);

    // With a protocol in force the frames are the protocol's, found across
    // reads by its framing (the rules' own framing waits until it goes), and
    // a reply's {rx:NAME} copies that field of the center's frame it answers.
    void setProtocol(std::shared_ptr<const Protocol> protocol);
    const Protocol *protocol() const { return protocol_.get(); }

    // The clock the cap counts seconds by (ms); tests may hold it still.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

    void feed(const QByteArray &chunk);
    void linkDropped();

    // Rules and framing as remembered; restoring refuses a file that is not
    // one and keeps what it had.
    QByteArray toJson() const;
    std::optional<QString> restoreJson(const QByteArray &json);

    // Disabled: an update frame (7E 02 at the start) answered with 7E 01 01.
    static ReplyRule exampleRule();

signals:
    void changed();              // the rules or the framing
    void statsChanged(int rule); // hits, replies or held back

private:
    struct Compiled
    {
        ReplyRule rule;
        FrameMatcher matcher;
        FrameTemplate reply;
        RuleStats stats;
        quint64 counter = 0;
        qint64 windowStart = 0;
        int windowCount = 0;
    };
    static std::optional<Compiled> compile(const ReplyRule &rule, QString *why);
    void frameEnded();
    void feedByProtocol(const QByteArray &chunk);
    // 1 when the protocol in force reads the frame as its center frame `name`.
    int isMessage(const QByteArray &frame, const QString &name) const;
    void answer(const QByteArray &frame);
    void sendReply(int index, const QByteArray &bytes, const QString &origin);

    SendPort port_;
    std::vector<Compiled> rules_;
    Framing framing_ = Framing::IdleGap;
    int idleGapMs_ = kDefaultIdleGapMs;
    int cap_ = kDefaultCapPerSecond;
    std::function<qint64()> clock_;
    QByteArray frame_;
    QTimer gap_;
    std::shared_ptr<const Protocol> protocol_;
    FrameSplitter::State split_; // the protocol's frame still coming
};
