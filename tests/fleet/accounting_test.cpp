// The accounting of answers against a recording center on loopback: each
// answer credited once, to one send, in every mode; every answer a read holds
// counted; latency to the answer's last byte; answers of a template with a
// wrong checksum counted bad; answers no send awaited counted unmatched.

#include "FleetRun.h"
#include "MessageFrames.h"
#include "Options.h"
#include "RecordingCenter.h"
#include "Scenario.h"

#include "frames/FrameTemplate.h"

#include <gtest/gtest.h>

using namespace fleettest;

namespace {

FleetOptions scenarioFleet(std::uint16_t port, std::uint64_t count, const std::string &yaml)
{
    FleetOptions o = smallFleet(port, count);
    scenario::Scenario s;
    scenario::ScenarioError e;
    EXPECT_TRUE(scenario::parseScenario(yaml, s, e))
        << "line " << e.line << " " << e.key << ": " << e.reason;
    o.scenario = std::make_shared<scenario::Scenario>(s);
    return o;
}

bool allIn(RecordingCenter &center, std::uint64_t n)
{
    std::uint64_t in = 0;
    for (const auto &l : center.links())
        in += l.device.empty() ? 0 : 1;
    return in == n;
}

void expectAddsUp(const MessageResult &m)
{
    EXPECT_EQ(m.sent, m.answered + m.late + m.timedOut + m.notSent + m.pending) << m.name;
    EXPECT_EQ(m.latency.count(), m.answered) << m.name;
}

std::string rendered(const char *frameTemplate, quint64 counter)
{
    const auto t = FrameTemplate::parse(QString::fromUtf8(frameTemplate));
    EXPECT_TRUE(t.ok());
    const QByteArray bytes = t->render(TemplateContext{}, counter);
    return bytes.toStdString();
}

} // namespace

// Without framing, "90 ??" is found inside the answer to `a`: one answer, so
// one send is credited, and `b`, never answered, times out.
TEST(FleetAccounting, WithoutFramingAnAnswerIsCreditedOnceWhateverPatternsOverlap)
{
    RecordingCenter center;
    const std::uint64_t n = 10;
    const std::size_t acks = center.answer({"\x7E\x10", "\x7E\x01\x90\xAA"});
    RunningFleet fleet(scenarioFleet(center.port(), n, R"(
messages:
  - {name: a, frame: "7E 10", on: login, expect: {hex: "7E 01 90", within: 200ms}}
  - {name: b, frame: "7E 20", on: login, expect: {hex_any: "90 ??", within: 200ms}}
)"));
    ASSERT_TRUE(waitFor([&] { return center.answersSent(acks) == n; }));
    settle(600); // past both time-outs and the late window
    const Report r = fleet.stop();
    EXPECT_EQ(message(r, "a").answered, n);
    EXPECT_EQ(message(r, "b").answered, 0u);
    EXPECT_EQ(message(r, "b").late, 0u);
    EXPECT_EQ(message(r, "b").timedOut, n);
    expectAddsUp(message(r, "a"));
    expectAddsUp(message(r, "b"));
}

// Without framing, the center writing its answers two at a time: each of the
// two in a read answers its own send, by a pattern at the start or by a tie
// read at the answer's own offset.
TEST(FleetAccounting, WithoutFramingEveryAnswerAReadHoldsCounts)
{
    struct Case
    {
        const char *name;
        const char *yaml;
        RecordingCenter::Answer answer;
    };
    const Case cases[] = {
        {"hex at the start", R"(
messages:
  - {name: st, frame: "7E 10 {cnt:1}", every: 20ms, expect: {hex: "7E 11", within: 2s}}
)",
         {"\x7E\x10", std::string("\x7E\x11\x00", 3), 0, 1, 1, 1, 2}},
        {"a tie", R"(
messages:
  - name: st
    frame: "7E 10 {cnt:1}"
    every: 20ms
    expect: {hex: "7E 11", within: 2s, tie: {sent_at: 2, answer_at: 2, size: 1}}
)",
         {"\x7E\x10", std::string("\x7E\x11\x00", 3), 0, 1, 1, 1, 2, 2, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCenter center;
        const std::uint64_t n = 4;
        const std::size_t rule = center.answer(c.answer);
        RunningFleet fleet(scenarioFleet(center.port(), n, c.yaml));
        ASSERT_TRUE(waitFor([&] { return center.answersSent(rule) >= 200; }));
        const Report r = fleet.stop();
        const MessageResult &st = message(r, "st");
        expectAddsUp(st);
        EXPECT_EQ(st.late + st.timedOut, 0u);
        // All the center sent, less a pair or so per terminal on its way at
        // the stop; one answer a read would make it half.
        EXPECT_GE(st.answered + 4 * n, center.answersSent(rule));
        EXPECT_LE(st.answered, center.answersSent(rule));
        EXPECT_EQ(st.unmatched, 0u);
    }
}

// A gap-framed answer is stamped by the read that ended it: its latency is
// the center's delay, not that plus the gap.
TEST(FleetAccounting, AGapFramedAnswersLatencyEndsAtItsLastByte)
{
    RecordingCenter center;
    const std::uint64_t n = 4;
    const std::size_t rule = center.answer({"\x7E\x10", "\x7E\x11", 20});
    RunningFleet fleet(scenarioFleet(center.port(), n, R"(
framing: {gap: 500ms}
messages:
  - {name: st, frame: "7E 10", every: 700ms, expect: {hex: "7E 11", within: 3s}}
)"));
    ASSERT_TRUE(waitFor([&] { return center.answersSent(rule) >= 3 * n; }));
    settle(600); // the last answers' gaps over
    const Report r = fleet.stop();
    const MessageResult &st = message(r, "st");
    ASSERT_GE(st.answered, 2 * n);
    // The center waits 20 ms; the gap alone is 500 ms.
    EXPECT_GE(st.latency.percentile(50), 20000u);
    EXPECT_LT(st.latency.percentile(99), 500000u);
}

// An answer of the awaited template whose checksum is wrong is counted bad,
// never answered: its send times out.
TEST(FleetAccounting, AnAnswerWithAWrongChecksumIsBadNeverAnswered)
{
    const char *ack = "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}";
    std::string good = rendered(ack, 0x1234);
    std::string wrong = good;
    wrong.back() = char(wrong.back() ^ 0x01);
    const std::string yaml = R"(
framing: {header_length: "7E {len:1} [...] ?? ??"}
center:
  - {name: ack, frame: "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}"}
messages:
  - {name: st, frame: "7E 10", on: login, expect: {message: ack, within: 200ms}}
)";
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "right checksum" : "wrong checksum");
        RecordingCenter center;
        const std::uint64_t n = 6;
        const std::size_t rule = center.answer({"\x7E\x10", right ? good : wrong});
        RunningFleet fleet(scenarioFleet(center.port(), n, yaml));
        ASSERT_TRUE(waitFor([&] { return center.answersSent(rule) == n; }));
        settle(600);
        const Report r = fleet.stop();
        const MessageResult &st = message(r, "st");
        expectAddsUp(st);
        EXPECT_EQ(r.frames, n);
        EXPECT_EQ(st.answered, right ? n : 0u);
        EXPECT_EQ(st.bad, right ? 0u : n);
        EXPECT_EQ(st.timedOut, right ? 0u : n);
    }
}

