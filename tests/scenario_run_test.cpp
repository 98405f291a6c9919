// A scenario file run as this terminal, through the real window and a
// loopback center: run, stepped, across a reconnect; its figures against the
// fleet's own binary run with --count 1 on the same kind of center and file.

#include "support/FormFixture.h"

#include "../src/frames/FrameTemplate.h"
#include "../src/scenariorun/ScenarioRunner.h"
#include "../src/sessionview/FootBar.h"
#include "../src/sessionview/SessionView.h"
#include "../src/toolwindows/ScenarioWindow.h"
#include "../src/toolwindows/SendToolsMenu.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <map>

namespace {

// Every frame both ways is 7E, a length, a code and a count, and a sum.
// The fleet's own keys (one terminal ignores them) are set so that the fleet
// runs one terminal by them too.
const char *kFile = R"(count: 500
rate: 100
stages:
  - {duration: 0s, target: 1}
framing: {header_length: "7E {len:1} [...] ??"}
center:
  - {name: ack, frame: "7E {len:1} [81 {cnt:1}] {sum8}"}
  - {name: update, frame: "7E {len:1} [02 {cnt:1}] {sum8}"}
messages:
  - {name: hello, frame: "7E {len:1} [01 {cnt:1} {dev}] {sum8}", on: login, expect: {message: ack, within: 1s}}
  - {name: ask, frame: "7E {len:1} [03 {cnt:1}] {sum8}", on: login, expect: {hex: "7E 02 83", within: 1s}}
  - {name: ping, frame: "7E {len:1} [04 {cnt:1}] {sum8}", on: login, expect: {hex: "7E 02 84", within: 300ms}}
  - {name: update-ok, frame: "7E {len:1} [82 {rx:cnt}] {sum8}", answer: {message: update}, think: 20ms}
  - {name: beat, frame: "7E {len:1} [05 {cnt:1}] {sum8}", every: 1h, jitter: 1s}
)";

// Parses a frame template and renders it with an empty context, so a template with {dev} or
// {rx:...} has nothing to draw on here. The counter reaches the frame through {cnt:...}; callers
// whose template spells its bytes out pass 0, which then has no effect.
QByteArray rendered(const char *frameTemplate, quint64 counter)
{
    const auto t = FrameTemplate::parse(QString::fromUtf8(frameTemplate));
    EXPECT_TRUE(t.ok());
    return t->render(TemplateContext{}, counter);
}

// Matches the file's center entry named ack: {len:1} counts the two bracketed bytes, so ack(0) is
// 7E 02 81 00 and the sum, five bytes in all.
QByteArray ack(quint64 cnt)
{
    return rendered("7E {len:1} [81 {cnt:1}] {sum8}", cnt);
}

// The frame update-ok answers. Its count comes back through {rx:cnt}, so update(7) should bring an
// answer that carries 07.
QByteArray update(quint64 cnt)
{
    return rendered("7E {len:1} [02 {cnt:1}] {sum8}", cnt);
}

// The center's side of the file, the same for the window and the fleet: a
// hello is acknowledged at once, then again (a duplicate) and once with a
// wrong sum, and three updates follow; an ask is answered after 1.5 s, past
// its time-out but within the late window; a ping never.
class Responder
{
public:
    explicit Responder(Center &center) : center_(center) {}

