// The session view in frames: a protocol file opened in the window, the
// frames of a loopback center found across reads, named, their checksums
// checked and fields read; bad files refused with line and key; and the
// frame index against the frames themselves, however the reads cut them.

#include "support/FormFixture.h"

#include "../src/framesview/FrameAnswers.h"
#include "../src/framesview/FrameIndex.h"
#include "../src/framesview/FrameModel.h"
#include "../src/framesview/FramesPanel.h"
#include "../src/framesview/ProtocolControl.h"
#include "../src/frames/FrameTemplate.h"
#include "../src/sendtools/AutoReplyEngine.h"
#include "../src/sendtools/SendTools.h"
#include "../src/record/SessionRecord.h"
#include "../src/sessionview/SessionView.h"
#include "../src/sessionview/SessionTable.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

const char *kProtocol = R"(framing: {header_length: "7E {len:1} [...] ?? ??", max: 32}
center:
  - {name: ack, frame: "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}"}
  - {name: update, frame: "7E {len:1} [02 {cnt:2be}] {crc16modbus:le}"}
messages:
  - {name: status, frame: "7E {len:1} [10 {cnt:2be}] {crc16modbus:le}", every: 1s}
stages:
  - {duration: 10s, target: 5}
)";

QByteArray rendered(const char *frameTemplate, quint64 counter)
{
    const auto t = FrameTemplate::parse(QString::fromUtf8(frameTemplate));
    EXPECT_TRUE(t.ok());
    return t->render(TemplateContext{}, counter);
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

class FramesViewTest : public LoggedInFixture
{
protected:
    FramesPanel *panel() { return view->frames(); }
    FrameModel *model() { return panel()->model(); }
    // A column of the received frames' rows (the login the terminal sent is
    // bytes in no frame of this protocol: a row of the sent way).
    QStringList column(int c)
    {
        QStringList out;
        for (int r = 0; r < model()->rowCount(); ++r)
            if (!model()->frame(r)->sent)
                out << model()->cell(r, c);
        return out;
    }
    int firstReceived()
    {
        for (int r = 0; r < model()->rowCount(); ++r)
            if (!model()->frame(r)->sent)
                return r;
        return -1;
    }
    void SetUp() override
    {
        // Settings of a program of their own, in the tests' throw-away folder.
        organization = QCoreApplication::organizationName();
        application = QCoreApplication::applicationName();
        QCoreApplication::setOrganizationName(QStringLiteral("Velkor"));
        QCoreApplication::setApplicationName(QStringLiteral("velkor-frames-test"));
        LoggedInFixture::SetUp();
        path = writeFile(dir, QStringLiteral("led.yaml"), kProtocol);
        ASSERT_TRUE(form->protocol()->open(path)) << form->protocol()->error().toStdString();
        view = form->openSessionView();
        view->setRefreshInterval(10);
    }

    void TearDown() override
    {
        LoggedInFixture::TearDown();
        QSettings().clear();
        QCoreApplication::setOrganizationName(organization);
        QCoreApplication::setApplicationName(application);
    }

    QString organization, application;
    QTemporaryDir dir;
    QString path;
    SessionView *view = nullptr;
};

} // namespace

