// The sending tools through the real window and a center on loopback: the
// command library, sequences, the periodic send and the auto-reply rules.

#include "support/FormFixture.h"

#include "../src/sendtools/SendTools.h"
#include "../src/toolwindows/AutoReplyWindow.h"
#include "../src/toolwindows/CommandLibraryWindow.h"
#include "../src/toolwindows/PeriodicWindow.h"
#include "../src/toolwindows/SendToolsMenu.h"
#include "../src/toolwindows/ScenarioWindow.h"
#include "../src/toolwindows/SequenceWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QRandomGenerator>
#include <functional>
#include <map>

namespace {

// The QSettings group the fixture wipes around each test. It has to be the group the tools store
// themselves under, or what one test leaves would be restored by the next test's form.
const QString kToolsGroup = QStringLiteral("sendTools");

// Finds a widget by its objectName among all descendants of w, so the names given to widgets in
// the tool windows are part of what these tests depend on. It uses EXPECT because ASSERT needs a
// function that returns void; a missing widget is reported by name and null is returned.
template <typename T> T *child(QWidget *w, const char *name)
{
    T *found = w->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

} // namespace

// Each test starts from nothing remembered, as a first run does.
class ToolsFixture : public LoggedInFixture
{
protected:
    // The group is removed before the base set-up runs, so the logged-in state the tests start
    // from is reached with no remembered commands, rules or steps.
    void SetUp() override
    {
        QSettings().remove(kToolsGroup);
        LoggedInFixture::SetUp();
    }
    // The reverse order of SetUp: the group is removed last, so anything stored while the base
    // fixture winds down goes too.
    void TearDown() override
    {
        LoggedInFixture::TearDown();
        QSettings().remove(kToolsGroup);
    }