    // Reads what came and answers; call it while waiting.
    void step()
    {
        // Links are visited in rising order, so adding one entry to seen_ when a new link turns up
        // is enough to keep it indexed by link number. Links that have closed still have their
        // place in the count.
        for (int link = 0; link < center_.connections(); ++link) {
            if (int(seen_.size()) <= link)
                seen_.push_back(15); // the login
            const QByteArray in = center_.received(link);
            // The cursor is a reference into seen_, so a frame is marked as read before it is
            // answered, and answer() must not add to seen_ while the reference is in use.
            qsizetype &at = seen_[std::size_t(link)];
            // The length byte counts the code and what follows it, not the 7E, itself or the sum,
            // so a frame takes 3 more bytes than it says. A ping, 7E 02 04 cnt sum, is 3 + 2 = 5.
            // The first test makes sure the length byte is there before it is read; a frame still
            // short of its end stays unread until a later step.
            while (at + 2 <= in.size() && at + 3 + quint8(in[at + 1]) <= in.size()) {
                const QByteArray frame = in.mid(at, 3 + quint8(in[at + 1]));
                at += frame.size();
                frames.push_back(frame);
                answer(link, frame);
            }
        }
        // Sends what has come due. The loop takes its next iterator from erase, because the erased
        // one is no longer valid. Until the first frame starts the clock there is nothing in the
        // map.
        for (auto it = later_.begin(); it != later_.end();) {
            if (clock_.isValid() && clock_.elapsed() >= it->first) {
                center_.send(it->second.first, it->second.second);
                it = later_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::vector<QByteArray> frames; // what the terminal sent after its logins

private:
    // Starts the clock at the first frame, so the due times in later_ are milliseconds since then.
    // Codes other than 01 and 03 get no answer: the pings run into their time-out, and update-ok
    // frames need none.
    void answer(int link, const QByteArray &frame)
    {
        if (!clock_.isValid())
            clock_.start();
        const quint8 code = quint8(frame[2]), cnt = quint8(frame[3]);
        if (code == 0x01) {
            // A copy of the good ack with one added to its last byte, the sum. Header and length
            // still hold, so the frame is cut correctly and is refused for its sum alone; that is
            // the one bad frame expected in hello's figures.
            QByteArray wrong = ack(cnt);
            wrong[wrong.size() - 1] = char(wrong.back() + 1);
            // Six frames go out in a single send, so the receiver has to find their borders by the
            // file's framing. Expected from them: the first ack is hello's answer, the second is
            // unmatched, the third is bad, and the updates 7, 8 and 9 each start an update-ok.
            center_.send(link, ack(cnt) + ack(cnt) + wrong + update(7) + update(8) + update(9));
        } else if (code == 0x03) {
            // Due 1500 ms from now, which is 500 ms past ask's limit of 1 s; the tests expect it
            // as late, not as answered. The length is written out as 02 for the code 83 and the
            // count.
            later_.insert({clock_.elapsed() + 1500, {link, rendered("7E 02 83 {cnt:1} {sum8}", cnt)}});
        }
    }

    // Held by reference, not owned: the center has to outlive its responder.
    Center &center_;
    // For each link, the offset of the first byte not yet read. It starts at 15, past the login,
    // which is not in this file's framing.
    std::vector<qsizetype> seen_;
    QElapsedTimer clock_;
    // Keyed by due time, with the link and the bytes to send. A multimap keeps two answers that
    // come due in the same millisecond.
    std::multimap<qint64, std::pair<int, QByteArray>> later_;
};

// The counts that the window and the fleet are compared by. The order of the fields matters: of(),
// fleetFigures() and the expected values in the tests fill them by position.
struct Figures
{
    quint64 sent = 0, answered = 0, late = 0, timedOut = 0, notSent = 0, pending = 0, bad = 0, unmatched = 0;
    bool operator==(const Figures &) const = default;
};

// Found by gtest when a comparison fails, so the message names each count instead of dumping
// bytes.
std::ostream &operator<<(std::ostream &out, const Figures &f)
{
    return out << "sent " << f.sent << " answered " << f.answered << " late " << f.late << " timed out "
               << f.timedOut << " not sent " << f.notSent << " pending " << f.pending << " bad " << f.bad
               << " unmatched " << f.unmatched;
}

Figures of(const MessageFigures &m)
{
    return {m.sent, m.answered, m.late, m.timedOut, m.notSent, m.pending, m.bad, m.unmatched};
}

// A message that awaits answers: each send ends one way.
bool addsUp(const ScenarioRunner &r, int m)
{
    // Without an expectation nothing can be answered, late, timed out or pending for an answer, so
    // those four must be zero. notSent is left out of that sum, since an answer dropped while it
    // thinks is counted there: update-ok can end with one sent and one not sent.
    const MessageFigures &f = r.figures(m);
    if (!r.message(m).expect)
        return f.answered + f.late + f.timedOut + f.pending == 0;
    return f.sent == f.answered + f.late + f.timedOut + f.notSent + f.pending;
}

// A logged-in window with settings of its own and a directory for scenario files. The window
// remembers its scenario in the settings, so each test starts and ends with them empty.
class ScenarioRunTest : public LoggedInFixture
{
protected:
    void SetUp() override
    {
        // The names must be changed and the settings cleared before the base SetUp runs: a window
        // made earlier could read a scenario remembered elsewhere.
        organization = QCoreApplication::organizationName();
        application = QCoreApplication::applicationName();
        QCoreApplication::setOrganizationName(QStringLiteral("Velkor"));
        QCoreApplication::setApplicationName(QStringLiteral("velkor-scenario-test"));
        QSettings().clear();
        LoggedInFixture::SetUp();
        path = write(QStringLiteral("terminal.yaml"), kFile);
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the base goes first, then the settings are cleared while the
        // test's names still apply. With the old names put back first, clear() would empty the
        // settings kept under those.
        LoggedInFixture::TearDown();
        QSettings().clear();
        QCoreApplication::setOrganizationName(organization);
        QCoreApplication::setApplicationName(application);
    }
    QString write(const QString &name, const QByteArray &text)
    {
        const QString p = dir.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        // The QFile is closed on the way out, which flushes it, so the text is on disk by the time
        // a caller opens the path.
        return p;
    }
    // The panel, opened as the operator does: the foot bar's 发送工具 menu.
    ScenarioWindow *openPanel()
    {
        QAction *open = nullptr;
        for (QToolButton *b : form->FootBar1->findChildren<QToolButton *>())
            if (b->text() == face("发送工具") && b->menu())
                for (QAction *a : b->menu()->actions())
                    if (a->text() == face("运行场景(&S)…"))
                        open = a;
        // ASSERT macros cannot be used in a function that returns a value, so a missing menu entry
        // is recorded here and null goes back to the caller, which asserts on it.
        EXPECT_NE(open, nullptr);
        if (!open)
            return nullptr;
        open->trigger();
        return form->sendToolsMenu().scenarioWindow();
    }
    ScenarioRunner &runner() { return form->scenarioRunner(); }
    int index(const char *name)
    {
        for (int m = 0; m < runner().messageCount(); ++m)
            if (runner().message(m).name == name)
                return m;
        // Marks the test as failed and still returns a valid index, so that the calling expression
        // can finish. The figures read after that belong to the first message.
        ADD_FAILURE() << "no message " << name;
        return 0;
    }
    // Looks the name up afresh on each call, because indexes follow the loaded file: update-ok is
    // 3 in terminal.yaml but 2 in beat.yaml.
    const MessageFigures &figures(const char *name) { return runner().figures(index(name)); }

    QString organization, application;
    QTemporaryDir dir;
    QString path;
};

#ifdef VELKOR_FLEET_EXE
// Reads the fleet's report into the same shape as the window's figures. A file that cannot be
// opened gives an empty map, which then fails the caller's comparison.
std::map<std::string, Figures> fleetFigures(const QString &json)
{
    std::map<std::string, Figures> out;
    QFile f(json);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QJsonObject report = QJsonDocument::fromJson(f.readAll()).object();
    for (const QJsonValue v : report.value(QStringLiteral("messages")).toArray()) {
        const QJsonObject m = v.toObject();
        // A key that is absent from the report reads as 0, so a renamed key shows up as a
        // difference in the figures wherever the window counted something.
        auto n = [&](const char *key) { return quint64(m.value(QLatin1String(key)).toInteger()); };
        out[m.value(QStringLiteral("name")).toString().toStdString()] = {
            n("sent"), n("answered"), n("late"), n("timed_out"), n("not_sent"), n("pending"), n("bad"), n("unmatched")};
    }
    return out;
}

// Runs velkor-fleet --count 1 with the file against the center for `seconds`,
// `serve` answering for the center meanwhile; its figures by message.
template <typename Serve>
void runFleet(const QString &file, int seconds, Center &center, Serve serve, std::map<std::string, Figures> &out)
{
    QTemporaryDir dir;
    const QString json = dir.filePath(QStringLiteral("fleet.json"));
    QProcess fleet;
    fleet.start(QStringLiteral(VELKOR_FLEET_EXE),
                {QStringLiteral("--center"), QStringLiteral("127.0.0.1:%1").arg(center.port()),
                 QStringLiteral("--first"), QStringLiteral("12345600000"), QStringLiteral("--count"),
                 QStringLiteral("1"), QStringLiteral("--scenario"), file, QStringLiteral("--duration"),
                 QString::number(seconds), QStringLiteral("--json"), json});
    ASSERT_TRUE(fleet.waitForStarted(10000));
    // The center lives in this process, so it has to be served while the fleet runs; that is why
    // serve() sits inside the wait. The limit is a minute on top of the run's own length, 64 s for
    // a run of 4.
    const bool ended = waitUntil(
        [&] {
            serve();
            return fleet.state() == QProcess::NotRunning;
        },
        60000 + seconds * 1000);
    // The process is ended before the assertion below, which returns from the function at once and
    // would otherwise leave it running.
    if (!ended) {
        fleet.kill();
        fleet.waitForFinished(5000);
    }
    ASSERT_TRUE(ended);
    ASSERT_EQ(fleet.exitCode(), 0) << fleet.readAllStandardError().toStdString();
    // The figures leave through a parameter because ASSERT macros need a void function. On a
    // failure above, out stays as it was, so callers test HasFatalFailure() before they use it.
    out = fleetFigures(json);
}
#endif

} // namespace

TEST_F(ScenarioRunTest, TheFileRunsAsOneTerminalOfTheFleetWithTheFleetsFigures)
{
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    panel->open(path);
    // An empty message is how the panel shows that the file was accepted.
    ASSERT_EQ(panel->message()->text(), QString());
    // What one terminal does not use is said.
    for (const char *key : {"count", "rate", "stages"})
        EXPECT_TRUE(panel->notice()->text().contains(QLatin1String(key))) << panel->notice()->text().toStdString();
    ASSERT_EQ(panel->table()->rowCount(), 5);

    Responder responder(center);
    panel->findChild<QPushButton *>(QStringLiteral("start"))->click();
    ASSERT_TRUE(runner().running());
    // Each poll also moves the center on, since nothing else calls the responder. Six frames are
    // the three login messages and three update-ok answers; beat is due once an hour and stays out
    // of the count. Waiting for ask's late answer and ping's time-out leaves nothing pending at
    // the stop.
    auto settled = [&] {
        responder.step();
        return figures("hello").answered == 1 && figures("hello").bad == 1 && figures("hello").unmatched == 1 &&
               figures("ask").late == 1 && figures("ping").timedOut == 1 && figures("update-ok").sent == 3 &&
               responder.frames.size() >= 6;
    };
    ASSERT_TRUE(waitUntil(settled, 15000));
    // The updates were answered with their own counts, after the login messages.
    ASSERT_GE(responder.frames.size(), 6u);
    // Frames 0 to 2 are hello, ask and ping; the answers follow, delayed by their 20 ms of
    // thinking. Updates 7, 8 and 9 are answered in order, so index 3 carries 07 and index 5
    // carries 09. The counts are written into the template, so the 0 passed here is unused.
    EXPECT_EQ(responder.frames[3], rendered("7E {len:1} [82 07] {sum8}", 0));
    EXPECT_EQ(responder.frames[5], rendered("7E {len:1} [82 09] {sum8}", 0));
    panel->findChild<QPushButton *>(QStringLiteral("stop"))->click();
    EXPECT_FALSE(runner().running());

    // The panel shows the figures, and the last exchange whole.
    panel->refreshNow();
    // A message's index is also its row in the table, so one number serves the runner and the
    // panel.
    const int ask = index("ask");
    EXPECT_EQ(panel->table()->item(ask, ScenarioWindow::Late)->text(), QStringLiteral("1"));
    EXPECT_TRUE(panel->table()->item(ask, ScenarioWindow::Last)->text().startsWith(face("迟到的应答")));
    const int hello = index("hello");
    EXPECT_EQ(panel->table()->item(hello, ScenarioWindow::Answered)->text(), QStringLiteral("1"));
    // One answer is enough for a median, so the cell holds a time and not the dash that stands for
    // none.
    EXPECT_NE(panel->table()->item(hello, ScenarioWindow::P50)->text(), QStringLiteral("-"));
    panel->table()->selectRow(hello);
    EXPECT_TRUE(panel->detail()->text().contains(QString::fromLatin1(runner().last(hello).sent.toHex(' ').toUpper())));

    std::map<std::string, Figures> window;
    for (int m = 0; m < runner().messageCount(); ++m) {
        EXPECT_TRUE(addsUp(runner(), m)) << runner().message(m).name;
        window[runner().message(m).name] = of(runner().figures(m));
    }

#ifdef VELKOR_FLEET_EXE
    // The fleet's own binary, one terminal, the same file, a center of its own
    // that answers the same way; bounded in time.
    Center fleetCenter;
    // A second responder, since the read offsets and the clock belong to one center's links.
    Responder fleetResponder(fleetCenter);
    std::map<std::string, Figures> fleetSays;
    // Four seconds leave room for ask's answer at 1.5 s, so the fleet can settle its messages as
    // the window did before its stop.
    runFleet(path, 4, fleetCenter, [&] { fleetResponder.step(); }, fleetSays);
    // A failed assertion inside runFleet returns from that function alone, so the test has to stop
    // itself here.
    if (HasFatalFailure())
        return;
    // Equal sizes, together with each of the window's names being found below, mean that both
    // sides hold the same set of messages.
    ASSERT_EQ(fleetSays.size(), window.size());
    for (const auto &[name, f] : window) {
        ASSERT_TRUE(fleetSays.count(name)) << name;
        EXPECT_EQ(fleetSays.at(name), f) << name;
    }
    // By position: 1 sent, 1 answered, 1 bad and 1 unmatched. Equal figures could still both be
    // wrong, so these two rows are also pinned to what the center sent.
    EXPECT_EQ(window["hello"], (Figures{1, 1, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(window["update-ok"], (Figures{3, 0, 0, 0, 0, 0, 0, 0}));
#else
    // Reached after the window's own checks, and a failure recorded there still fails the test.
    GTEST_SKIP() << "the fleet is not built here";
#endif
}

TEST_F(ScenarioRunTest, StepModeSendsNothingByItselfAndEachSendSaysWhatItsExpectationDid)
{
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    panel->open(path);
    panel->findChild<QCheckBox *>(QStringLiteral("step"))->setChecked(true);
    panel->findChild<QPushButton *>(QStringLiteral("start"))->click();
    ASSERT_TRUE(runner().running());
    EXPECT_EQ(runner().stateText(), face("单步：运行中"));
    // Long enough for the login messages to have gone out had step mode not held them back.
    settle(300);
    // Logged in: nothing but the login went out.
    EXPECT_EQ(center.received(link).size(), 15);
    // An answer sent before anything it answers came: its field is empty, and said so.
    panel->sendButton(index("update-ok"))->click();
    ASSERT_TRUE(waitUntil([&] { return center.received(link).size() == 15 + 4; }));
    EXPECT_TRUE(runner().last(index("update-ok")).expectation.contains(face("还没有收到它应答的帧")));
    center.send(link, update(0x42));
    settle(300);
    // An update came: nothing went out by itself.
    EXPECT_EQ(center.received(link).size(), 15 + 4);
    EXPECT_EQ(figures("hello").sent, 0u);
    EXPECT_EQ(figures("update-ok").sent, 1u);
    EXPECT_TRUE(runner().last(index("update-ok")).expectation.contains(face("按“发送”应答")));

    // "发送" renders the template now: the answer copies the count of the update it answers.
    panel->sendButton(index("update-ok"))->click();
    // With an update to answer, the length is 2 and the frame is 7E 02 82 42 and the sum. The
    // earlier one had an empty field and so one byte less: 7E 01 82 and the sum, the 4 bytes
    // counted above.
    const QByteArray answered = rendered("7E {len:1} [82 42] {sum8}", 0);
    ASSERT_TRUE(waitUntil([&] { return center.received(link).endsWith(answered); }));
    EXPECT_EQ(figures("update-ok").sent, 2u);

    // hello twice: its counter goes on, the window's device number stands in
    // for the device file's; the first is answered, the panel says so.
    const QByteArray number = form->Edit3->text().trimmed().toLatin1();
    // The number from the window's edit field stands for {dev}. No hello has gone out yet in this
    // run, so the counter starts at 0 and the second send carries 1.
    auto helloFrame = [&](quint64 cnt) {
        const auto t = FrameTemplate::parse(QStringLiteral("7E {len:1} [01 {cnt:1} {dev}] {sum8}"));
        return t->render(TemplateContext{number, 0, nullptr, nullptr}, cnt);
    };
    const int hello = index("hello");
    panel->sendButton(hello)->click();
    ASSERT_TRUE(waitUntil([&] { return center.received(link).endsWith(helloFrame(0)); }));
    EXPECT_TRUE(runner().last(hello).expectation.startsWith(face("等应答")));
    center.send(link, ack(0));
    ASSERT_TRUE(waitUntil([&] { return figures("hello").answered == 1; }));
    panel->refreshNow();
    EXPECT_TRUE(panel->table()->item(hello, ScenarioWindow::Last)->text().startsWith(face("已应答，用时")));
    // Left without an ack on purpose. The ping below needs about 600 ms to time out, which is less
    // than hello's 1 s, so this hello is still awaited when the run stops and is counted as
    // pending.
    panel->sendButton(hello)->click();
    ASSERT_TRUE(waitUntil([&] { return center.received(link).endsWith(helloFrame(1)); }));

    // ping is never answered: late after 300 ms, timed out after 600 ms.
    const int ping = index("ping");
    panel->sendButton(ping)->click();
    ASSERT_TRUE(waitUntil([&] { return figures("ping").timedOut == 1; }));
    panel->refreshNow();
    EXPECT_TRUE(panel->table()->item(ping, ScenarioWindow::Last)->text().startsWith(face("超时")));
    EXPECT_EQ(panel->table()->item(ping, ScenarioWindow::TimedOut)->text(), QStringLiteral("1"));

    // Stopped: the hello still awaited in time is pending; the figures add up.
    panel->findChild<QPushButton *>(QStringLiteral("stop"))->click();
    EXPECT_EQ(figures("hello").pending, 1u);
    for (int m = 0; m < runner().messageCount(); ++m)
        EXPECT_TRUE(addsUp(runner(), m)) << runner().message(m).name;
    EXPECT_FALSE(panel->sendButton(hello)->isEnabled());
    // Stopped, "发送" sends nothing.
    const qsizetype before = center.received(link).size();
    EXPECT_FALSE(runner().sendNow(hello));
    settle(100);
    EXPECT_EQ(center.received(link).size(), before);
}

TEST_F(ScenarioRunTest, WhatALinkScheduledGoesWithItAndTheNextLoginStartsAgain)
{
    const QString file = write(QStringLiteral("beat.yaml"), R"(framing: {header_length: "7E {len:1} [...] ??"}
center:
  - {name: update, frame: "7E {len:1} [02 {cnt:1}] {sum8}"}
messages:
  - {name: hello, frame: "7E {len:1} [01 {cnt:1}] {sum8}", on: login}
  - {name: beat, frame: "7E {len:1} [05 {cnt:1}] {sum8}", every: 100ms, jitter: 20ms, expect: {hex: "7E 02 85", within: 5s}}
  - {name: update-ok, frame: "7E {len:1} [82 {rx:cnt}] {sum8}", answer: {message: update}, think: 2s}
)");
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    panel->open(file);
    ASSERT_EQ(panel->message()->text(), QString());
    EXPECT_FALSE(panel->notice()->isVisibleTo(panel)); // nothing of the fleet's own
    ASSERT_TRUE(runner().start());
    ASSERT_TRUE(waitUntil([&] { return figures("beat").sent >= 3; }));
    center.send(link, update(3));
    // An answer counts as sent once it is scheduled, before its 2 s of thinking are over, so this
    // passes while nothing has gone out yet.
    ASSERT_TRUE(waitUntil([&] { return figures("update-ok").sent == 1; }));
    // The link goes while the answer thinks and the beats await theirs.
    form->dxchk->setChecked(true);
    // Taken before the link closes. None of these beats was answered, so the drop must turn each
    // into a time-out; the later check allows more, as another beat may go out before the drop is
    // noticed.
    const quint64 beats = figures("beat").sent;
    center.close(link);
    ASSERT_TRUE(waitUntil([&] { return center.connections() == 2; }));
    // The answer that was still thinking moves to notSent instead of waiting for the next link.
    EXPECT_EQ(figures("update-ok").notSent, 1u);
    EXPECT_GE(figures("beat").timedOut, beats);
    const int next = center.awaitConnection(1);
    ASSERT_EQ(next, 1);
    // The next login sends hello again, its counter going on; the beats start again.
    const QByteArray secondHello = rendered("7E {len:1} [01 01] {sum8}", 0);
    // The count is 01 where the first link's hello had 00: a new login sends the message again but
    // does not reset its counter.
    ASSERT_TRUE(waitUntil([&] { return center.received(next).contains(secondHello); }));
    EXPECT_TRUE(center.received(0).contains(rendered("7E {len:1} [01 00] {sum8}", 0)));
    const quint64 after = figures("beat").sent;
    ASSERT_TRUE(waitUntil([&] { return figures("beat").sent >= after + 2; }));
    // Nothing the first link scheduled went out on the second: no update-ok.
    settle(100);
    EXPECT_FALSE(center.received(next).contains(rendered("7E {len:1} [82 03] {sum8}", 0)));
    runner().stop();
    // Beats wait up to 5 s for an answer and these are far younger, so the stop finds them
    // pending.
    EXPECT_GE(figures("beat").pending, 1u);
    for (int m = 0; m < runner().messageCount(); ++m)
        EXPECT_TRUE(addsUp(runner(), m)) << runner().message(m).name;
}

TEST_F(ScenarioRunTest, ABadFileIsRefusedWithItsLineAndKeyAndTheRunKeepsItsFile)
{
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    panel->open(path);
    // The unknown field {nope} stands on the second line, in the first message, which gives the
    // bad.yaml:2 and messages[0].frame looked for in the error.
    const QString bad = write(QStringLiteral("bad.yaml"), "messages:\n  - {name: x, frame: \"7E {nope}\"}\n");
    panel->open(bad);
    EXPECT_TRUE(panel->message()->text().contains(QStringLiteral("bad.yaml:2"))) << panel->message()->text().toStdString();
    EXPECT_TRUE(panel->message()->text().contains(QStringLiteral("messages[0].frame")));
    EXPECT_EQ(runner().path(), path);
    EXPECT_EQ(panel->table()->rowCount(), 5);
    // Another file while running is refused; nothing lost.
    ASSERT_TRUE(runner().start());
    EXPECT_TRUE(runner().load(bad).has_value());
    EXPECT_EQ(runner().path(), path);
    runner().stop();
}

TEST_F(ScenarioRunTest, TheSendPaneMenuAndTheSessionViewReachTheSamePanelAndTheFileIsRemembered)
{
    QAction *action = form->sendToolsMenu().scenarioAction();
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(form->sendToolsMenu().openActions().contains(action)); // the send pane's menu
    SessionView *view = form->openSessionView();
    QToolButton *button = nullptr;
    // Looks for a button that shares the menu's own action, not merely one with the same text, so
    // both places open one panel.
    for (QToolButton *b : view->findChildren<QToolButton *>())
        if (b->defaultAction() == action)
            button = b;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), face("运行场景…"));
    button->click();
    ScenarioWindow *panel = form->sendToolsMenu().scenarioWindow();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    panel->open(path);
    panel->findChild<QCheckBox *>(QStringLiteral("step"))->setChecked(true);

    // The next start opens it again, in step mode.
    form.reset();
    // The old window was destroyed first. Assigning straight over it would build the new one while
    // the old still lived, and it might read the settings before the old one had finished with
    // them.
    form = std::make_unique<TForm1>();
    EXPECT_EQ(form->scenarioRunner().path(), path);
    EXPECT_TRUE(form->scenarioRunner().stepMode());
}

TEST_F(ScenarioRunTest, TheFilesFramingFindsTheFramesAnswersAreSentFor)
{
    struct Case
    {
        const char *framing;
        std::vector<QByteArray> writes;
        quint64 answers;
    };
    // Two updates back to back, 7E 02 01 and 7E 02 02, with nothing between them to mark the
    // border.
    const QByteArray two = QByteArray::fromHex("7E02017E0202");
    // In the last case 7E 01 02 is a whole frame, as a length of 1 covers the 02; the 7E left over
    // has to be kept until 01 02 arrives in the next write.
    const std::vector<Case> cases = {
        // Each read one frame: two updates in one read are two answers.
        {"read", {two}, 2},
        // A quiet gap ends a frame: both are one frame, answered once.
        {"{gap: 60ms}", {two}, 1},
        // A delimiter, the second frame's cut across writes.
        {"{delimiter: \"0D 0A\"}", {QByteArray::fromHex("7E02010D0A7E02020D"), QByteArray::fromHex("0A")}, 2},
        // A header and a length, the frame cut inside its header.
        {"{header_length: \"7E {len:1} [...]\"}", {QByteArray::fromHex("7E01027E"), QByteArray::fromHex("0102")}, 2},
    };
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.framing);
        const QString file = write(QStringLiteral("framing%1.yaml").arg(k++),
                                   QByteArray("framing: ") + c.framing + R"(
messages:
  - {name: update-ok, frame: "7E 01 01", answer: {hex_any: "7E"}}
)");
        panel->open(file);
        ASSERT_EQ(panel->message()->text(), QString());
        ASSERT_TRUE(runner().start());
        // The cases share one link, whose received bytes keep growing, so each case measures from
        // where the one before it ended.
        const qsizetype before = center.received(link).size();
        for (const QByteArray &w : c.writes) {
            center.send(link, w);
            // Waiting for delivery keeps the writes apart, so a frame cut between them really
            // arrives in two pieces.
            ASSERT_TRUE(center.awaitDelivered(link));
            settle(20);
        }
        // Waits for at least the expected number, then gives surplus answers 200 ms to appear
        // before the exact comparison. That is well over the 60 ms gap, so a second frame ended by
        // quiet would show.
        ASSERT_TRUE(waitUntil([&] { return figures("update-ok").sent >= c.answers; }));
        settle(200); // no more than that
        EXPECT_EQ(figures("update-ok").sent, c.answers);
        // Each answer is 7E 01 01, three bytes, so two answers add 6.
        EXPECT_EQ(center.received(link).size() - before, qsizetype(3 * c.answers));
        // The run must stop before the next case, since a file cannot be loaded while one is
        // running.
        runner().stop();
    }
}

TEST_F(ScenarioRunTest, TheOperatorPicksAKindOfTerminalAndItsOwnMessagesGo)
{
    const QString file = write(QStringLiteral("kinds.yaml"), R"(messages:
  - {name: hello, frame: "7E 01", on: login}
profiles:
  - name: sign
    weight: 3
    messages:
      - {name: sign-hello, frame: "7E 0A", on: login}
  - name: clock
    weight: 1
    messages:
      - {name: clock-hello, frame: "7E 0B", on: login}
)");
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    panel->open(file);
    auto *kinds = panel->findChild<QComboBox *>(QStringLiteral("profile"));
    ASSERT_NE(kinds, nullptr);
    ASSERT_EQ(kinds->count(), 2);
    EXPECT_EQ(kinds->itemText(1), QStringLiteral("clock"));
    EXPECT_TRUE(kinds->isEnabled());
    EXPECT_TRUE(panel->notice()->text().contains(QStringLiteral("weight")));
    kinds->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt keeps for the user's own
    // choice, so the test emits it itself.
    emit kinds->activated(1);
    ASSERT_EQ(runner().profile(), 1);
    ASSERT_EQ(panel->table()->rowCount(), 2);
    EXPECT_EQ(panel->table()->item(1, ScenarioWindow::Name)->text(), QStringLiteral("clock-hello"));
    const qsizetype before = center.received(link).size();
    panel->findChild<QPushButton *>(QStringLiteral("start"))->click();
    // Four bytes are the shared hello, 7E 01, and the clock's own, 7E 0B. The exact comparison
    // after the pause also rules out the sign's 7E 0A.
    ASSERT_TRUE(waitUntil([&] { return center.received(link).size() >= before + 4; }));
    settle(100);
    EXPECT_EQ(center.received(link).mid(before), QByteArray::fromHex("7E017E0B"));
    EXPECT_FALSE(kinds->isEnabled()); // not while running
    runner().stop();
}

TEST_F(ScenarioRunTest, PastSixtyFourAwaitedAnswersSendsAreNotSentAndCounted)
{
    // A send every 2 ms that waits 60 s for an answer the center does not give, so the awaited
    // ones pile up to the limit quickly and none times out during the test.
    const QString file = write(QStringLiteral("flood.yaml"), R"(messages:
  - {name: query, frame: "7E 05 {cnt:2be}", every: 2ms, expect: {hex: "7E 85", within: 60s}}
)");
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    panel->open(file);
    ASSERT_TRUE(runner().start());
    ASSERT_TRUE(waitUntil([&] { return figures("query").notSent >= 3; }, 10000));
    runner().stop();
    const MessageFigures &f = figures("query");
    EXPECT_EQ(f.pending, ScenarioRunner::kMaxAwaited);
    // What was refused is still part of sent. A query is 7E 05 and a two-byte count, 4 bytes, so
    // with a limit of 64 the center should hold 15 + 4 * 64 = 271 bytes.
    EXPECT_EQ(f.sent, f.pending + f.notSent);
    // Only those that went out reached the center.
    EXPECT_TRUE(waitUntil([&] { return center.received(link).size() == 15 + 4 * qsizetype(f.pending); }));
}

TEST_F(ScenarioRunTest, ARememberedFileThatNoLongerReadsIsSaidWhenThePanelOpens)
{
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    panel->open(path);
    QFile::remove(path);
    form.reset();
    form = std::make_unique<TForm1>();
    // Fetched again because the earlier pointer came from the window that was just destroyed.
    panel = openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->message()->text().startsWith(face("上次的场景未能打开：terminal.yaml"))) << panel->message()->text().toStdString();
    EXPECT_FALSE(panel->findChild<QPushButton *>(QStringLiteral("start"))->isEnabled());
}