// Each request answered twice: the second of each pair awaits nothing.
TEST(FleetAccounting, AnswersNoSendAwaitedAreCountedUnmatched)
{
    RecordingCenter center;
    const std::uint64_t n = 5;
    const std::size_t rule = center.answer({"\x7E\x10", "\x7E\x11", 0, 2});
    RunningFleet fleet(scenarioFleet(center.port(), n, R"(
framing: {size: 2}
messages:
  - {name: st, frame: "7E 10", on: login, expect: {hex: "7E 11", within: 1s}}
  - {name: other, frame: "7E 20", on: login, expect: {hex: "7E 21", within: 1s}}
)"));
    ASSERT_TRUE(waitFor([&] { return center.answersSent(rule) == 2 * n; }));
    center.writeAll("\x7E\x21"); // answers `other`, which awaits it
    settle(1500);
    center.writeAll("\x7E\x21"); // now nothing awaits it
    settle(200);
    const Report r = fleet.stop();
    EXPECT_EQ(message(r, "st").answered, n);
    EXPECT_EQ(message(r, "st").unmatched, n);
    EXPECT_EQ(message(r, "other").answered, n);
    EXPECT_EQ(message(r, "other").unmatched, n);
}

// A reply copies a field of the frame it answers, its checksum computed anew;
// after a think time too, each reply its own frame's field.
TEST(FleetAccounting, AReplyCopiesAFieldOfTheFrameItAnswers)
{
    for (const char *think : {"", ", think: {uniform: [5ms, 40ms]}"}) {
        SCOPED_TRACE(think);
        RecordingCenter center;
        const std::uint64_t n = 3;
        std::vector<std::size_t> seen;
        for (quint64 k = 0; k < 4; ++k)
            seen.push_back(center.answer(
                {rendered("7E {len:1} [82 {cnt:2be}] {crc16modbus:le}", 0x1230 + k), ""}));
        RunningFleet fleet(scenarioFleet(center.port(), n, std::string(R"(
framing: {header_length: "7E {len:1} [...] ?? ??"}
center:
  - {name: update, frame: "7E {len:1} [02 {cnt:2be}] {crc16modbus:le}"}
messages:
  - {name: update-ok, frame: "7E {len:1} [82 {rx:cnt}] {crc16modbus:le}", answer: {message: update})") +
                                                                   think + "}\n"));
        ASSERT_TRUE(waitFor([&] { return allIn(center, n); }));
        std::string updates;
        for (quint64 k = 0; k < 4; ++k)
            updates += rendered("7E {len:1} [02 {cnt:2be}] {crc16modbus:le}", 0x1230 + k);
        center.writeAll(updates); // four in one write
        EXPECT_TRUE(waitFor([&] {
            for (const std::size_t s : seen)
                if (center.seen(s) != n)
                    return false;
            return true;
        }));
        const Report r = fleet.stop();
        EXPECT_EQ(message(r, "update-ok").sent, 4 * n);
    }
}