    // The reference belongs to the present form. After form.reset() and a new TForm1 it has to be
    // fetched again; one kept from before the restart is dangling.
    SendTools &tools() { return form->sendTools(); }
    // What the center got after the login.
    QByteArray sent() const { return center.received(link).mid(15); }
    // Compares everything sent since the login, not just the latest frame, so successive calls in
    // a test pass a growing expectation. One byte too many makes it time out. It returns at the
    // first match, so a test that must prove nothing follows calls settle() and compares again.
    bool centerGets(const QByteArray &bytes, int limitMs = 5000)
    {
        return waitUntil([&] { return sent() == bytes; }, limitMs);
    }
    QString message(QWidget *w) { return child<QLabel>(w, "message")->text(); }
};

TEST_F(ToolsFixture, LibraryEntrySentByClickAndByKey)
{
    form->sendToolsMenu().openActions()[0]->trigger();
    CommandLibraryWindow *w = form->sendToolsMenu().libraryWindow();
    ASSERT_TRUE(w->isVisible());
    struct Entry
    {
        const char *name;
        const char *text;
    };
    for (const Entry &e : {Entry{"状态", "7E {len:1}[01 {cnt:1}]{sum8}"}, Entry{"心跳", "7E 00"},
                           Entry{"登录号", "{dev:bcd}"}}) {
        child<QLineEdit>(w, "name")->setText(QString::fromUtf8(e.name));
        child<QLineEdit>(w, "template")->setText(QString::fromUtf8(e.text));
        child<QPushButton>(w, "add")->click();
    }
    ASSERT_EQ(tools().library().size(), 3);
    // The bytes as the operator types: the last one entered.
    EXPECT_EQ(child<QLabel>(w, "preview")->text(), QStringLiteral("共 6 个：01 23 45 67 89 10"));

    auto *table = child<QTableWidget>(w, "commands");
    table->selectRow(0);
    child<QPushButton>(w, "send")->click();
    ASSERT_TRUE(centerGets(hex("7E02010001")));
    child<QPushButton>(w, "send")->click(); // the counter goes on: 01, sum 02
    ASSERT_TRUE(centerGets(hex("7E02010001"
                               "7E02010102")));

    QTest::keyClick(form->RichEdit2, Qt::Key_F2);
    ASSERT_TRUE(centerGets(hex("7E02010001"
                               "7E02010102"
                               "7E00")));
    QTest::keyClick(form->RichEdit2, Qt::Key_F3);
    ASSERT_TRUE(centerGets(hex("7E02010001"
                               "7E02010102"
                               "7E00"
                               "012345678910")));
    // F4 has no command: nothing goes out.
    QTest::keyClick(form->RichEdit2, Qt::Key_F4);
    settle();
    EXPECT_EQ(sent(), hex("7E02010001"
                          "7E02010102"
                          "7E00"
                          "012345678910"));
    // The five tools' windows, then F1–F12.
    EXPECT_EQ(form->sendToolActions().size(), 17);
    // The menu shows the key beside the name: not twice.
    EXPECT_EQ(form->sendToolActions()[5]->text(), QStringLiteral("状态"));
    EXPECT_EQ(form->sendToolActions()[5]->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST_F(ToolsFixture, LibraryRefusesALineThatDoesNotParseAndSendsNothing)
{
    // add() returns something that converts to true when it refuses, so ASSERT_FALSE means the
    // entry was accepted. The rule list's add() and the periodic start() are read the same way
    // below.
    ASSERT_FALSE(tools().library().add({QStringLiteral("好的"), QStringLiteral("7E 01")}));
    CommandLibraryWindow *w = form->sendToolsMenu().libraryWindow();
    child<QLineEdit>(w, "name")->setText(QStringLiteral("坏的"));
    // Positions in messages count characters from 1 and include blanks. In "7E 0G" the fourth
    // character is the 0 that begins the bad pair, not the G.
    child<QLineEdit>(w, "template")->setText(QStringLiteral("7E 0G"));
    EXPECT_EQ(child<QLabel>(w, "preview")->text(),
              QStringLiteral("第 4 个字符：十六进制数字须两个一组"));
    child<QPushButton>(w, "add")->click();
    EXPECT_EQ(message(w), QStringLiteral("未添加：模板第 4 个字符：十六进制数字须两个一组"));
    // An edit of the good one to the bad line is refused too.
    child<QTableWidget>(w, "commands")->selectRow(0);
    // Here the position is that of the closing brace: "7E {" takes characters 1 to 4, the field
    // name 5 to 15, and the brace is the 16th, where the byte order is still missing.
    child<QLineEdit>(w, "template")->setText(QStringLiteral("7E {crc16modbus}"));
    child<QPushButton>(w, "replace")->click();
    EXPECT_TRUE(message(w).startsWith(
        QStringLiteral("未修改：模板第 16 个字符：校验 {crc16modbus}须写明字节序")))
        << message(w).toStdString();
    // Both refusals must leave the stored entry alone: no second entry from the add, and the old
    // template still in place after the replace.
    ASSERT_EQ(tools().library().size(), 1);
    EXPECT_EQ(tools().library().commands()[0].templateText, QStringLiteral("7E 01"));
    settle();
    EXPECT_EQ(sent(), QByteArray());
}

TEST_F(ToolsFixture, LibrarySurvivesARestartAndAnExportAndImport)
{
    const QVector<Command> commands{{QStringLiteral("一"), QStringLiteral("01")},
                                    {QStringLiteral("二"), QStringLiteral("\"二\" {dev}")},
                                    {QStringLiteral("三"), QStringLiteral("[03]{crc32:le}")}};
    for (const Command &c : commands)
        ASSERT_FALSE(tools().library().add(c));
    // Moves the third entry to the front and shifts the others down: 一 二 三 becomes 三 一 二. An order
    // that differs from the order of entry shows that the restart and the file keep positions, not
    // just contents.
    tools().library().move(2, 0);
    const QVector<Command> ordered{commands[2], commands[0], commands[1]};
    ASSERT_EQ(tools().library().commands(), ordered);

    // The program ends and starts again.
    form.reset();
    // The old form is gone before this one is built, so the equal library below can only have come
    // through the stored settings.
    form = std::make_unique<TForm1>();
    EXPECT_EQ(tools().library().commands(), ordered);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("常用命令.json"));
    CommandLibraryWindow *w = form->sendToolsMenu().libraryWindow();
    ASSERT_TRUE(w->exportFile(file));
    // Emptied first, so that the entries found after the import must have come from the file. Each
    // pass removes the entry at index 0, as the rest move up.
    while (tools().library().size() > 0)
        tools().library().remove(0);
    ASSERT_TRUE(w->importFile(file)) << message(w).toStdString();
    EXPECT_EQ(message(w), QStringLiteral("已导入 3 条命令"));
    EXPECT_EQ(tools().library().commands(), ordered);

    // Files that are not a library: each named, the library as it was.
    struct Bad
    {
        const char *content;
        const char *messageStart;
    };
    // The cases fail one stage later each time: the JSON itself, the format mark, the command
    // list, a template, the type of a name. In the fourth the first command is valid, yet it must
    // not be added either: an import is taken whole or not at all. Only the start of each message
    // is compared, so detail after it may vary.
    const Bad bad[] = {
        {"not json at all", "未导入，命令库没有改变。文件不是 JSON"},
        {R"({"hello": 1})", "未导入，命令库没有改变。文件不是常用命令库"},
        {R"({"format": "velkor-commands", "version": 1})",
         "未导入，命令库没有改变。常用命令库缺少命令列表"},
        {R"({"format": "velkor-commands", "version": 1, "commands": [{"name": "x", "template": "01"},
            {"name": "y", "template": "7E 0"}]})",
         "未导入，命令库没有改变。第 2 条命令“y”：模板第 4 个字符：十六进制数字须两个一组"},
        {R"({"format": "velkor-commands", "version": 1, "commands": [{"name": 5}]})",
         "未导入，命令库没有改变。第 1 条命令须有文字的"},
    };
    for (const Bad &b : bad) {
        const QString path = dir.filePath(QStringLiteral("bad.json"));
        QFile f(path);
        // Every case writes to the same path, so Truncate is needed to keep the tail of a longer
        // earlier content out of a shorter one.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b.content);
        // Closing flushes the buffered content to disk; importFile opens the path on its own and
        // would otherwise find it empty or cut short.
        f.close();
        EXPECT_FALSE(w->importFile(path)) << b.content;
        EXPECT_TRUE(message(w).startsWith(QString::fromUtf8(b.messageStart)))
            << message(w).toStdString();
        EXPECT_EQ(tools().library().commands(), ordered) << b.content;
    }
    EXPECT_FALSE(w->importFile(dir.filePath(QStringLiteral("missing.json"))));
    EXPECT_TRUE(message(w).startsWith(QStringLiteral("无法打开"))) << message(w).toStdString();
    EXPECT_EQ(tools().library().commands(), ordered);
}

TEST_F(ToolsFixture, SequenceSendsItsStepsInOrderRunAfterRun)
{
    // Each step is a template and a wait in milliseconds. The steps are set before the window is
    // asked for, and the row count below shows that it takes them over.
    tools().sequence().setSteps(
        {{QStringLiteral("01"), 0}, {QStringLiteral("02 {cnt:1}"), 10}, {QStringLiteral("03"), 5}});
    tools().sequence().setRepeat(3);
    SequenceWindow *w = form->sendToolsMenu().sequenceWindow();
    auto *table = child<QTableWidget>(w, "steps");
    ASSERT_EQ(table->rowCount(), 3);
    // The operator edits the last step in the table.
    table->item(2, 0)->setText(QStringLiteral("0D 0A"));
    // Setting the cell's text must reach the sequence at once, without a confirming click, because
    // the run started below uses the sequence's own steps.
    ASSERT_EQ(tools().sequence().steps()[2].templateText, QStringLiteral("0D 0A"));
    // Three runs of 01, 02 with the counter, and 0D 0A. The counter is not reset between runs, so
    // the middle step gives 02 00, 02 01 and 02 02. Three steps in three runs make the nine frames
    // reported at the end.
    const QByteArray expected = hex("0102000D0A0102010D0A0102020D0A");
    child<QPushButton>(w, "start")->click();
    ASSERT_TRUE(centerGets(expected));
    // The center can have the last bytes before the sequence counts itself finished, so the end of
    // the run is awaited separately before the progress text is read.
    ASSERT_TRUE(waitUntil([&] { return !tools().sequence().running(); }));
    EXPECT_EQ(child<QLabel>(w, "progress")->text(), QStringLiteral("序列已完成（已发送 9 帧）"));
    settle();
    EXPECT_EQ(sent(), expected);
}