TEST_F(ScenarioRunTest, TheFilesReplyAnswersEachBurstOnceTheLineIsQuietAsTheFleetDoes)
{
    const QString file = write(QStringLiteral("reply.yaml"), R"(reply: fail
quiet_gap: 80ms
messages:
  - {name: hello, frame: "7E 01", on: login}
)");
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    panel->open(file);
    EXPECT_FALSE(panel->notice()->isVisibleTo(panel)); // reply and quiet_gap are used
    ASSERT_TRUE(runner().start());
    ASSERT_TRUE(waitUntil([&] { return center.received(link).size() == 15 + 2; }));
    // One burst of three writes: one reply, after the line went quiet.
    for (int k = 0; k < 3; ++k) {
        center.send(link, QByteArray::fromHex("7E02AA"));
        ASSERT_TRUE(center.awaitDelivered(link));
    }
    ASSERT_TRUE(waitUntil([&] { return runner().replies() == 1; }));
    // More than three times the quiet gap of 80 ms, so a second reply to the same burst would have
    // shown by now.
    settle(300);
    EXPECT_EQ(runner().replies(), 1u);
    EXPECT_EQ(center.received(link).mid(15), QByteArray::fromHex("7E01") + QByteArray::fromHex("7E0102"));
    EXPECT_TRUE(runner().stateText().contains(face("已应答 1 次")));
    runner().stop();

    // Step mode: nothing by itself, the reply neither.
    runner().setStepMode(true);
    ASSERT_TRUE(runner().start());
    center.send(link, QByteArray::fromHex("7E02AA"));
    settle(300);
    EXPECT_EQ(runner().replies(), 0u);
    // 15 for the login, 2 for the first run's hello and 3 for its reply make 20. The second run
    // added neither a hello nor a reply. Its count of replies is 0, so starting again also resets
    // that.
    EXPECT_EQ(center.received(link).size(), 15 + 2 + 3);
    runner().stop();
}