TEST_F(FramesViewTest, FramesAreFoundAcrossReadsNamedCheckedAndRead)
{
    EXPECT_EQ(panel()->protocolLabel()->text(), face("协议：led.yaml"));
    ASSERT_TRUE(panel()->framesToggle()->isEnabled());
    panel()->framesToggle()->click();
    EXPECT_TRUE(panel()->table()->isVisibleTo(view));
    EXPECT_FALSE(view->table()->isVisibleTo(view));

    const QByteArray ack = rendered("7E {len:1} [90 {cnt:2be}] {crc16modbus:le}", 0x1234);
    const QByteArray update = rendered("7E {len:1} [02 {cnt:2be}] {crc16modbus:le}", 7);
    QByteArray wrong = ack;
    wrong[wrong.size() - 1] = char(wrong.back() ^ 0x5A);
    // A frame in two reads 150 ms apart.
    center.send(link, ack.left(3));
    ASSERT_TRUE(center.awaitDelivered(link));
    settle(150);
    center.send(link, ack.mid(3));
    ASSERT_TRUE(center.awaitDelivered(link));
    // Two in one read, a wrong checksum, stray bytes before a frame, one past the limit.
    center.send(link, update + ack);
    center.send(link, wrong);
    center.send(link, QByteArray("\x01\x02\x03", 3) + ack);
    center.send(link, QByteArray("\x7E\x30") + QByteArray(0x32, '\x00') + update);
    ASSERT_TRUE(center.awaitDelivered(link));
    ASSERT_TRUE(waitUntil([&] { return panel()->index()->counts().frames >= 6; }));

    EXPECT_EQ(column(FrameModel::Message),
              (QStringList{face("ack"), face("update"), face("ack"), face("ack"), face("帧外"),
                           face("ack"), face("超长帧"), face("update")}));
    EXPECT_EQ(column(FrameModel::Check).at(0), face("校验正确"));
    // CRC-16 low byte first: the value is its two bytes the other way round.
    auto value = [](const QByteArray &frame) {
        return QString::fromLatin1((frame.right(1) + frame.mid(frame.size() - 2, 1)).toHex().toUpper());
    };
    EXPECT_EQ(column(FrameModel::Check).at(3),
              face("校验错误：应为 %1，实为 %2").arg(value(ack), value(wrong)));
    EXPECT_EQ(column(FrameModel::Fields).at(0), face("cnt=4660"));
    EXPECT_EQ(column(FrameModel::Fields).at(1), face("cnt=7"));
    EXPECT_EQ(column(FrameModel::Size).at(4), face("3 字节不在任何帧中"));
    EXPECT_EQ(column(FrameModel::Direction).at(0), face("收"));
    EXPECT_EQ(column(FrameModel::Connection).at(0), face("#1"));
    EXPECT_EQ(column(FrameModel::Content).at(0), QString::fromLatin1(ack.toHex(' ').toUpper()));
    // A row reads its columns in order.
    const int first = firstReceived();
    EXPECT_EQ(model()->data(model()->index(first, 0), Qt::AccessibleTextRole).toString(),
              model()->rowText(first));
    EXPECT_TRUE(model()->rowText(first).contains(face("收，#1，ack，校验正确，cnt=4660，7 字节")))
        << model()->rowText(first).toStdString();
    // Through the table's accessibility: the row's first cell is named by the whole row.
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(panel()->table());
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    QAccessibleInterface *cell = table->tableInterface()->cellAt(first, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), model()->rowText(first));
    // The foot bar counts frames, bad checksums and bytes in no frame.
    const QString counts = panel()->countsLine()->text();
    EXPECT_TRUE(counts.startsWith(face("帧 6 · 校验错误 1 · 帧外 18 字节"))) << counts.toStdString();
    EXPECT_TRUE(counts.contains(face("超长帧 1"))) << counts.toStdString();

    // Filtered to bad checksums, then to one message.
    panel()->onlyBad()->click();
    ASSERT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(model()->cell(0, FrameModel::Message), face("ack"));
    panel()->onlyBad()->click();
    panel()->messageFilter()->setCurrentIndex(panel()->messageFilter()->findText(QStringLiteral("update")));
    EXPECT_EQ(column(FrameModel::Message), (QStringList{face("update"), face("update")}));
    // Back to reads.
    panel()->framesToggle()->click();
    EXPECT_TRUE(view->table()->isVisibleTo(view));
    EXPECT_FALSE(panel()->table()->isVisibleTo(view));
}

// A bad file is refused naming its line and key in Chinese; the protocol in
// force stays. The file in force is opened again at the next start.
TEST_F(FramesViewTest, ABadFileKeepsTheProtocolInForceAndTheGoodOneIsRemembered)
{
    const QString badPath = writeFile(dir, QStringLiteral("bad.yaml"),
                                      "center:\n  - {name: ack, frame: \"7E GG\"}\n");
    EXPECT_FALSE(form->protocol()->open(badPath));
    EXPECT_EQ(panel()->protocolLabel()->text(), face("协议：led.yaml"));
    const QString why = panel()->errorLabel()->text();
    EXPECT_TRUE(why.startsWith(face("bad.yaml:2: center[0].frame: 帧模板无法解析"))) << why.toStdString();
    EXPECT_TRUE(panel()->errorLabel()->isVisibleTo(view));
    EXPECT_EQ(panel()->index()->protocol()->fileName(), face("led.yaml"));

    // Reloaded on request, once mended, the same file.
    QFile::remove(path);
    writeFile(dir, QStringLiteral("led.yaml"), QByteArray(kProtocol).replace("name: ack", "name: ack2"));
    ASSERT_TRUE(form->protocol()->open(path));
    panel()->reloadButton()->click();
    EXPECT_EQ(form->protocol()->protocol()->center().front().name, face("ack2"));
    EXPECT_FALSE(panel()->errorLabel()->isVisibleTo(view)) << panel()->errorLabel()->text().toStdString();

    // The next start.
    TForm1 again;
    ASSERT_NE(again.protocol()->protocol(), nullptr);
    EXPECT_EQ(again.protocol()->protocol()->path(), path);
}