TEST_F(ToolsFixture, SequenceWaitsItsGapAndStopsOnRequestOrDrop)
{
    // A long wait after the first step: the second waits for it.
    tools().sequence().setSteps({{QStringLiteral("0A"), 60000}, {QStringLiteral("0B"), 0}});
    // A repeat of 0 puts no limit on the runs. The value also holds for the one-step sequence set
    // later in this test, which therefore loops until the link drops.
    tools().sequence().setRepeat(0);
    SequenceWindow *w = form->sendToolsMenu().sequenceWindow();
    child<QPushButton>(w, "start")->click();
    ASSERT_TRUE(centerGets(hex("0A")));
    settle();
    // The wait belongs to the step before it: 0A goes out immediately and the 60000 ms then hold
    // back 0B, far longer than the test runs.
    EXPECT_EQ(sent(), hex("0A"));
    EXPECT_TRUE(tools().sequence().running());
    EXPECT_EQ(child<QLabel>(w, "progress")->text(),
              QStringLiteral("正在发送：第 1 轮，第 1/2 步，已发送 1 帧"));
    child<QPushButton>(w, "stop")->click();
    EXPECT_FALSE(tools().sequence().running());
    EXPECT_EQ(child<QLabel>(w, "progress")->text(), QStringLiteral("已停止（已发送 1 帧）"));

    // Until stopped, the link drops: the run ends with it.
    tools().sequence().setSteps({{QStringLiteral("0C"), 5}});
    child<QPushButton>(w, "start")->click();
    // Four bytes are the 0A of the stopped run and at least three 0C, which proves the single step
    // has been repeated before the link is closed.
    ASSERT_TRUE(waitUntil([&] { return sent().size() >= 4; }));
    center.close(link);
    ASSERT_TRUE(waitUntil([&] { return !tools().sequence().running(); }));
    // Eleven characters is the length of the expected words. How many frames went out before the
    // drop depends on timing, so nothing after them is compared.
    EXPECT_EQ(child<QLabel>(w, "progress")->text().left(11),
              QStringLiteral("连接已断开，序列已停止"));

    // A step that does not parse: named, nothing sent.
    tools().sequence().setSteps({{QStringLiteral("01"), 0}, {QStringLiteral("{nope}"), 0}});
    // The first step is valid, but the start is refused as a whole because of the second.
    // Character 2 is the n just after the brace.
    child<QPushButton>(w, "start")->click();
    EXPECT_EQ(
        message(w),
        QStringLiteral(
            "未开始：第 2 步的模板第 2 个字符：未知字段“nope”（可用 dev、cnt、time、var、len、"
            "crc16modbus、crc16ccitt、crc16xmodem、crc32、sum8、xor8）"));
    EXPECT_FALSE(tools().sequence().running());
}

TEST_F(ToolsFixture, PeriodicSendCountsWhatWentOut)
{
    PeriodicWindow *w = form->sendToolsMenu().periodicWindow();
    child<QLineEdit>(w, "template")->setText(QStringLiteral("7E {cnt:1}"));
    child<QSpinBox>(w, "interval")->setValue(20);
    child<QPushButton>(w, "start")->click();
    ASSERT_TRUE(waitUntil([&] { return tools().periodic().sent() >= 5; }));
    child<QPushButton>(w, "stop")->click();
    // Read only after the stop, when the count no longer grows; a count taken earlier could miss a
    // tick that fell before the click.
    const quint64 count = tools().periodic().sent();
    QByteArray expected;
    // Rebuilds the stream from the count, since the number of ticks is not known beforehand: a
    // count of 5 expects 7E 00, 7E 01 and so on up to 7E 04. This ties the counter on the wire to
    // the number shown to the operator.
    for (quint64 i = 0; i < count; ++i)
        expected += char(0x7E) + QByteArray(1, char(i));
    ASSERT_TRUE(centerGets(expected));
    EXPECT_EQ(child<QLabel>(w, "state")->text(),
              QStringLiteral("已停止（已发送 %1 次）").arg(count));
    settle();
    EXPECT_EQ(sent(), expected); // none after the stop
}

TEST_F(ToolsFixture, PeriodicSendStopsAtADropOrResumesAfterTheReconnect)
{
    tools().periodic().setTemplateText(QStringLiteral("7E"));
    tools().periodic().setIntervalMs(20);
    ASSERT_FALSE(tools().periodic().start());
    ASSERT_TRUE(waitUntil([&] { return sent().size() >= 2; }));
    center.close(link);
    // Resuming has not been asked for yet, so the drop must end the periodic send. The second half
    // repeats the drop with resuming and auto-reconnect both on.
    ASSERT_TRUE(waitUntil([&] { return !tools().periodic().running(); }));

    form->dxchk->setChecked(true);
    connectAndLogIn();
    tools().periodic().setResumeAfterReconnect(true);
    ASSERT_FALSE(tools().periodic().start());
    ASSERT_TRUE(waitUntil([&] { return sent().size() >= 2; }));
    // Connections are numbered from 0 and link is the number of the current one. The reconnect
    // gets first + 1, which exists once the center counts more than first + 1 connections. The
    // form reconnects by itself here, so the test has to move link on.
    const int first = link;
    center.close(first);
    // Auto-reconnect logs in again; the heartbeat goes on on the new link,
    // after its login.
    ASSERT_TRUE(waitUntil([&] { return center.connections() > first + 1; }));
    link = first + 1;
    // Seventeen bytes are the 15 of the login and at least two heartbeats. Comparing the first 15
    // with the login then shows that no heartbeat slipped in ahead of it.
    ASSERT_TRUE(waitUntil([&] { return center.received(link).size() >= 17; }));
    EXPECT_EQ(center.received(link).left(15), login("12345678910"));
    EXPECT_TRUE(tools().periodic().running());
    tools().periodic().stop();
}