TEST_F(ScenarioRunTest, ThePanelReadsToAssistiveTechnologyByNameRowsAndCells)
{
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    panel->open(path);
    // Every control the operator reaches says what it is.
    for (QWidget *w : panel->findChildren<QWidget *>()) {
        // Hidden widgets and those that cannot take the focus are passed over, as the operator
        // does not reach them with the keyboard.
        if (!w->isVisibleTo(panel) || w->focusPolicy() == Qt::NoFocus)
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->metaObject()->className() << " "
                                                           << w->objectName().toStdString();
    }
    // The table as a table: its headers and each row's cells, the send button by its message.
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(panel->table());
    ASSERT_NE(table, nullptr);
    QAccessibleTableInterface *cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->rowCount(), 5);
    EXPECT_EQ(cells->columnDescription(ScenarioWindow::Late), face("迟到"));
    QAccessibleInterface *name = cells->cellAt(index("ask"), ScenarioWindow::Name);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(QAccessible::Name), QStringLiteral("ask"));
    QAccessibleInterface *send = QAccessible::queryAccessibleInterface(panel->sendButton(index("ask")));
    EXPECT_EQ(send->text(QAccessible::Name), face("发送 ask"));
}

// A center that drops the first link right after it sent an update the
// hello's answer is waiting on, and acknowledges the hello on the next.
class DropOnce
{
public:
    explicit DropOnce(Center &center) : center_(center) {}
    void step()
    {
        for (int link = 0; link < center_.connections(); ++link) {
            if (int(seen_.size()) <= link)
                seen_.push_back(15);
            const QByteArray in = center_.received(link);
            qsizetype &at = seen_[std::size_t(link)];
            while (at + 2 <= in.size() && at + 3 + quint8(in[at + 1]) <= in.size()) {
                const QByteArray frame = in.mid(at, 3 + quint8(in[at + 1]));
                at += frame.size();
                // Answers to updates, code 82, are read past and ignored; just a hello moves this
                // center.
                if (quint8(frame[2]) != 0x01)
                    continue;
                // The update goes out before the close, so the terminal has an answer thinking,
                // for 500 ms, when the link ends. This hello gets no ack and has to end as a
                // time-out.
                if (link == 0) {
                    center_.send(0, update(5));
                    center_.close(0);
                } else {
                    // Echoes the hello's own count, which is 1 on the second link because the
                    // counter goes on across logins.
                    center_.send(link, ack(quint8(frame[3])));
                }
            }
        }
    }

private:
    Center &center_;
    std::vector<qsizetype> seen_;
};