// Whatever sent it, a frame that is a message with `expect` awaits its answer
// by the fleet's accounting: answered with its latency, late, or timed out;
// the figures per message add up.
TEST_F(FramesViewTest, RequestsArePairedWithTheirAnswersLateAndTimedOut)
{
    const char *status = "7E {len:1} [10 {cnt:2be}] {crc16modbus:le}";
    const char *ack = "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}";
    const QString withExpect = writeFile(
        dir, QStringLiteral("answers.yaml"),
        QByteArray(kProtocol).replace(
            "every: 1s}", "every: 1s, expect: {message: ack, within: 500ms, "
                          "tie: {sent_at: 3, answer_at: 3, size: 2}}}"));
    ASSERT_TRUE(form->protocol()->open(withExpect)) << form->protocol()->error().toStdString();
    panel()->framesToggle()->click();
    form->fschk->setChecked(true);
    auto send = [&](quint64 counter) {
        form->RichEdit2->setPlainText(QString::fromLatin1(rendered(status, counter).toHex(' ')));
        form->Button2->click();
        const QByteArray want = rendered(status, counter);
        ASSERT_TRUE(waitUntil([&] { return center.received(link).endsWith(want); }));
    };
    send(1);
    center.send(link, rendered(ack, 1)); // at once
    send(2);
    ASSERT_TRUE(center.awaitDelivered(link));
    settle(650);
    center.send(link, rendered(ack, 2)); // after its 500 ms, before twice that: late
    send(3);                              // never answered
    center.send(link, rendered(ack, 1)); // a duplicate: no send awaits it
    ASSERT_TRUE(waitUntil([&] {
        const auto &f = panel()->answers()->figures();
        return !f.empty() && f[0].timedOut == 1;
    }, 5000));

    // Each way in its own order (the poll may read an answer after the next send).
    QStringList requests, replies;
    for (int r = 0; r < model()->rowCount(); ++r) {
        const std::optional<FrameIndex::Row> row = model()->frame(r);
        if (row->kind != FrameIndex::Kind::Frame)
            continue;
        const QString words = model()->cell(r, FrameModel::Answer);
        (row->sent ? requests : replies) << words.left(words.indexOf(u' ') < 0 ? 4 : words.indexOf(u' '));
    }
    EXPECT_EQ(requests.size(), 3);
    EXPECT_TRUE(requests.value(0).startsWith(face("已应答（"))) << requests.join(u',').toStdString();
    EXPECT_TRUE(requests.value(1).startsWith(face("迟到应答（"))) << requests.join(u',').toStdString();
    EXPECT_EQ(requests.value(2), face("超时"));
    EXPECT_EQ(replies, (QStringList{face("应答"), face("迟到"), QString()})) << replies.join(u',').toStdString();
    const FrameAnswers::Figures &f = panel()->answers()->figures()[0];
    EXPECT_EQ(f.name, face("status"));
    EXPECT_EQ(f.sent, 3);
    EXPECT_EQ(f.answered, 1);
    EXPECT_EQ(f.late, 1);
    EXPECT_EQ(f.timedOut, 1);
    EXPECT_EQ(f.pending, 0);
    EXPECT_EQ(f.unmatched, 1);
    EXPECT_EQ(f.sent, f.answered + f.late + f.timedOut + f.pending);
    // The table per message shows the same.
    QTableWidget *table = panel()->answersTable();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), face("status"));
    EXPECT_EQ(table->item(0, 1)->text(), face("3"));
    EXPECT_EQ(table->item(0, 4)->text(), face("1"));
    EXPECT_TRUE(table->isVisibleTo(view));
}