TEST_F(ToolsFixture, ExampleRuleComesDisabledAndAnswersOnceEnabled)
{
    ASSERT_EQ(tools().autoReply().size(), 1);
    EXPECT_EQ(tools().autoReply().rule(0), AutoReplyEngine::exampleRule());
    EXPECT_FALSE(tools().autoReply().rule(0).enabled);
    form->xschk->setChecked(true);
    center.send(link, hex("7E0201"));
    // Waits until the received bytes are on display, so the check that follows cannot pass merely
    // because they had not been read yet. The display is in hex because xschk is checked.
    ASSERT_TRUE(shows(QStringLiteral("7E 02 01 ")));
    settle();
    EXPECT_EQ(sent(), QByteArray());
    // A disabled rule is not even counted as hit, so later counts start from the moment it is
    // enabled.
    EXPECT_EQ(tools().autoReply().stats(0).hits, 0u);

    AutoReplyWindow *w = form->sendToolsMenu().autoReplyWindow();
    auto *table = child<QTableWidget>(w, "rules");
    // The check box in column 0 is the rule's enabled flag and writes straight through to the
    // engine. Columns 6, 7 and 8 show its hits, its replies and the replies held back.
    table->item(0, 0)->setCheckState(Qt::Checked);
    ASSERT_TRUE(tools().autoReply().rule(0).enabled);
    center.send(link, hex("7E0201"));
    ASSERT_TRUE(centerGets(hex("7E0101")));
    // The table may follow the engine a little later, so its cell is polled instead of being read
    // once.
    ASSERT_TRUE(waitUntil([&] { return table->item(0, 6)->text() == QStringLiteral("1"); }));
    EXPECT_EQ(table->item(0, 7)->text(), QStringLiteral("1"));
}

TEST_F(ToolsFixture, RuleAnswersAFrameSplitAcrossTwoReadsAndTwoFramesInOneRead)
{
    // Takes out the example rule that comes with empty settings, so the rule added next has index
    // 0 in stats().
    tools().autoReply().remove(0);
    ASSERT_FALSE(tools().autoReply().add(
        {QStringLiteral("更新"), true, FrameMatcher::Kind::HexAnywhere,
         QStringLiteral("7E 02 ?? 03"), QStringLiteral("7E 01 {cnt:1}"), 0}));
    // A gap long enough that the test's two writes fall within one frame.
    tools().autoReply().setIdleGapMs(300);
    form->xschk->setChecked(true);
    center.send(link, hex("7E02"));
    // Seeing the first half on display proves it was read by itself. Without this wait both writes
    // could arrive in one read and the split would go untested.
    ASSERT_TRUE(shows(QStringLiteral("7E 02 ")));
    center.send(link, hex("5503"));
    ASSERT_TRUE(centerGets(hex("7E0100")));
    EXPECT_EQ(tools().autoReply().stats(0).hits, 1u);

    // Two frames written at once, taken by one read: each is answered.
    ASSERT_TRUE(shows(QStringLiteral("7E 02 55 03 ")));
    tools().autoReply().setIdleGapMs(20);
    // One write holds 7E 02 01 03 and 7E 02 02 03, so the pattern has to be found twice in the
    // same data. The counter continues from the first reply's 00 with 01 and 02, and the hits rise
    // from 1 to 3.
    center.send(link, hex("7E0201037E020203"));
    ASSERT_TRUE(centerGets(hex("7E0100"
                               "7E0101"
                               "7E0102")));
    EXPECT_EQ(tools().autoReply().stats(0).hits, 3u);
    EXPECT_EQ(tools().autoReply().stats(0).replies, 3u);
}

TEST_F(ToolsFixture, CapHoldsBackAPingPongBetweenTwoRules)
{
    AutoReplyEngine &engine = tools().autoReply();
    engine.remove(0);
    engine.setFraming(AutoReplyEngine::Framing::PerChunk);
    engine.setCapPerSecond(5);
    // The cap counts replies per second of this clock. Held at 0, it never lets a new second
    // begin, so the outcome does not depend on the speed of the machine.
    engine.setClock([] { return qint64(0); }); // one second that never ends
    ASSERT_FALSE(engine.add({QStringLiteral("甲"), true, FrameMatcher::Kind::HexAtStart,
                             QStringLiteral("AA"), QStringLiteral("BB"), 0}));
    ASSERT_FALSE(engine.add({QStringLiteral("乙"), true, FrameMatcher::Kind::HexAtStart,
                             QStringLiteral("BB"), QStringLiteral("AA"), 0}));
    // The center plays a second simulator: everything the terminal sends
    // comes straight back.
    qsizetype relayed = 0;
    center.send(link, hex("AA"));
    // The condition does the relaying as it is polled. The variable relayed marks how much of the
    // terminal's output has been sent back already, so each byte is returned once and the exchange
    // goes on until the first rule is held back.
    const bool stopped = waitUntil([&] {
        const QByteArray got = sent();
        if (got.size() > relayed) {
            center.send(link, got.mid(relayed));
            relayed = got.size();
        }
        return engine.stats(0).heldBack >= 1;
    });
    ASSERT_TRUE(stopped);
    settle();
    // The opening AA draws BB, which comes back and draws AA, and so on. After five replies from
    // each rule the sixth AA hits the first rule, whose cap is used up: 6 hits, 5 replies, 1 held
    // back. Ten replies passed in all, so the cap of 5 applies to each rule separately.
    EXPECT_EQ(sent(), hex("BBAA").repeated(5));
    EXPECT_EQ(engine.stats(0).hits, 6u);
    EXPECT_EQ(engine.stats(0).replies, 5u);
    EXPECT_EQ(engine.stats(0).heldBack, 1u);
    EXPECT_EQ(engine.stats(1).hits, 5u);
    EXPECT_EQ(engine.stats(1).replies, 5u);
    EXPECT_EQ(engine.stats(1).heldBack, 0u);
    AutoReplyWindow *w = form->sendToolsMenu().autoReplyWindow();
    EXPECT_EQ(child<QTableWidget>(w, "rules")->item(0, 8)->text(), QStringLiteral("1"));
}

