// A dissector made from a scenario, run by tshark on a capture of a session:
// each frame named by its message, its checksum verified, reassembled across
// segments by the scenario's framing.

#include "../support/Tshark.h"

#include "../../src/dissector/FromScenario.h"
#include "../../src/dissector/LuaDissector.h"
#include "../../src/frames/FrameTemplate.h"
#include "../../src/record/SaveJob.h"
#include "../../src/record/SessionRecord.h"
#include "Scenario.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Kind = RecordEntry::Kind;

// Every {dev} renders to these eleven digits, so the login frame FF 0D 09 01 {dev} comes to 4 + 11
// = 15 bytes.
const QByteArray kDevice = "12345678910";

// A failed parse is reported with its line, key and reason but doesn't stop the test: the caller
// goes on with whatever s holds by then.
scenario::Scenario parse(const std::string &yaml)
{
    scenario::Scenario s;
    scenario::ScenarioError e;
    EXPECT_TRUE(scenario::parseScenario(yaml, s, e)) << e.line << ": " << e.key << ": " << e.reason;
    return s;
}

// Builds the bytes a template gives for one counter. Device number and time are fixed, so the same
// template and counter give the same bytes again; the checksum test relies on this when it renders
// a frame a second time to learn its correct checksum.
QByteArray render(const char *frame, quint64 counter)
{
    const Parsed<FrameTemplate> t = FrameTemplate::parse(QString::fromUtf8(frame));
    EXPECT_TRUE(t.ok()) << frame;
    TemplateContext ctx;
    ctx.deviceNumber = kDevice;
    ctx.nowMsecsSinceEpoch = QDateTime(QDate(2026, 12, 16), QTime(21, 15)).toMSecsSinceEpoch();
    return t->render(ctx, counter);
}

// A session of one link as the record keeps it, to the center at port.
class Session
{
public:
    explicit Session(quint16 port)
    {
        const QByteArray center = "127.0.0.1:" + QByteArray::number(port);
        add(Kind::Connected, center + "\n" + center + " 127.0.0.1:40001");
    }
    void sent(const QByteArray &bytes) { add(Kind::Sent, bytes, QStringLiteral("test")); }
    void received(const QByteArray &bytes) { add(Kind::Text, bytes); }
    // The file name is fixed, so two sessions saved in one directory would share a path; a test
    // that wants to keep both captures needs a second directory.
    QString save(const QTemporaryDir &dir)
    {
        const QString file = dir.filePath(QStringLiteral("session.pcapng"));
        SaveJob job(record_, file, RecordWriter::Form::Capture);
        job.run();
        return file;
    }

private:
    void add(Kind kind, const QByteArray &bytes, const QString &origin = {})
    {
        RecordEntry e;
        e.kind = kind;
        // The clock moves before it is used: the first entry is stamped 10 ms after 21:15 and each
        // later one 10 ms after its predecessor, so times strictly rise in the order of the calls.
        e.msecsSinceEpoch = time_ += 10;
        e.connection = 1;
        e.bytes = bytes;
        e.origin = origin;
        record_.append(e);
    }
    SessionRecord record_;
    qint64 time_ = QDateTime(QDate(2026, 12, 16), QTime(21, 15)).toMSecsSinceEpoch();
};

QString writeLua(const QTemporaryDir &dir, const scenario::Scenario &s, quint16 port, QByteArray *text = nullptr)
{
    // The port given here is the one the dissector listens on until its preference is changed, so
    // it has to match the session's port for packets to be recognised.
    const QByteArray lua = LuaDissector::generate(dissectorProtocol(s, QStringLiteral("test.yaml"), port));
    if (text)
        *text = lua;
    const QString file = dir.filePath(QStringLiteral("velkor.lua"));
    // f goes out of scope on return, which flushes and closes the script before tshark is started
    // on it.
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(lua);
    return file;
}

