#pragma once

#include "MessageFigures.h"

#include "../sendtools/SendPort.h"
#include "AnswerBook.h"
#include "Protocol.h"
#include "frames/FrameMatcher.h"
#include "frames/FrameSplitter.h"
#include "frames/FrameTemplate.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

// "运行场景": the window does with a scenario file what one terminal of the
// fleet does with it: its messages on login, every period (jitter drawn), in
// answer to the center's frames, after their think times; their answers
// awaited and credited by the fleet's accounting; the frames found by the
// file's framing. In step mode nothing goes out by itself: the operator sends
// each message. What is scheduled belongs to the link and goes with it.
// No widgets and no network: it sends through the port the window gives it.
class ScenarioRunner : public QObject
{
    Q_OBJECT
public:
    // Sends a terminal may have awaiting their answers, and answers waiting out
    // their think time, as each of the fleet's terminals: past it, not sent.
    static constexpr std::size_t kMaxAwaited = 64;
    static constexpr int kMaxThinking = 64;

    // `linked`: whether the terminal is logged in now.
    ScenarioRunner(SendPort port, std::function<bool()> linked, QObject *parent = nullptr);
    ~ScenarioRunner() override;

    // Reads the file; nullopt when it is the run's file now, else why not
    // (its line and key, in Chinese). Refused while running.
    std::optional<QString> load(const QString &path);
    const Protocol *protocol() const { return protocol_.get(); }
    QString path() const;

    // The file's kinds of terminal ("profiles"); one unnamed when it has none.
    QStringList profileNames() const;
    int profile() const { return profile_; }
    bool setProfile(int index); // false while running or out of range
    bool stepMode() const { return step_; }
    bool setStepMode(bool on); // false while running
    // What the file gives that one terminal does not use, in Chinese: each is
    // said, not silently dropped.
    QStringList ignored() const;

    // The file, the kind of terminal and step mode, remembered for the next
    // start; the reason when the settings could not be written.
    std::optional<QString> remember() const;
    // What was remembered, opened again; the reason when the file no longer reads.
    std::optional<QString> restore();
    // Why the remembered file did not open at the last restore; empty if it did.
    const QString &restoreProblem() const { return restoreProblem_; }

    // Starts a new run (the figures from 0); at once when logged in, else at
    // the next login. False without a file.
    bool start();
    void stop(); // what is awaited in time is pending, as at the end of a fleet's run
    bool running() const { return running_; }
    QString stateText() const;

    void linkUp();      // logged in: the login sent
    void linkDropped(); // the link went: what it scheduled goes, its awaited answers time out
    void feed(const QByteArray &chunk); // what the center sent, as it came

    // Step mode's "发送", or at any time: the message goes now, its template
    // rendered with its counter, the time and the fields of the last frame it
    // answers. False when nothing went out (and it counts as not sent).
    bool sendNow(int message);

    // The file's `reply`: each burst the center sends answered with the
    // update's reply once the line is quiet `quiet_gap` (50 ms unless set), as
    // the fleet's terminals do; the replies sent in this run.
    quint64 replies() const { return replies_; }

    int messageCount() const { return int(messages_.size()); }
    const scenario::Message &message(int index) const { return messages_[std::size_t(index)].def; }
    const MessageFigures &figures(int index) const { return messages_[std::size_t(index)].figures; }
    const LastExchange &last(int index) const { return messages_[std::size_t(index)].last; }
    // How the message goes out, in words: "登录时", "每 30s ±3s", "应答 update"…
    QString triggerText(int index) const;

    // The clock for answers (the accounting's); tests may not need it.
    using Clock = answers::Clock;

signals:
    void messageChanged(int index); // its figures or its last exchange
    void stateChanged();            // running, stopped, another file or profile

private:
    struct Compiled
    {
        scenario::Message def;
        FrameTemplate frame;
        std::optional<FrameMatcher> matcher;  // answer: a pattern
        std::optional<FrameTemplate> reads;   // answer: a center frame
        MessageFigures figures;
        LastExchange last;
        quint64 counter = 0;
        QHash<QString, QByteArray> received; // the fields of the last frame it answers
        bool copies = false;                  // its frame has {rx:NAME}
    };
    enum class Due { Send, Fire, Timeout, Expire, FrameEnd, Gap };
    struct Entry
    {
        Clock::time_point when;
        quint32 link = 0;
        Due kind = Due::Send;
        int message = 0;
        QHash<QString, QByteArray> received; // Fire: the fields it copies
        bool copies = false;
    };
    class Book;

    void compile();
    void begin(); // the link's messages start
    void endLink(bool stopping);
    void trigger(int m, Clock::time_point now, const QHash<QString, QByteArray> *received);
    bool fire(int m, const QHash<QString, QByteArray> *received);
    void frame(std::string_view frame, Clock::time_point now);
    int triggers(const Compiled &c, std::string_view frame, QHash<QString, QByteArray> *fields) const;
    void schedule(Entry e);
    void arm();
    void onTimer();
    void handle(Entry &e, Clock::time_point now);
    Clock::duration draw(const scenario::Draw &d);
    Clock::duration period(const scenario::Message &m);
    void touched(int m);
    void burstEnded(Clock::time_point now);

    SendPort port_;
    std::function<bool()> linked_;
    std::shared_ptr<const Protocol> protocol_;
    std::vector<scenario::Profile> profiles_;
    int profile_ = 0;
    bool step_ = false;
    bool running_ = false;
    bool active_ = false; // running and logged in: the link's messages go
    quint32 link_ = 0;    // bumps with every link; what an older one scheduled is stale
    std::vector<Compiled> messages_;
    std::unique_ptr<answers::AnswerRules> rules_;
    bool expects_ = false;
    std::vector<answers::Awaited> awaited_;
    int thinking_ = 0;
    FrameSplitter::State split_;
    Clock::time_point lastRead_;
    bool frameEndArmed_ = false;
    QByteArray reply_;  // the update's reply the file asks for; empty: none
    int quietGapMs_ = 50;
    bool gapArmed_ = false;
    quint64 replies_ = 0;
    std::vector<Entry> dues_; // a heap by `when`, the soonest first
    QTimer timer_;
    std::minstd_rand rng_;
    QString restoreProblem_;
};