TEST_F(ToolsFixture, RuleEditorRefusesWhatDoesNotCompile)
{
    AutoReplyWindow *w = form->sendToolsMenu().autoReplyWindow();
    struct Bad
    {
        int kind;
        const char *pattern;
        const char *reply;
        const char *messageStart;
    };
    // The first three fail on the pattern, the last on the reply. In "ab(c" the position is 5, one
    // past the end, because the open group is noticed only when the text runs out. In "7E ?" it is
    // the single question mark itself.
    const Bad bad[] = {
        {3, "ab(c", "01", "未添加：匹配内容第 5 个字符：正则表达式无法编译"},
        {0, "7E ?", "01", "未添加：匹配内容第 4 个字符：任意字节须写作“??”"},
        {2, "", "01", "未添加：匹配内容第 1 个字符：匹配内容为空"},
        {0, "7E", "\"open", "未添加：应答模板第 1 个字符：引号没有闭合"},
    };
    for (const Bad &b : bad) {
        child<QLineEdit>(w, "name")->setText(QStringLiteral("规则"));
        child<QComboBox>(w, "kind")->setCurrentIndex(b.kind);
        child<QLineEdit>(w, "pattern")->setText(QString::fromUtf8(b.pattern));
        child<QLineEdit>(w, "reply")->setText(QString::fromUtf8(b.reply));
        child<QPushButton>(w, "add")->click();
        EXPECT_TRUE(message(w).startsWith(QString::fromUtf8(b.messageStart)))
            << message(w).toStdString();
        // Only the example rule remains, so each refused rule was dropped whole and the next case
        // starts from the same list.
        EXPECT_EQ(tools().autoReply().size(), 1) << b.pattern;
    }
    // The rules are as they were after a restart too.
    form.reset();
    form = std::make_unique<TForm1>();
    ASSERT_EQ(tools().autoReply().size(), 1);
    EXPECT_EQ(tools().autoReply().rule(0), AutoReplyEngine::exampleRule());
}

