// The protocol file both programs read: its keys for the center's frames and
// the refusals, each said in English for the fleet and Chinese for the window.

#include "ProtocolFrames.h"
#include "Scenario.h"

#include <gtest/gtest.h>

namespace {

const char *kCenter = R"(framing: {header_length: "7E {len:1} [...] ?? ??"}
center:
  - {name: ack, frame: "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}"}
  - {name: update, frame: "7E {len:1} [02 {cnt:2be}] {crc16modbus:le}"}
messages:
  - name: status
    frame: "7E {len:1} [10 {cnt:2be}] {crc16modbus:le}"
    every: 1s
    expect: {message: ack, within: 1s, tie: {sent_at: 3, answer_at: 3, size: 2}}
  - {name: update-ok, frame: "7E {len:1} [82 {rx:cnt}] {crc16modbus:le}", answer: {message: update}}
stages:
  - {duration: 10s, target: 5}
churn: {per_minute: 5%}
)";

} // namespace

TEST(ProtocolFile, ReadsTheCenterFramesAndTheMessagesThatNameThem)
{
    scenario::Scenario s;
    scenario::ScenarioError e;
    ASSERT_TRUE(scenario::parseScenario(kCenter, s, e)) << e.line << " " << e.key << ": " << e.reason;
    ASSERT_EQ(s.center.size(), 2u);
    EXPECT_EQ(s.center[0].name, "ack");
    EXPECT_EQ(s.center[0].line, 3);
    EXPECT_EQ(s.messages[0].expect, (scenario::Match{"message", "ack"}));
    // What the file writes under answer is read into received, while expect keeps its own name;
    // both hold the kind of match and the frame's name.
    EXPECT_EQ(s.messages[1].received, (scenario::Match{"message", "update"}));
    // Keys only the fleet uses are read all the same: the window leaves them be.
    EXPECT_EQ(s.stages.size(), 1u);
    EXPECT_TRUE(s.churn.has_value());
    // Written back, the file reads as the same protocol.
    scenario::Scenario again;
    // Parses the text written from the first result, so what the writer puts out must itself be
    // accepted by the parser.
    ASSERT_TRUE(scenario::parseScenario(scenario::scenarioYaml(s), again, e)) << e.reason;
    for (scenario::Scenario *one : {&s, &again}) { // lines differ: the layout is another
        for (auto &c : one->center)
            c.line = 0;
        for (auto &m : one->messages)
            m.line = 0;
    }
    // Equality takes in the line numbers, hence the zeroing above. The round trip compares center
    // frames and messages; stages and churn are checked on the first reading alone.
    EXPECT_EQ(again.center, s.center);
    EXPECT_EQ(again.messages, s.messages);
}