// One line a packet that has the protocol: its messages, then its checksums' statuses.
QStringList dissect(const QString &lua, const QString &capture, const QStringList &extra = {})
{
    QStringList args{QStringLiteral("-n"), QStringLiteral("-X"), QStringLiteral("lua_script:") + lua};
    args << extra;
    // The display filter leaves out packets the dissector did not claim, so an empty result means
    // that it claimed none. With occurrence=a and the | aggregator, a packet with several frames
    // or checksums still gives one line, such as "good|good|good".
    args << QStringLiteral("-r") << capture << QStringLiteral("-Y") << QStringLiteral("velkor")
         << QStringLiteral("-T") << QStringLiteral("fields") << QStringLiteral("-e")
         << QStringLiteral("velkor.message") << QStringLiteral("-e") << QStringLiteral("velkor.checksum.status")
         << QStringLiteral("-e") << QStringLiteral("_ws.expert.message") << QStringLiteral("-e")
         << QStringLiteral("_ws.expert.severity") << QStringLiteral("-E")
         << QStringLiteral("occurrence=a") << QStringLiteral("-E") << QStringLiteral("aggregator=|");
    const Tshark::Run r = Tshark::run(args);
    EXPECT_TRUE(r.started) << "tshark is not installed (scripts/install-deps.sh)";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Tshark::complaints(r.err).toStdString(), "");
    QStringList lines;
    for (const QString &line : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
        QStringList cells = line.split(QLatin1Char('\t'));
        // Four requested fields make four tab-separated cells, empty ones included. The empty
        // piece after the last newline has a single cell and is dropped here.
        if (cells.size() < 4)
            continue;
        // The dissector's expert items; the capture's comments are the capture's.
        const QStringList messages = cells[2].split(QLatin1Char('|'));
        const QStringList severities = cells[3].split(QLatin1Char('|'));
        QStringList kept;
        // Messages and severities are paired by position. Base 0 lets toUInt read both hexadecimal
        // with 0x and decimal; a missing severity reads as 0, so its message is dropped, as is one
        // at exactly 0x100000.
        for (qsizetype i = 0; i < messages.size(); ++i)
            if (severities.value(i).toUInt(nullptr, 0) > 0x100000)
                kept << messages[i];
        // Both tabs stay even when a cell is empty, so a frame with no checksum and no complaint
        // reads "login\t\t".
        lines << cells[0] + QLatin1Char('\t') + cells[1] + QLatin1Char('\t') + kept.join(QLatin1Char('|'));
    }
    return lines;
}