TEST_F(ToolsFixture, SendPaneMenuOpensTheTools)
{
    EXPECT_EQ(form->RichEdit2->contextMenuPolicy(), Qt::CustomContextMenu);
    emit form->RichEdit2->customContextMenuRequested(QPoint(5, 5));
    QMenu *menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<QMenu *>(top); m && m->isVisible())
                menu = m;
        return menu != nullptr;
    }));
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << a->text();
    for (const char *t : {"常用命令(&C)…", "序列发送(&Q)…", "定时发送(&T)…", "自动应答(&A)…", "运行场景(&S)…"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
    menu->close();
    for (QAction *a : form->sendToolsMenu().openActions()) {
        a->trigger();
        EXPECT_TRUE(QApplication::topLevelWidgets().size() > 1);
    }
    EXPECT_TRUE(form->sendToolsMenu().libraryWindow()->isVisible());
    EXPECT_TRUE(form->sendToolsMenu().sequenceWindow()->isVisible());
    EXPECT_TRUE(form->sendToolsMenu().periodicWindow()->isVisible());
    EXPECT_TRUE(form->sendToolsMenu().autoReplyWindow()->isVisible());
    EXPECT_EQ(form->sendToolsMenu().autoReplyWindow()->windowTitle(), QStringLiteral("自动应答"));
    EXPECT_TRUE(form->sendToolsMenu().scenarioWindow()->isVisible());
    EXPECT_EQ(form->sendToolsMenu().scenarioWindow()->windowTitle(), QStringLiteral("运行场景"));
}

TEST_F(ToolsFixture, RulesSequenceAndPeriodicSettingsSurviveARestart)
{
    AutoReplyEngine &engine = tools().autoReply();
    const ReplyRule rule{QStringLiteral("查询"),           true,
                         FrameMatcher::Kind::Regex,        QStringLiteral("^VER\\?"),
                         QStringLiteral("\"V1\" {cnt:1}"), 15};
    ASSERT_FALSE(engine.add(rule));
    // Index 0 is still the example rule, as the new one was appended after it. Enabling it checks
    // that a change to an existing rule is remembered as well as an added one.
    engine.setEnabled(0, true);
    engine.setFraming(AutoReplyEngine::Framing::PerChunk);
    engine.setIdleGapMs(33);
    engine.setCapPerSecond(7);
    const QVector<SequenceStep> steps{{QStringLiteral("01"), 10}, {QStringLiteral("{dev}"), 0}};
    tools().sequence().setSteps(steps);
    tools().sequence().setRepeat(4);
    tools().periodic().setTemplateText(QStringLiteral("7E {cnt:2le}"));
    tools().periodic().setIntervalMs(1500);
    tools().periodic().setResumeAfterReconnect(true);

    form.reset();
    form = std::make_unique<TForm1>();
    // Fetched anew: the engine reference above went with the old form.
    AutoReplyEngine &again = tools().autoReply();
    ASSERT_EQ(again.size(), 2);
    // The expected first rule is the built-in example with only its enabled flag changed, so a
    // restart must not put the default back over the stored state.
    ReplyRule example = AutoReplyEngine::exampleRule();
    example.enabled = true;
    EXPECT_EQ(again.rule(0), example);
    EXPECT_EQ(again.rule(1), rule);
    EXPECT_EQ(again.framing(), AutoReplyEngine::Framing::PerChunk);
    EXPECT_EQ(again.idleGapMs(), 33);
    EXPECT_EQ(again.capPerSecond(), 7);
    EXPECT_EQ(tools().sequence().steps(), steps);
    EXPECT_EQ(tools().sequence().repeat(), 4);
    EXPECT_EQ(tools().periodic().templateText(), QStringLiteral("7E {cnt:2le}"));
    EXPECT_EQ(tools().periodic().intervalMs(), 1500);
    EXPECT_TRUE(tools().periodic().resumeAfterReconnect());
    // The windows show what was remembered.
    EXPECT_EQ(child<QSpinBox>(form->sendToolsMenu().autoReplyWindow(), "cap")->value(), 7);
    EXPECT_EQ(child<QLineEdit>(form->sendToolsMenu().periodicWindow(), "template")->text(),
              QStringLiteral("7E {cnt:2le}"));
}

TEST_F(ToolsFixture, ReplyWaitsItsDelay)
{
    AutoReplyEngine &engine = tools().autoReply();
    engine.remove(0);
    engine.setFraming(AutoReplyEngine::Framing::PerChunk);
    ASSERT_FALSE(engine.add({QStringLiteral("慢"), true, FrameMatcher::Kind::TextContains,
                             QStringLiteral("SLOW"), QStringLiteral("\"late\""), 60000}));
    ASSERT_FALSE(engine.add({QStringLiteral("快"), true, FrameMatcher::Kind::TextContains,
                             QStringLiteral("FAST"), QStringLiteral("\"soon\""), 20}));
    center.send(link, "SLOW");
    // A hit is counted when the pattern matches, a reply when it is sent. For a minute the first
    // rule therefore stands at one hit and no replies, which the last check relies on.
    ASSERT_TRUE(waitUntil([&] { return engine.stats(0).hits == 1; }));
    settle();
    EXPECT_EQ(sent(), QByteArray()); // a minute to go
    center.send(link, "FAST");
    // The 20 ms reply goes out while the 60000 ms one is still pending, so delays run
    // independently and a slow rule does not hold up the others.
    ASSERT_TRUE(centerGets("soon"));
    EXPECT_EQ(engine.stats(1).replies, 1u);
    EXPECT_EQ(engine.stats(0).replies, 0u);
}

// A delayed reply is made for one link and one rule. Set up as the operator
// does: PING answered with PONG after 600 ms, typed into the rules' window.
class DelayedReplyFixture : public ToolsFixture
{
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        if (HasFatalFailure())
            return;
        w = form->sendToolsMenu().autoReplyWindow();
        tools().autoReply().remove(0);
        child<QLineEdit>(w, "name")->setText(QStringLiteral("乒乓"));
        child<QComboBox>(w, "kind")->setCurrentIndex(2); // 包含文字
        child<QLineEdit>(w, "pattern")->setText(QStringLiteral("PING"));
        child<QLineEdit>(w, "reply")->setText(QStringLiteral("\"PONG\""));
        child<QSpinBox>(w, "delay")->setValue(600);
        child<QPushButton>(w, "add")->click();
        ASSERT_EQ(tools().autoReply().size(), 1) << message(w).toStdString();
        table = child<QTableWidget>(w, "rules");
    }

    // The center's PING, matched and its reply waiting.
    void ping()
    {
        const quint64 hits = tools().autoReply().stats(0).hits;
        center.send(link, "PING");
        ASSERT_TRUE(waitUntil([&] { return tools().autoReply().stats(0).hits == hits + 1; }));
        ASSERT_EQ(tools().autoReply().stats(0).waiting, 1u);
    }

    // The rules' window shows what the engine counts: 命中, 已应答, 等待发出, 已取消.
    void expectFigures(const char *hits, const char *replies, const char *waiting,
                       const char *cancelled)
    {
        EXPECT_EQ(table->item(0, 6)->text(), QString::fromLatin1(hits));
        EXPECT_EQ(table->item(0, 7)->text(), QString::fromLatin1(replies));
        EXPECT_EQ(table->item(0, 9)->text(), QString::fromLatin1(waiting));
        EXPECT_EQ(table->item(0, 10)->text(), QString::fromLatin1(cancelled));
    }

    AutoReplyWindow *w = nullptr;
    QTableWidget *table = nullptr;
};

TEST_F(DelayedReplyFixture, ADropAndTheLoginAfterItCancelTheReplyTheOldLinkWasOwed)
{
    form->dxchk->setChecked(true);
    ping();
    const int first = link;
    center.close(first);
    // The terminal logs in again by itself; the delay ends on the new link.
    ASSERT_TRUE(waitUntil([&] { return center.connections() > first + 1; }));
    link = first + 1;
    ASSERT_TRUE(waitUntil([&] { return center.received(link).size() >= 15; }));
    settle(1200);
    EXPECT_EQ(center.received(link), login("12345678910"));
    EXPECT_EQ(center.received(first).mid(15), QByteArray());
    expectFigures("1", "0", "0", "1");

    // The new link's own PING is answered on it, after its delay.
    ping();
    ASSERT_TRUE(centerGets("PONG"));
    expectFigures("2", "1", "0", "1");
}