// With a protocol the auto-reply rules meet its frames: an update that came in
// one read behind a text line is answered, its counter copied by {rx:cnt}.
TEST_F(FramesViewTest, AutoReplyAnswersEachFrameTheProtocolFindsCopyingItsCounter)
{
    AutoReplyEngine &engine = form->sendTools().autoReply();
    ReplyRule rule;
    rule.name = QStringLiteral("update");
    rule.enabled = true;
    rule.kind = FrameMatcher::Kind::HexAtStart;
    rule.pattern = QStringLiteral("7E 03 02");
    rule.replyTemplate = QStringLiteral("7E {len:1} [82 {rx:cnt}] {crc16modbus:le}");
    ASSERT_FALSE(engine.add(rule).has_value());
    // "When update arrives send …": the rule names the protocol's frame.
    ReplyRule byName = rule;
    byName.name = QStringLiteral("by name");
    byName.kind = FrameMatcher::Kind::ProtocolMessage;
    byName.pattern = QStringLiteral("update");
    byName.replyTemplate = QStringLiteral("7E {len:1} [83 {rx:cnt}] {crc16modbus:le}");
    ASSERT_FALSE(engine.add(byName).has_value());
    const int hexRule = engine.size() - 2; // after those the window had
    const int nameRule = engine.size() - 1;
    const QByteArray update = rendered("7E {len:1} [02 {cnt:2be}] {crc16modbus:le}", 0x1234);
    const QByteArray reply = rendered("7E {len:1} [82 {cnt:2be}] {crc16modbus:le}", 0x1234);
    const QByteArray replyByName = rendered("7E {len:1} [83 {cnt:2be}] {crc16modbus:le}", 0x1234);
    QByteArray wrong = update;
    wrong[wrong.size() - 1] = char(wrong.back() ^ 1);
    for (int k = 0; k < 3; ++k)
        center.send(link, QByteArray("hello\r\n") + update);
    // Not an update by its template: the rule by name lets it be, the hex rule
    // has no counter to copy and says so.
    center.send(link, wrong);
    EXPECT_TRUE(waitUntil([&] {
        return center.received(link).count(reply) == 3 && center.received(link).count(replyByName) == 3 &&
               engine.stats(hexRule).missingField == 1;
    })) << center.received(link).toHex(' ').toStdString();
    settle(100);
    EXPECT_EQ(center.received(link).count(replyByName), 3);
    EXPECT_EQ(engine.stats(hexRule).replies, 3u);
    EXPECT_EQ(engine.stats(hexRule).hits, 4u);
    EXPECT_EQ(engine.stats(nameRule).hits, 3u);

    // By a file without framing each read is a frame: the line and the update
    // are one, which does not begin with 7E 03 02.
    form->protocol()->open(writeFile(dir, QStringLiteral("none.yaml"), "count: 1\n"));
    ASSERT_NE(engine.protocol(), nullptr);
    ASSERT_EQ(engine.protocol()->scenario().framing, std::nullopt);
    const QByteArray before = center.received(link);
    center.send(link, QByteArray("hello\r\n") + update);
    ASSERT_TRUE(center.awaitDelivered(link));
    settle(200);
    EXPECT_EQ(center.received(link).count(reply), before.count(reply));
    EXPECT_EQ(center.received(link).count(replyByName), before.count(replyByName));
}

// Without a protocol the view is as it was: no frames, "按帧" off.
TEST_F(FormFixture, WithoutAProtocolTheViewShowsReadsAsBefore)
{
    SessionView *view = form->openSessionView();
    EXPECT_EQ(view->frames()->protocolLabel()->text(), face("未载入协议"));
    EXPECT_FALSE(view->frames()->framesToggle()->isEnabled());
    EXPECT_TRUE(view->table()->isVisibleTo(view));
    EXPECT_FALSE(view->frames()->table()->isVisibleTo(view));
}

