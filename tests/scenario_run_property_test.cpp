// The scenario run's figures under random sequences of what can happen to
// one terminal: frames that answer or trigger (cut anywhere), drops and
// logins, the operator's sends, stops and starts, step mode, time passing.
// At every stop each message's figures add up, every frame that went out
// was counted once, and no answer was credited twice.

#include "../src/scenariorun/ScenarioRunner.h"
#include "support/Wait.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

namespace {

const char *kFile = R"(framing: {delimiter: "0D"}
messages:
  - {name: a, frame: "7E 01 0D", on: login, expect: {hex: "7E 81", within: 30ms}}
  - {name: b, frame: "7E 02 0D", every: 15ms, jitter: 5ms, expect: {hex: "7E 82", within: 40ms}}
  - {name: c, frame: "7E 03 0D", answer: {hex: "7E 09"}, think: {uniform: [0ms, 10ms]}}
  - {name: d, frame: "7E 04 0D", answer: {hex: "7E 09"}, think: 5ms, expect: {hex: "7E 84", within: 20ms}}
)";

} // namespace

TEST(ScenarioRunProperty, FiguresAddUpAndEachFrameAndAnswerCountsOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.yaml"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kFile);
    }
    // VELKOR_SEED replays a failing sequence.
    const quint32 seed = qEnvironmentVariableIsSet("VELKOR_SEED") ? qEnvironmentVariable("VELKOR_SEED").toUInt()
                                                                  : QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator rng(seed);

    bool linked = true;
    std::map<QString, quint64> wentOut; // by origin
    SendPort port;
    port.send = [&](const QByteArray &, const QString &origin) {
        if (!linked)
            return false;
        ++wentOut[origin];
        return true;
    };
    port.context = [] { return TemplateContext{}; };
    ScenarioRunner runner(port, [&] { return linked; });
    ASSERT_FALSE(runner.load(path).has_value());

    const QByteArray answers[] = {QByteArray::fromHex("7E810D"), QByteArray::fromHex("7E820D"),
                                  QByteArray::fromHex("7E840D"), QByteArray::fromHex("7E090D")};
    std::map<std::string, quint64> answersFed; // by the message they answer
    QByteArray pendingBytes;                   // a frame cut, its rest to come

    auto check = [&] {
        for (int m = 0; m < runner.messageCount(); ++m) {
            const MessageFigures &f = runner.figures(m);
            const std::string name = runner.message(m).name;
            SCOPED_TRACE(name);
            const quint64 went = wentOut[QStringLiteral("场景：%1").arg(QString::fromStdString(name))];
            if (runner.message(m).expect) {
                EXPECT_EQ(f.sent, f.answered + f.late + f.timedOut + f.notSent + f.pending);
                // Pending: awaited when stopped (gone out) or still thinking (not).
                EXPECT_LE(went, f.sent - f.notSent);
                EXPECT_GE(went, f.sent - f.notSent - f.pending);
                EXPECT_LE(f.answered + f.late + f.unmatched, answersFed[name]);
            } else {
                // Pending: still thinking when stopped.
                EXPECT_EQ(went, f.sent - f.notSent - f.pending);
                EXPECT_EQ(f.answered + f.late + f.timedOut, 0u);
            }
        }
        wentOut.clear();
        answersFed.clear();
    };

    runner.setStepMode(rng.bounded(2) == 1);
    ASSERT_TRUE(runner.start());
    for (int step = 0; step < 400 && !testing::Test::HasFailure(); ++step) {
        switch (rng.bounded(10)) {
        case 0:
        case 1:
        case 2: { // a frame from the center, perhaps cut
            const int k = int(rng.bounded(4));
            QByteArray bytes = pendingBytes + answers[k];
            pendingBytes.clear();
            if (k == 0)
                ++answersFed["a"];
            else if (k == 1)
                ++answersFed["b"];
            else if (k == 2)
                ++answersFed["d"];
            if (rng.bounded(3) == 0) {
                const int cut = int(rng.bounded(quint32(bytes.size())));
                pendingBytes = bytes.mid(cut);
                bytes.truncate(cut);
            }
            if (linked)
                runner.feed(bytes);
            else
                pendingBytes.clear();
            break;
        }
        case 3: // the link goes, or comes back
            if (linked) {
                linked = false;
                pendingBytes.clear();
                runner.linkDropped();
            } else {
                linked = true;
                runner.linkUp();
            }
            break;
        case 4:
            runner.sendNow(int(rng.bounded(4)));
            break;
        case 5: // the operator stops and starts again
            runner.stop();
            check();
            pendingBytes.clear(); // the next run's link starts afresh
            runner.setStepMode(rng.bounded(2) == 1);
            ASSERT_TRUE(runner.start());
            break;
        default:
            settle(int(rng.bounded(25)));
            break;
        }
    }
    runner.stop();
    check();
}