TEST_F(DelayedReplyFixture, ARuleTurnedOffChangedOrDeletedAfterTheHitSendsNothing)
{
    struct Case
    {
        const char *name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"turned off", [&] { table->item(0, 0)->setCheckState(Qt::Unchecked); }},
        {"changed",
         [&] {
             table->selectRow(0);
             child<QLineEdit>(w, "reply")->setText(QStringLiteral("\"PANG\""));
             child<QPushButton>(w, "replace")->click();
         }},
        {"deleted",
         [&] {
             table->selectRow(0);
             child<QPushButton>(w, "remove")->click();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ping();
        c.act();
        settle(1000);
        EXPECT_EQ(sent(), QByteArray());
        if (tools().autoReply().size() == 1) {
            EXPECT_EQ(tools().autoReply().stats(0).cancelled, 1u);
            expectFigures("1", "0", "0", "1");
        }
        // The next case starts from the rule as it was, counts at 0.
        tools().autoReply().remove(0);
        ASSERT_FALSE(tools().autoReply().add({QStringLiteral("乒乓"), true,
                                              FrameMatcher::Kind::TextContains,
                                              QStringLiteral("PING"),
                                              QStringLiteral("\"PONG\""), 600}));
        table = child<QTableWidget>(w, "rules");
    }
    // Left alone, the same rule answers after its delay.
    ping();
    ASSERT_TRUE(centerGets("PONG"));
    expectFigures("1", "1", "0", "0");
}

// The rules' figures against what happened, for random traffic, drops, new
// links, rules turned off and on or changed, a cap and a send path that
// refuses now and then: every hit is a reply, held back, waiting, cancelled or
// refused; nothing held outlives its link or its rule; what went out is what
// the figures call replies.
TEST(AutoReplyEngineTest, EveryHitIsAccountedForAndNoHeldReplyOutlivesItsLinkOrRule)
{
    const int seeds = std::max(1, qEnvironmentVariableIntValue("VELKOR_PROPERTY_SEEDS") > 0
                                      ? qEnvironmentVariableIntValue("VELKOR_PROPERTY_SEEDS")
                                      : 8);
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        QRandomGenerator r(static_cast<quint32>(seed));
        bool up = true;
        std::map<QString, quint64> sent; // by origin
        SendPort port;
        port.send = [&](const QByteArray &, const QString &origin) {
            if (up)
                ++sent[origin];
            return up;
        };
        AutoReplyEngine engine(port);
        engine.setFraming(AutoReplyEngine::Framing::PerChunk);
        engine.setCapPerSecond(4);
        qint64 now = 0;
        engine.setClock([&] { return now; });
        const QString names[] = {QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")};
        const auto ruleFor = [&](int i, int delay) {
            return ReplyRule{names[i], true, FrameMatcher::Kind::TextContains,
                             QString(QChar(u'A' + i)), QStringLiteral("\"%1\"").arg(delay), delay};
        };
        for (int i = 0; i < 3; ++i)
            ASSERT_FALSE(engine.add(ruleFor(i, i * 8)));
        const auto check = [&](const char *after) {
            for (int i = 0; i < engine.size(); ++i) {
                const RuleStats s = engine.stats(i);
                ASSERT_EQ(s.hits, s.accounted()) << "rule " << i << " after " << after;
            }
        };
        for (int step = 0; step < 150; ++step) {
            const int op = r.bounded(10);
            if (op < 4) {
                QByteArray frame;
                for (int k = 0, n = r.bounded(1, 5); k < n; ++k)
                    frame += "ABCx"[r.bounded(4)];
                engine.feed(frame);
                check("a frame");
            } else if (op == 4) {
                engine.linkDropped();
                for (int i = 0; i < engine.size(); ++i)
                    EXPECT_EQ(engine.stats(i).waiting, 0u) << "after a drop";
                check("a drop");
            } else if (op == 5) {
                engine.linkMade();
                for (int i = 0; i < engine.size(); ++i)
                    EXPECT_EQ(engine.stats(i).waiting, 0u) << "after a new link";
                check("a new link");
            } else if (op == 6) {
                const int i = r.bounded(3);
                const bool on = !engine.rule(i).enabled;
                engine.setEnabled(i, on);
                if (!on) {
                    EXPECT_EQ(engine.stats(i).waiting, 0u) << "after turning off";
                }
                check("a rule turned off or on");
            } else if (op == 7) {
                const int i = r.bounded(3);
                ReplyRule changed = ruleFor(i, r.bounded(3) * 8 + 1);
                changed.enabled = engine.rule(i).enabled;
                const bool differs = !(changed == engine.rule(i));
                ASSERT_FALSE(engine.replace(i, changed));
                if (differs) {
                    EXPECT_EQ(engine.stats(i).waiting, 0u) << "after a change";
                }
                check("a change");
            } else if (op == 8) {
                up = !up;
            } else {
                now += r.bounded(2) ? 1000 : 10; // a new second for the cap now and then
                settle(r.bounded(1, 25));         // held replies come due meanwhile
                check("a wait");
            }
        }
        up = true;
        waitUntil([&] {
            for (int i = 0; i < engine.size(); ++i)
                if (engine.stats(i).waiting != 0)
                    return false;
            return true;
        });
        check("the end");
        for (int i = 0; i < engine.size(); ++i) {
            EXPECT_EQ(engine.stats(i).waiting, 0u);
            EXPECT_EQ(sent[QStringLiteral("自动应答：%1").arg(names[i])], engine.stats(i).replies)
                << "rule " << i;
        }
    }
}

namespace {

// Each tool tells what is wrong while it is typed, and the words go once
// the operator mends it.
TEST_F(ToolsFixture, ToolsTellAnErrorWhileTypingAndForgetItOnceMended)
{
    struct Case
    {
        const char *tool;
        QWidget *window;
        std::function<void(const QString &)> type; // the template or pattern, as typed
        const char *messageStart;
    };
    CommandLibraryWindow *library = form->sendToolsMenu().libraryWindow();
    SequenceWindow *sequence = form->sendToolsMenu().sequenceWindow();
    AutoReplyWindow *autoReply = form->sendToolsMenu().autoReplyWindow();
    tools().sequence().setSteps({{QStringLiteral("7E 00"), 10}});
    const std::vector<Case> cases = {
        {"library", library,
         [&](const QString &t) {
             // Refused at 添加 first; typing the mended template clears it.
             child<QLineEdit>(library, "name")->setText(QStringLiteral("坏的"));
             // setText() does not count as typing: QLineEdit emits textEdited only for the user's
             // input. The mended template therefore gets a blank typed after it, which leaves its
             // bytes as they were.
             child<QLineEdit>(library, "template")->setText(t);
             if (t.contains(QLatin1Char('G')))
                 child<QPushButton>(library, "add")->click();
             else
                 QTest::keyClicks(child<QLineEdit>(library, "template"), QStringLiteral(" "));
         },
         "未添加："},
        {"sequence", sequence,
         [&](const QString &t) { child<QTableWidget>(sequence, "steps")->item(0, 0)->setText(t); },
         "第 1 步有误："},
        {"auto-reply", autoReply,
         [&](const QString &t) {
             child<QLineEdit>(autoReply, "name")->setText(QStringLiteral("规则"));
             child<QLineEdit>(autoReply, "reply")->setText(QStringLiteral("7E 01 01"));
             // Cleared first because keyClicks() inserts at the cursor; the mended pattern would
             // otherwise be added to the bad one.
             child<QLineEdit>(autoReply, "pattern")->clear();
             QTest::keyClicks(child<QLineEdit>(autoReply, "pattern"), t);
         },
         "有误："},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        // The bad text comes first and the good one follows in the same window, so the empty
        // message at the end shows that a message was removed, not that none was ever shown.
        c.type(QStringLiteral("7E 0G"));
        EXPECT_TRUE(message(c.window).startsWith(QString::fromUtf8(c.messageStart)))
            << message(c.window).toStdString();
        c.type(QStringLiteral("7E 01"));
        EXPECT_EQ(message(c.window), QString());
    }
}

} // namespace

namespace {

// Auto-reply shows its reply's bytes, or why the reply does not parse, as
// the operator types it and when a rule is chosen.
TEST_F(ToolsFixture, AutoReplyAndSequenceShowTheirBytesWhileTyping)
{
    AutoReplyWindow *autoReply = form->sendToolsMenu().autoReplyWindow();
    SequenceWindow *sequence = form->sendToolsMenu().sequenceWindow();
    tools().sequence().setSteps({{QStringLiteral("7E 01 01"), 10}, {QStringLiteral("7E 00"), 10}});
    auto *steps = child<QTableWidget>(sequence, "steps");
    // The first rule and the first step both send these three bytes.
    ASSERT_EQ(tools().autoReply().rule(0).replyTemplate, QStringLiteral("7E 01 01"));
    struct Tool
    {
        const char *name;
        QLabel *shown;
        std::function<void(const QString &)> type; // keystroke by keystroke
        std::function<void()> choose;              // the first rule or step
    };
    const Tool tool[] = {
        {"auto-reply", autoReply->findChild<QLabel *>(QStringLiteral("replyPreview")),
         [&](const QString &t) {
             auto *reply = child<QLineEdit>(autoReply, "reply");
             reply->clear();
             QTest::keyClicks(reply, t);
         },
         [&] { child<QTableWidget>(autoReply, "rules")->selectRow(0); }},
        {"sequence", sequence->findChild<QLabel *>(QStringLiteral("preview")),
         [&](const QString &t) {
             // Typed into the step's cell, before the cell is left.
             sequence->show();
             steps->setCurrentCell(1, 0);
             const QModelIndex cell = steps->model()->index(1, 0);
             if (!steps->indexWidget(cell))
                 steps->editItem(steps->item(1, 0));
             auto *editor = qobject_cast<QLineEdit *>(steps->indexWidget(cell));
             ASSERT_NE(editor, nullptr);
             QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(editor, Qt::Key_Backspace);
             QTest::keyClicks(editor, t);
         },
         [&] { steps->setCurrentCell(0, 0); }},
    };
    struct Case
    {
        const char *typed;
        const char *shown;
    };
    const Case cases[] = {
        {"7E 01 01", "共 3 个：7E 01 01"},
        {"7E 0G", "第 4 个字符：十六进制数字须两个一组"},
        {"{dev:bcd}", "共 6 个：01 23 45 67 89 10"},
        {"", ""},
    };
    for (const Tool &t : tool) {
        SCOPED_TRACE(t.name);
        ASSERT_NE(t.shown, nullptr);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.typed);
            t.type(QString::fromUtf8(c.typed));
            EXPECT_EQ(t.shown->text(), QString::fromUtf8(c.shown));
        }
        // Choosing a rule or a step shows its bytes.
        t.choose();
        EXPECT_EQ(t.shown->text(), QStringLiteral("共 3 个：7E 01 01"));
    }
}

TEST_F(ToolsFixture, ARulesCountersCanStartAgain)
{
    AutoReplyWindow *w = form->sendToolsMenu().autoReplyWindow();
    auto *table = child<QTableWidget>(w, "rules");
    table->item(0, 0)->setCheckState(Qt::Checked);
    center.send(link, hex("7E0201"));
    ASSERT_TRUE(centerGets(hex("7E0101")));
    // The table must show 1 before the reset, or the zero read afterwards could be left over from
    // the start.
    ASSERT_TRUE(waitUntil([&] { return table->item(0, 6)->text() == QStringLiteral("1"); }));
    child<QPushButton>(w, "resetCounts")->click();
    EXPECT_EQ(tools().autoReply().stats(0).hits, 0u);
    EXPECT_EQ(tools().autoReply().stats(0).replies, 0u);
    // Read without waiting: the click has to update both the engine's counters and the cells
    // before it returns.
    EXPECT_EQ(table->item(0, 6)->text(), QStringLiteral("0"));
    EXPECT_EQ(table->item(0, 7)->text(), QStringLiteral("0"));
}

} // namespace
