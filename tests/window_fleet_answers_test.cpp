// One accounting for both programs: the window's figures for one terminal
// equal `velkor-fleet --count 1`'s for the same file against the same center.
// The center drives: it sends updates, the terminal answers each with its
// counter copied, and the center acks those answers at once, late, or never,
// by the counter. Linux only (the fleet is built there).

#include "support/FormFixture.h"

#include "../src/framesview/FrameAnswers.h"
#include "../src/framesview/FramesPanel.h"
#include "../src/framesview/ProtocolControl.h"
#include "../src/frames/FrameTemplate.h"
#include "../src/sendtools/AutoReplyEngine.h"
#include "../src/sendtools/SendTools.h"
#include "../src/sessionview/SessionView.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

namespace {

const char *kFile = R"(framing: {header_length: "7E {len:1} [...] ?? ??"}
center:
  - {name: update, frame: "7E {len:1} [02 {cnt:2be}] {crc16modbus:le}"}
  - {name: ack, frame: "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}"}
messages:
  - name: update-ok
    frame: "7E {len:1} [82 {rx:cnt}] {crc16modbus:le}"
    answer: {message: update}
    expect: {message: ack, within: 300ms, tie: {sent_at: 3, answer_at: 3, size: 2}}
)";

QByteArray rendered(const char *frameTemplate, quint64 counter)
{
    return FrameTemplate::parse(QString::fromUtf8(frameTemplate))->render(TemplateContext{}, counter);
}

// What the center does with one link: 12 updates 100 ms apart; each answer
// acked at once (counter even), after 450 ms (counter 1 mod 4: late) or never.
struct Driver
{
    Center &center;
    int link;
    qsizetype scanned = 0;
    int sent = 0;
    QTimer updates;

    Driver(Center &c, int l) : center(c), link(l)
    {
        updates.setInterval(100);
        QObject::connect(&updates, &QTimer::timeout, [this] {
            if (sent < 12)
                center.send(link, rendered("7E {len:1} [02 {cnt:2be}] {crc16modbus:le}", quint64(sent++)));
        });
        updates.start();
    }
    // Answers what came since the last look.
    void step()
    {
        const QByteArray got = center.received(link);
        const QByteArray head("\x7E\x03\x82", 3);
        for (qsizetype at = got.indexOf(head, scanned); at >= 0 && at + 7 <= got.size();
             at = got.indexOf(head, at + 7)) {
            const int counter = (quint8(got[at + 3]) << 8) | quint8(got[at + 4]);
            const QByteArray ack = rendered("7E {len:1} [90 {cnt:2be}] {crc16modbus:le}", quint64(counter));
            if (counter % 2 == 0)
                center.send(link, ack);
            else if (counter % 4 == 1)
                QTimer::singleShot(450, [c = &center, l = link, ack] { c->send(l, ack); });
            scanned = at + 7;
        }
    }
};

struct Figures
{
    qint64 sent = 0, answered = 0, late = 0, timedOut = 0, pending = 0;
    bool operator==(const Figures &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Figures &f)
{
    return out << "sent " << f.sent << ", answered " << f.answered << ", late " << f.late << ", timed out "
               << f.timedOut << ", pending " << f.pending;
}

} // namespace

class WindowAndFleetTest : public FormFixture
{
};

TEST_F(WindowAndFleetTest, OneTerminalsFiguresAreTheFleetsForTheSameFileAndCenter)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("led.yaml"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kFile);
    }

    // The fleet, one terminal.
    const QString json = dir.filePath(QStringLiteral("report.json"));
    QProcess fleet;
    fleet.start(QStringLiteral(VELKOR_FLEET_EXE),
                {QStringLiteral("--center"), QStringLiteral("127.0.0.1:%1").arg(center.port()),
                 QStringLiteral("--first"), QStringLiteral("12345678910"), QStringLiteral("--count"),
                 QStringLiteral("1"), QStringLiteral("--scenario"), path, QStringLiteral("--duration"),
                 QStringLiteral("3"), QStringLiteral("--json"), json});
    ASSERT_TRUE(fleet.waitForStarted());
    const int fleetLink = center.awaitConnection(0);
    ASSERT_EQ(fleetLink, 0);
    ASSERT_TRUE(waitUntil([&] { return center.received(fleetLink).size() >= 15; }));
    {
        Driver driver(center, fleetLink);
        ASSERT_TRUE(waitUntil([&] {
            driver.step();
            return fleet.state() == QProcess::NotRunning;
        }, 15000));
    }
    ASSERT_EQ(fleet.exitCode(), 0) << fleet.readAllStandardError().toStdString();
    QFile report(json);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QJsonObject m = QJsonDocument::fromJson(report.readAll()).object()[QStringLiteral("messages")]
                              .toArray()
                              .at(0)
                              .toObject();
    ASSERT_EQ(m[QStringLiteral("name")].toString(), QStringLiteral("update-ok"));
    const Figures fromFleet{m[QStringLiteral("sent")].toInteger(), m[QStringLiteral("answered")].toInteger(),
                            m[QStringLiteral("late")].toInteger(), m[QStringLiteral("timed_out")].toInteger(),
                            m[QStringLiteral("pending")].toInteger()};

    // The window, the same file: its auto-reply answers each update.
    ASSERT_TRUE(form->protocol()->open(path)) << form->protocol()->error().toStdString();
    ReplyRule rule;
    rule.name = QStringLiteral("update-ok");
    rule.enabled = true;
    rule.kind = FrameMatcher::Kind::ProtocolMessage;
    rule.pattern = QStringLiteral("update");
    rule.replyTemplate = QStringLiteral("7E {len:1} [82 {rx:cnt}] {crc16modbus:le}");
    ASSERT_FALSE(form->sendTools().autoReply().add(rule).has_value());
    SessionView *view = form->openSessionView();
    view->setRefreshInterval(10);
    connectAndLogIn();
    {
        Driver driver(center, link);
        // The updates, their answers and every time-out over.
        waitUntil([&] {
            driver.step();
            return false;
        }, 2500);
    }
    const FrameAnswers::Figures &w = view->frames()->answers()->figures().at(0);
    ASSERT_EQ(w.name, QStringLiteral("update-ok"));
    const Figures fromWindow{w.sent, w.answered, w.late, w.timedOut, w.pending};

    EXPECT_EQ(fromWindow, fromFleet);
    // And what the center did: 12 answers, 6 acked at once, 3 late, 3 never.
    EXPECT_EQ(fromWindow, (Figures{12, 6, 3, 3, 0}));
}