// Random frames of each framing, cut into random reads: the same frame rows
// whatever the cut, each the frame itself; stray bytes and oversize frames
// counted where they lie.
TEST(FrameIndexProperty, RandomFramesCutIntoRandomReadsGiveTheSameRows)
{
    struct Framing
    {
        const char *yaml;
        std::function<QByteArray(QRandomGenerator &)> frame;
    };
    const Framing framings[] = {
        {"framing: {header_length: \"7E {len:1} [...] ?? ??\", max: 40}\n",
         [](QRandomGenerator &rng) {
             const int n = rng.bounded(rng.bounded(8) == 0 ? 60 : 20);
             QByteArray f("\x7E", 1);
             f += char(n);
             for (int k = 0; k < n + 2; ++k)
                 f += char(rng.bounded(256));
             return f;
         }},
        {"framing: {delimiter: \"0D 0A\"}\n",
         [](QRandomGenerator &rng) {
             QByteArray f;
             const int n = 1 + rng.bounded(20);
             for (int k = 0; k < n; ++k)
                 f += char('A' + rng.bounded(26));
             return f + "\r\n";
         }},
        {"framing: {size: 5}\n",
         [](QRandomGenerator &rng) {
             QByteArray f;
             for (int k = 0; k < 5; ++k)
                 f += char(rng.bounded(256));
             return f;
         }},
    };
    for (int seed = 1; seed <= 20; ++seed) {
        for (const Framing &framing : framings) {
            SCOPED_TRACE(std::string(framing.yaml) + " seed " + std::to_string(seed));
            QRandomGenerator rng{quint32(seed)};
            const auto loaded = Protocol::fromText(framing.yaml, QStringLiteral("p.yaml"));
            ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Protocol>>(loaded));
            const auto protocol = std::get<std::shared_ptr<const Protocol>>(loaded);
            QByteArray stream;
            std::vector<QByteArray> frames;
            for (int k = 0; k < 60; ++k) {
                frames.push_back(framing.frame(rng));
                stream += frames.back();
            }
            auto rowsOf = [&](QRandomGenerator &cuts) {
                SessionRecord record;
                record.append({RecordEntry::Kind::Connected, 1, 1, "127.0.0.1:1", {}});
                for (qsizetype at = 0; at < stream.size();) {
                    const qsizetype n = std::min<qsizetype>(1 + cuts.bounded(30), stream.size() - at);
                    record.append({RecordEntry::Kind::Hex, 2, 1, stream.mid(at, n), {}});
                    at += n;
                }
                FrameIndex index(record);
                index.setProtocol(protocol);
                index.refresh(3, INT_MAX);
                std::vector<std::pair<int, QByteArray>> rows;
                for (qsizetype i = 0; i < index.size(); ++i)
                    rows.emplace_back(int(index.row(i).kind), index.bytes(index.row(i)));
                return rows;
            };
            QRandomGenerator first{quint32(seed) * 7}, second{quint32(seed) * 13};
            const auto a = rowsOf(first);
            EXPECT_EQ(a, rowsOf(second));
            // Each frame within the limit is a row of its own, in order.
            std::vector<QByteArray> expected;
            for (const QByteArray &f : frames)
                if (f.size() <= 40)
                    expected.push_back(f);
            std::vector<QByteArray> got;
            for (const auto &[kind, bytes] : a)
                if (kind == int(FrameIndex::Kind::Frame))
                    got.push_back(bytes);
            EXPECT_EQ(got, expected);
        }
    }
}

// Past its memory budget the index spills its older rows and bytes to a file
// and reads them back: the same rows as an index that kept them all.
TEST(FrameIndexProperty, RowsPastTheBudgetSpillAndReadBackTheSame)
{
    const auto loaded =
        Protocol::fromText("framing: {header_length: \"7E {len:1} [...] ?? ??\"}\n", QStringLiteral("p.yaml"));
    const auto protocol = std::get<std::shared_ptr<const Protocol>>(loaded);
    QRandomGenerator rng{32};
    SessionRecord record;
    record.append({RecordEntry::Kind::Connected, 1, 1, "127.0.0.1:1", {}});
    QByteArray read;
    for (int k = 0; k < 30000; ++k) {
        const int n = rng.bounded(24);
        read += '\x7E';
        read += char(n);
        for (int b = 0; b < n + 2; ++b)
            read += char(rng.bounded(256));
        if (read.size() > 4000) {
            record.append({RecordEntry::Kind::Hex, 2, 1, read, {}});
            read.clear();
        }
    }
    record.append({RecordEntry::Kind::Hex, 2, 1, read, {}});
    FrameIndex kept(record), spilled(record);
    spilled.setMemoryBudget(256 * 1024);
    kept.setProtocol(protocol);
    spilled.setProtocol(protocol);
    // Read a little at a time, as the view does while a long session comes in.
    while (kept.progress() < 1 || kept.size() == 0)
        kept.refresh(3, 0);
    spilled.refresh(3, INT_MAX);
    ASSERT_EQ(kept.size(), 30000);
    ASSERT_EQ(spilled.size(), kept.size());
    EXPECT_GT(spilled.spilledBytes(), 0);
    EXPECT_EQ(kept.spilledBytes(), 0);
    EXPECT_LE(spilled.memoryUsed(), 256 * 1024 + 2 * PagedStore::kPageSize);
    for (qsizetype i = 0; i < kept.size(); i += 7) {
        const FrameIndex::Row a = kept.row(i), b = spilled.row(i);
        ASSERT_EQ(a.size, b.size) << i;
        ASSERT_EQ(kept.bytes(a), spilled.bytes(b)) << i;
    }
    EXPECT_TRUE(spilled.readError().isEmpty()) << spilled.readError().toStdString();
}