// Reads the last two bytes, low byte first, as four upper-case hex digits: a frame ending in 34 12
// gives "1234", one ending in 5A 00 gives "005A". The frame must have at least two bytes and end
// in its little-endian checksum.
QString le16(const QByteArray &frame)
{
    const auto v = static_cast<quint8>(frame[frame.size() - 2]) | static_cast<quint8>(frame[frame.size() - 1]) << 8;
    return QString::number(v, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

TEST(DissectorTest, TheLedFleetsFramesAreNamedAndAWrongChecksumIsFlagged)
{
    QTemporaryDir dir;
    // The LED terminal's messages without a framing: each segment one frame.
    const scenario::Scenario led = parse(R"(count: 1
messages:
  - name: status
    frame: "7E {len:1} [10 {dev:bcd} {cnt:2be} {time:bcd}]{crc16modbus:le}"
    every: 30s
    expect: {hex_any: "7E 01 90", within: 5s}
  - name: update-ok
    frame: "7E 01 01"
    answer: {hex_any: "7E 02"}
)");
    const QString lua = writeLua(dir, led, 7000);
    // This has to stay the same text as the status frame in the scenario above, or the rendered
    // bytes would no longer be that message.
    const char *status = "7E {len:1} [10 {dev:bcd} {cnt:2be} {time:bcd}]{crc16modbus:le}";
    QByteArray wrong = render(status, 1);
    // XOR with a nonzero value is certain to change the byte. Only the checksum's high byte
    // differs, so the frame is still recognised as status and just its checksum is bad.
    wrong[wrong.size() - 1] = static_cast<char>(wrong[wrong.size() - 1] ^ 0x5A);

    Session session(7000);
    // The scenario lists no login message, yet the expected name is "login": the dissector knows
    // that frame without being told.
    session.sent(render("FF 0D 09 01 {dev}", 0));
    session.sent(render(status, 0));
    session.received(QByteArray::fromHex("7E0190"));
    session.sent(wrong);
    session.received(QByteArray::fromHex("7E02100001"));
    session.sent(QByteArray::fromHex("7E0101"));
    session.received(QByteArray::fromHex("55AA"));
    const QStringList got = dissect(lua, session.save(dir));
    // One row for each of the seven data entries, in order. In the bad row the first number is the
    // checksum as sent and the second the one the untouched bytes give, hence the clean render.
    EXPECT_EQ(got, QStringList({QStringLiteral("login\t\t"),
                                QStringLiteral("status\tgood\t"),
                                QStringLiteral("status answer\t\t"),
                                QStringLiteral("status\tbad\tBad crc16modbus: 0x%1, the bytes give 0x%2")
                                    .arg(le16(wrong), le16(render(status, 1))),
                                QStringLiteral("answered by update-ok\t\t"),
                                QStringLiteral("update-ok\t\t"),
                                QStringLiteral("?\t\tA frame of no known message")}))
        << got.join(QLatin1Char('\n')).toStdString();
}

// The protocol file's `center:` frames name what the center sends, their
// checksums verified as the terminal's are.
TEST(DissectorTest, TheCentersFramesOfTheFileNameWhatItSends)
{
    QTemporaryDir dir;
    const scenario::Scenario s = parse(R"(
messages:
  - name: status
    frame: "7E {len:1} [10 {cnt:2be}]{crc16modbus:le}"
    every: 30s
    expect: {message: ack, within: 5s}
center:
  - {name: ack, frame: "7E {len:1} [90 {cnt:2be}]{crc16modbus:le}"}
)");
    const QString lua = writeLua(dir, s, 7000);
    const char *ack = "7E {len:1} [90 {cnt:2be}]{crc16modbus:le}";
    QByteArray wrong = render(ack, 1);
    wrong[wrong.size() - 1] = static_cast<char>(wrong[wrong.size() - 1] ^ 0x5A);

    Session session(7000);
    session.sent(render("7E {len:1} [10 {cnt:2be}]{crc16modbus:le}", 0));
    session.received(render(ack, 0));
    session.received(wrong);
    const QStringList got = dissect(lua, session.save(dir));
    // Fatal, because the lines below index three rows.
    ASSERT_EQ(got.size(), 3) << got.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(got[0], QStringLiteral("status\tgood\t"));
    // An answer expected by message name shows as that message, "ack", and not as "status answer",
    // which is the form for a bare hex pattern.
    EXPECT_EQ(got[1], QStringLiteral("ack\tgood\t"));
    EXPECT_TRUE(got[2].startsWith(QStringLiteral("ack\tbad\tBad crc16modbus"))) << got[2].toStdString();
}

// The center's frames by a header and a length, split across two segments
// and two in one; a length that lies; the port a preference.
TEST(DissectorTest, FramesAreReassembledByTheFramingAndThePortIsAPreference)
{
    QTemporaryDir dir;
    const scenario::Scenario s = parse(R"(
framing: {header_length: "7E {len:1} [...] ?? ??"}
messages:
  - name: ping
    frame: "7E {len:1} [20 {cnt:1}]{crc16ccitt:be}"
    every: 1s
    expect: {hex: "7E 03 90", within: 5s}
  - name: sum
    frame: "A5 [{len:2le} 01 02]{sum8} [03]{xor8} \"OK\" {crc32:le}"
    every: 1s
)");
    const QString lua = writeLua(dir, s, 2881);
    Session session(2881);
    session.sent(render("7E {len:1} [20 {cnt:1}]{crc16ccitt:be}", 7));
    // The length 03 counts the bracketed bytes 90 01 02, and two more follow: 1 + 1 + 3 + 2 = 7
    // bytes. Three are here and four in the next segment; the two segments together give one
    // expected row.
    session.received(QByteArray::fromHex("7E0390"));   // a frame's first part...
    session.received(QByteArray::fromHex("0102AABB")); // ...and the rest
    // Two complete 7-byte frames in one segment, so one row with two names.
    session.received(QByteArray::fromHex("7E0390AAAA11227E0390BBBB3344"));
    session.received(QByteArray::fromHex("0102037E0390CCCC5566")); // three stray bytes before a frame
    session.sent(render("A5 [{len:2le} 01 02]{sum8} [03]{xor8} \"OK\" {crc32:le}", 0));
    QByteArray liar = render("7E {len:1} [20 {cnt:1}]{crc16ccitt:be}", 8);
    // The frame has two bracketed bytes, 20 and 08, but now claims 9. The length byte lies outside
    // the brackets, so the checksum stays good. By the center's framing 9 would mean 13 bytes; the
    // expected row shows that the terminal's 6-byte segment is not held back for more.
    liar[1] = 9;
    session.sent(liar);
    const QString capture = session.save(dir);
    const QStringList want = {QStringLiteral("ping\tgood\t"),
                              QStringLiteral("ping answer\t\t"),
                              QStringLiteral("ping answer|ping answer\t\t"),
                              QStringLiteral("ping answer\t\tBytes in no frame"),
                              QStringLiteral("sum\tgood|good|good\t"),
                              QStringLiteral("ping\tgood\tLength 9, the frame says 2")};
    EXPECT_EQ(dissect(lua, capture), want);

    // Another port: found once the preference says so.
    Session elsewhere(2990);
    elsewhere.sent(render("7E {len:1} [20 {cnt:1}]{crc16ccitt:be}", 7));
    QTemporaryDir other;
    const QString moved = elsewhere.save(other);
    // The script was made for port 2881, so nothing on 2990 is claimed until the -o option
    // overrides the preference for that run.
    EXPECT_EQ(dissect(lua, moved), QStringList());
    EXPECT_EQ(dissect(lua, moved, {QStringLiteral("-o"), QStringLiteral("velkor.port:2990")}),
              QStringList({QStringLiteral("ping\tgood\t")}));
}

// What the dissector cannot know is said in its comments: a value from a
// devices file, a regular expression.
TEST(DissectorTest, WhatCannotBeExpressedIsSaidInTheFilesComments)
{
    QTemporaryDir dir;
    const scenario::Scenario s = parse(R"(
messages:
  - name: hello
    frame: "7E [{var:site} 01]{xor8}"
    on: login
    expect: {regex: "^OK\\d+", within: 5s}
  - name: tick
    frame: "7E 00"
    every: 1s
)");
    QByteArray text;
    const QString lua = writeLua(dir, s, 7000, &text);
    EXPECT_TRUE(text.contains("-- - hello: {var:site} comes from a devices file")) << text.toStdString();
    // The raw string's \\d is unescaped by YAML and this literal's by C++, so both mean ^OK\d+.
    EXPECT_TRUE(text.contains("-- - hello answer: the regular expression ^OK\\d+ cannot be tested"))
        << text.left(2000).toStdString();
    // The part after the value is still found, from the frame's end, and checked.
    Session session(7000);
    // "north" plays the value from a devices file, whose length the dissector can't know. Counting
    // from the end, the last byte is the checksum and the one before it 01. The xor covers only
    // the bracketed bytes, so 7E is left out: n, o, r, t, h and 1 give 6E.
    session.sent(QByteArray::fromHex("7E") + "north" + QByteArray::fromHex("01") +
                 char(('n' ^ 'o' ^ 'r' ^ 't' ^ 'h' ^ 1)));
    // At two bytes this is too short for hello, which needs 7E, 01 and a checksum even with an
    // empty value, so the shared 7E start causes no mix-up.
    session.sent(QByteArray::fromHex("7E00"));
    EXPECT_EQ(dissect(lua, session.save(dir)),
              QStringList({QStringLiteral("hello\tgood\t"), QStringLiteral("tick\t\t")}));
}

} // namespace