// Each bad file is refused at its line and key, in both languages.
TEST(ProtocolFile, RefusesBadFilesNamingLineAndKeyInBothLanguages)
{
    struct Case
    {
        const char *yaml;
        // Counted from 1 within yaml, so each \n in the literal moves it on by one.
        int line;
        // The path to the refused value, list entries counted from 0; empty when the YAML itself
        // can't be read and there is no key to name.
        const char *key;
        const char *english; // a part of each
        const char *chinese;
    };
    // Each tie case breaks a single bound. Sent: offset 2 plus size 2 is 4, past the 3 bytes of 7E
    // 10 AA. Answer: the sent side fits (2 + 1 = 3), but 4 + 1 = 5 passes the 4-byte ack. With
    // framing size 3 the answer's length comes from the framing, and 3 + 1 = 4 passes it.
    const Case cases[] = {
        {"count: 5\ncolour: red\n", 2, "colour", "unknown key", "未知的键"},
        {"center:\n  - {name: ack, frame: \"7E GG\"}\n", 2, "center[0].frame", "does not parse",
         "无法解析"},
        {"center:\n  - {name: ack, frame: \"7E\"}\n  - {name: ack, frame: \"7F\"}\n", 3,
         "center[1].name", "second frame", "第二个"},
        {"center:\n  - {name: a, frame: \"{var:X} 00 {var:Y}\"}\n", 2, "center[0].frame",
         "at most one field of unknown width", "最多有一个宽度不定"},
        {"center:\n  - {frame: \"7E\"}\n", 2, "center[0].name", "needs a name", "name"},
        {"messages:\n  - {name: s, frame: \"7E\", on: login, expect: {message: ack, within: 1s}}\n", 2,
         "messages[0].expect.message", "no frame named \"ack\"", "没有名为“ack”"},
        {"messages:\n  - {name: s, frame: \"7E\", answer: {message: up}}\n", 2,
         "messages[0].answer.message", "no frame named", "没有名为"},
        {"messages:\n  - {name: s, frame: \"7E {rx:cnt}\", on: login}\n", 2, "messages[0].frame",
         "give answer: {message: NAME}", "answer: {message: 名称}"},
        {"center:\n  - {name: up, frame: \"7E 02 {dev}\"}\nmessages:\n"
         "  - {name: s, frame: \"7E {rx:cnt}\", answer: {message: up}}\n",
         4, "messages[0].frame", "has no field \"cnt\"", "没有字段“cnt”"},
        // A tie past the end of what was sent, or of the answer, would time every answer out.
        {"messages:\n  - name: s\n    frame: \"7E 10 AA\"\n    on: login\n"
         "    expect: {hex: \"7E\", within: 1s, tie: {sent_at: 2, answer_at: 0, size: 2}}\n",
         5, "messages[0].expect.tie.sent_at", "past the end of the 3-byte frame sent", "超出了所发 3 字节"},
        {"center:\n  - {name: ack, frame: \"7E 01 90 {cnt:1}\"}\nmessages:\n  - name: s\n"
         "    frame: \"7E 10 {cnt:1}\"\n    on: login\n"
         "    expect: {message: ack, within: 1s, tie: {sent_at: 2, answer_at: 4, size: 1}}\n",
         7, "messages[0].expect.tie.answer_at", "past the end of the 4-byte answer", "超出了 4 字节的应答"},
        {"framing: {size: 3}\nmessages:\n  - name: s\n    frame: \"7E 10 AA\"\n    on: login\n"
         "    expect: {hex: \"7E\", within: 1s, tie: {sent_at: 2, answer_at: 3, size: 1}}\n",
         6, "messages[0].expect.tie.answer_at", "past the end of the 3-byte answer", "超出了 3 字节"},
        {"messages:\n  - {name: s, frame: \"7E\", on: login, expect: {hex: \"7E\"}}\n", 2,
         "messages[0].expect.within", "timeout", "时限"},
        {"framing: {max: 2097152, size: 3}\n", 1, "framing.max", "from 1 to 1048576, got", "1 到 1048576"},
        {"stages: [ {duration: 1s\n", 2, "", "flow", "YAML"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yaml);
        scenario::Scenario s;
        scenario::ScenarioError e;
        // A file wrongly accepted ends the whole test here, as e would hold no refusal to check;
        // the mismatches below are reported and the loop goes on.
        ASSERT_FALSE(scenario::parseScenario(c.yaml, s, e));
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.key, c.key);
        EXPECT_NE(e.reason.find(c.english), std::string::npos) << e.reason;
        EXPECT_NE(e.chinese.find(c.chinese), std::string::npos) << e.chinese;
        // The prefix is the same in both languages: "p.yaml:2: colour: " for the first case, and
        // just "p.yaml:2: " for the last, whose key is empty.
        const std::string where = "p.yaml:" + std::to_string(c.line) + ": " +
                                  (*c.key ? std::string(c.key) + ": " : std::string());
        EXPECT_EQ(scenario::errorText("p.yaml", e, scenario::Language::English), where + e.reason);
        EXPECT_EQ(scenario::errorText("p.yaml", e, scenario::Language::Chinese), where + e.chinese);
    }
}

// The tie may end exactly at a frame's end.
TEST(ProtocolFile, ATieUpToTheFramesEndIsRead)
{
    scenario::Scenario s;
    scenario::ScenarioError e;
    // Sent, 2 + 1 = 3 of 3 bytes; answer, 3 + 1 = 4 of the framing's 4. The same tie is refused
    // above with size 3, so the two tests together pin the limit to the byte.
    EXPECT_TRUE(scenario::parseScenario(
        "framing: {size: 4}\nmessages:\n  - name: s\n    frame: \"7E 10 AA\"\n    on: login\n"
        "    expect: {hex: \"7E\", within: 1s, tie: {sent_at: 2, answer_at: 3, size: 1}}\n",
        s, e))
        << e.reason;
}