TEST_F(ScenarioRunTest, ADropCountsAsTheFleetsTerminalsCountIt)
{
    const QString file = write(QStringLiteral("drop.yaml"), R"(framing: {header_length: "7E {len:1} [...] ??"}
center:
  - {name: ack, frame: "7E {len:1} [81 {cnt:1}] {sum8}"}
  - {name: update, frame: "7E {len:1} [02 {cnt:1}] {sum8}"}
messages:
  - {name: hello, frame: "7E {len:1} [01 {cnt:1}] {sum8}", on: login, expect: {message: ack, within: 1s}}
  - {name: update-ok, frame: "7E {len:1} [82 {rx:cnt}] {sum8}", answer: {message: update}, think: 500ms}
)");
    form->dxchk->setChecked(true); // the window connects again by itself, as the fleet does
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    panel->open(file);
    DropOnce center1(center);
    ASSERT_TRUE(runner().start());
    ASSERT_TRUE(waitUntil(
        [&] {
            center1.step();
            return figures("hello").answered == 1 && figures("hello").timedOut == 1 &&
                   figures("update-ok").notSent == 1;
        },
        15000));
    runner().stop();
    std::map<std::string, Figures> window;
    for (int m = 0; m < runner().messageCount(); ++m)
        window[runner().message(m).name] = of(runner().figures(m));
    // Two hellos, one per link: the first timed out by the drop, the second answered.
    EXPECT_EQ(window["hello"], (Figures{2, 1, 0, 1, 0, 0, 0, 0}));
    // Counted as sent when it was scheduled, then as not sent when the link went during its
    // thinking.
    EXPECT_EQ(window["update-ok"], (Figures{1, 0, 0, 0, 1, 0, 0, 0}));
#ifdef VELKOR_FLEET_EXE
    Center fleetCenter;
    DropOnce center2(fleetCenter);
    std::map<std::string, Figures> fleetSays;
    runFleet(file, 3, fleetCenter, [&] { center2.step(); }, fleetSays);
    if (HasFatalFailure())
        return;
    // Comparing the maps whole checks the message names and the figures together.
    EXPECT_EQ(fleetSays, window);
#else
    GTEST_SKIP() << "the fleet is not built here";
#endif
}

TEST_F(ScenarioRunTest, AFilesNameIsShownAsItIsNeverAsMarkup)
{
    // A file name that would switch to bold if it were read as rich text.
    const QString file = write(QStringLiteral("<b>bold.yaml"), "messages:\n  - {name: hello, frame: \"7E 01\", on: login}\n");
    ScenarioWindow *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    panel->open(file);
    auto *name = panel->findChild<QLabel *>(QStringLiteral("file"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("<b>bold.yaml"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    // A tooltip has no text format to set and Qt guesses at markup in it, so there the name has to
    // be escaped, while the label can show it as plain text.
    EXPECT_TRUE(name->toolTip().contains(QStringLiteral("&lt;b&gt;bold.yaml")));
}
