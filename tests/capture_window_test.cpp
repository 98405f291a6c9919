// A session saved as a capture through the real window and a center on
// loopback, read back by Wireshark's own reader: two links, a frame split
// across two reads, the center's reset, the reconnect and the operator's close.

#include "support/FormFixture.h"
#include "support/Tshark.h"

#include "../src/frames/FrameTemplate.h"
#include "../src/terminal/ExportDissectorCommand.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/terminal/ReceivePaneMenu.h"
#include "../src/terminal/SaveReceivedCommand.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QMessageBox>
#include <QFileDialog>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <map>

namespace {

// Runs the form's real widgets against a center on loopback, with LoggedInFixture supplying the
// link already logged in. Each exchange waits until the record or the center holds the expected
// bytes, so the order of events in the saved capture is settled before the next step. The tests
// then save or export to a temporary folder and compare what tshark prints, or the message box,
// with what was sent. File dialogs are answered by polling timers started before the command that
// opens them. Settings outlive a form, so the teardown clears the keys involved.
class CaptureWindowTest : public LoggedInFixture
{
protected:
    // The first test stores a capture as the remembered form and the last leaves a message box
    // open. Both are cleared before the base teardown, so that neither reaches the next test.
    void TearDown() override
    {
        QSettings().remove(QStringLiteral("save/form"));
        QSettings().remove(QStringLiteral("dissector"));
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w))
                box->close();
        LoggedInFixture::TearDown();
    }

    const SessionRecord &record() { return form->receiveHistory().record(); }

    // Returns once the record has grown by exactly these bytes, so two calls in a row cannot merge
    // into one read. Nothing else may arrive meanwhile, or the count passes the awaited value. A
    // failed wait ends this helper only, not the test that called it.
    void centerSends(int connection, const QByteArray &bytes)
    {
        const qint64 before = record().receivedBytes();
        center.send(connection, bytes);
        ASSERT_TRUE(waitUntil([&] { return record().receivedBytes() == before + bytes.size(); }));
    }

    // Gives one string per packet that passes the filter, its values separated by tabs in the
    // order of names. -n keeps addresses and ports numeric. Empty lines are dropped, so a packet
    // whose single requested field is empty leaves no entry.
    QStringList fields(const QString &file, const QString &filter, const QStringList &names)
    {
        QStringList args{QStringLiteral("-n"), QStringLiteral("-r"), file, QStringLiteral("-Y"), filter,
                         QStringLiteral("-T"), QStringLiteral("fields")};
        for (const QString &n : names)
            args << QStringLiteral("-e") << n;
        const Tshark::Run r = Tshark::run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }

    QTemporaryDir dir;
};

TEST_F(CaptureWindowTest, TwoLinksASplitFrameAResetAndTheOperatorsCloseReadBackByTshark)
{
    // Needed for the second link: the test waits for a new connection after the center's reset. It
    // is unchecked again before the operator's close, which must stay the last event.
    form->dxchk->setChecked(true);
    const int first = link;
    // A frame in two reads: the center waits until the first part is in.
    centerSends(first, QByteArray::fromHex("7E0501"));
    centerSends(first, QByteArray::fromHex("02030405"));
    form->RichEdit2->setPlainText(QStringLiteral("ping"));
    // Taken before the click, so the wait below ends on bytes beyond the login.
    const qsizetype loginSize = center.received(first).size();
    form->Button2->click();
    ASSERT_TRUE(waitUntil([&] { return center.received(first).size() > loginSize; }));
    // The center resets the link; the terminal logs in again on a new one.
    center.reset(first);
    // Connections are numbered in order of arrival. If first is 0, second is 1, and it exists once
    // connections() reaches 2.
    const int second = first + 1;
    ASSERT_TRUE(waitUntil([&] { return center.connections() > second; }));
    // 15 bytes are one whole login frame: the 4 bytes FF 0D 09 01 and the 11 of the device number.
    ASSERT_TRUE(waitUntil([&] { return center.received(second).size() == 15; }));
    centerSends(second, "again");
    form->dxchk->setChecked(false);
    form->Button3->click(); // 断开连接
    ASSERT_TRUE(waitUntil([&] { return !center.isOpen(second); }));

    // The operator names the file .pcapng; the list of forms still shows the text.
    QSettings().setValue(QStringLiteral("save/form"), 0);
    // The extension has to outweigh the stored form: the setting is 0 here and must read 3 after
    // the save.
    const QString file = dir.filePath(QStringLiteral("session.pcapng"));
    bool answered = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // The dialog can still be the active modal widget at the next tick; the flag keeps it from
        // being accepted twice.
        if (!dialog || answered)
            return;
        answered = true;
        dialog->selectFile(file);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
    });
    answer.start(10);
    // Set up before the save starts, so the signal is counted even if it is emitted during the
    // call.
    QSignalSpy finished(&form->saveReceived(), &SaveReceivedCommand::finished);
    form->saveReceived().chooseAndSave();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    ASSERT_TRUE(answered);
    ASSERT_EQ(finished[0][0].toString(), file);
    ASSERT_EQ(finished[0][1].value<RecordWriter::Result>(), RecordWriter::Result::Written);
    EXPECT_EQ(QSettings().value(QStringLiteral("save/form")).toInt(), 3); // remembered as a capture

    Tshark::Run r;
    const QStringList problems = Tshark::problems(file, &r);
    ASSERT_TRUE(r.started) << "tshark is not installed (scripts/install-deps.sh)";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Tshark::complaints(r.err).toStdString(), "");
    EXPECT_EQ(problems.join(QLatin1Char('\n')).toStdString(), "");

    // Each link's bytes both ways, exactly as the center saw them.
    const Tshark::Streams streams = Tshark::follow(file, 2);
    // In each pair, first holds what the terminal sent and second what the center sent. The size
    // is asserted because at() throws on a missing stream.
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams.at(0).first.toHex(' '), center.received(first).toHex(' '));
    EXPECT_EQ(streams.at(0).second.toHex(' '), QByteArray("7e 05 01 02 03 04 05"));
    EXPECT_EQ(streams.at(1).first.toHex(' '), center.received(second).toHex(' '));
    EXPECT_EQ(streams.at(1).second, QByteArray("again"));

    // Between the real ends: loopback to the center's port, from a local port each.
    const QString port = QString::number(center.port());
    // SYN without ACK picks only the packet that opens a connection, so two links give two lines.
    const QStringList syns = fields(file, QStringLiteral("tcp.flags.syn == 1 && tcp.flags.ack == 0"),
                                    {QStringLiteral("ip.src"), QStringLiteral("ip.dst"), QStringLiteral("tcp.dstport")});
    EXPECT_EQ(syns, QStringList({QStringLiteral("127.0.0.1\t127.0.0.1\t") + port,
                                 QStringLiteral("127.0.0.1\t127.0.0.1\t") + port}));
    // The ends as they happened: the center's reset on the first, the terminal's FIN first on the second.
    EXPECT_EQ(fields(file, QStringLiteral("tcp.flags.reset == 1"), {QStringLiteral("tcp.stream"), QStringLiteral("tcp.srcport")}),
              QStringList({QStringLiteral("0\t") + port}));
    // A destination equal to the center's port means the terminal sent the FIN. As packets come in
    // file order, the first one being in stream 1 also shows that the reset link has no FIN before
    // it.
    const QStringList fins = fields(file, QStringLiteral("tcp.flags.fin == 1"),
                                    {QStringLiteral("tcp.stream"), QStringLiteral("tcp.dstport")});
    ASSERT_FALSE(fins.isEmpty());
    EXPECT_EQ(fins.first(), QStringLiteral("1\t") + port);
    const QString comments = fields(file, QStringLiteral("frame.comment"), {QStringLiteral("frame.comment")})
                                 .join(QLatin1Char('\n'));
    // Only parts of the comments are compared; the reconnect text stops before the port number.
    for (const char *said : {"连接 1：中心复位了连接", "连接 2：断线后重连 127.0.0.1:", "连接 2：主动断开（断开连接）",
                             "连接 1：发送（发送数据）"})
        EXPECT_TRUE(comments.contains(QString::fromUtf8(said))) << said << "\n" << comments.toStdString();
}

// Answers each file dialog that opens with the file for its name.
class DialogAnswers
{
public:
    // Each entry serves one dialog, found by its object name. A dialog without an entry stays
    // open, and the test's wait for the command's signal then runs out.
    explicit DialogAnswers(std::map<QString, QString> files) : files_(std::move(files))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !files_.count(dialog->objectName()))
                return;
            answered << dialog->objectName();
            dialog->selectFile(files_.at(dialog->objectName()));
            // Erased before accept(), so a later tick cannot answer the same dialog again, even
            // one that fires while accept() is still running.
            files_.erase(dialog->objectName());
            static_cast<QDialog *>(dialog)->accept();
        });
        timer_.start(10);
    }
    QStringList answered;

private:
    std::map<QString, QString> files_;
    // Declared last and so destroyed first, before the map its handler reads.
    QTimer timer_;
};

#ifdef VELKOR_SCENARIO_FILES
TEST_F(CaptureWindowTest, TheDissectorExportedFromThePanesMenuReadsTheWindowsCaptureAndFlagsAWrongChecksum)
{
    // What the LED scenario's terminal sends, typed as hex into the send pane.
    const Parsed<FrameTemplate> status =
        FrameTemplate::parse(u"7E {len:1} [10 {dev:bcd} {cnt:2be} {time:bcd}]{crc16modbus:le}");
    ASSERT_TRUE(status.ok());
    TemplateContext ctx;
    ctx.deviceNumber = form->Edit3->text().toLatin1();
    ctx.nowMsecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
    const QByteArray good = status->render(ctx, 0);
    QByteArray bad = status->render(ctx, 1);
    // Flips one bit in the first of the two trailing checksum bytes. Length and contents stay
    // valid, so only the checksum can be reported as wrong.
    bad[bad.size() - 2] = static_cast<char>(bad[bad.size() - 2] ^ 0x01);
    form->fschk->setChecked(true);
    for (const QByteArray &frame : {good, bad}) {
        const qsizetype before = center.received(link).size();
        form->RichEdit2->setPlainText(QString::fromLatin1(frame.toHex(' ')));
        form->Button2->click();
        // An exact count also proves the hex was turned into bytes: sent as text, n bytes would
        // arrive as 3n - 1 characters.
        ASSERT_TRUE(waitUntil([&] { return center.received(link).size() == before + frame.size(); }));
        // The scenario's ack: its counter echoed, in a frame of its framing (two bytes after the span).
        centerSends(link, QByteArray::fromHex("7E0390") + frame.mid(9, 2) + QByteArray::fromHex("0000"));
    }
    const QString capture = dir.filePath(QStringLiteral("led.pcapng"));
    QSignalSpy saved(&form->saveReceived(), &SaveReceivedCommand::finished);
    form->saveReceived().save(capture, RecordWriter::Form::Capture);
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }, 20000));

    // From the receive pane's menu: the scenario, then where the plugin goes.
    std::unique_ptr<QMenu> menu(form->receiveMenu().createMenu());
    QAction *exportAction = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == QStringLiteral("导出 Wireshark 解析器…"))
            exportAction = a;
    ASSERT_NE(exportAction, nullptr);
    const QString plugin = dir.filePath(QStringLiteral("velkor.lua"));
    DialogAnswers answers({{QStringLiteral("ExportDissectorScenario"),
                            QStringLiteral(VELKOR_SOURCE_DIR "/docs/scenarios/led-fleet.yaml")},
                           {QStringLiteral("ExportDissectorPlugin"), plugin}});
    QSignalSpy exported(form->exportDissector(), &ExportDissectorCommand::finished);
    exportAction->trigger();
    ASSERT_TRUE(waitUntil([&] { return exported.count() == 1; }, 10000));
    // Compared as a list, so the order of the two dialogs is checked too.
    EXPECT_EQ(answers.answered, QStringList({QStringLiteral("ExportDissectorScenario"),
                                             QStringLiteral("ExportDissectorPlugin")}));
    ASSERT_EQ(exported[0][0].toString(), plugin);
    QFile lua(plugin);
    ASSERT_TRUE(lua.open(QIODevice::ReadOnly));
    // Registered on the center's port as the window has it.
    EXPECT_TRUE(lua.readAll().contains("port = " + QByteArray::number(center.port()) + ","));

    // Loads the exported plugin for this run only. The filter keeps packets the plugin recognised,
    // which leaves out the bare handshake and acknowledgements.
    const Tshark::Run r = Tshark::run({QStringLiteral("-n"), QStringLiteral("-X"), QStringLiteral("lua_script:") + plugin,
                                       QStringLiteral("-r"), capture, QStringLiteral("-Y"), QStringLiteral("velkor"),
                                       QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                                       QStringLiteral("velkor.message"), QStringLiteral("-e"),
                                       QStringLiteral("velkor.checksum.status")});
    ASSERT_TRUE(r.started) << "tshark is not installed (scripts/install-deps.sh)";
    EXPECT_EQ(Tshark::complaints(r.err).toStdString(), "");
    // Each line is the message name, a tab and the checksum status. The login and the answers have
    // an empty status, so the zeros that end each answer are not judged.
    EXPECT_EQ(QString::fromUtf8(r.out).toStdString(),
              "login\t\nstatus\tgood\nstatus answer\t\nstatus\tbad\nstatus answer\t\n");
}

TEST_F(CaptureWindowTest, AScenarioThatDoesNotParseIsToldWithItsLineAndNothingIsWritten)
{
    const QString scenario = dir.filePath(QStringLiteral("bad.yaml"));
    QFile f(scenario);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The unacceptable value is on the fourth line, in the first message, which is why the error
    // is expected to begin with 4: messages[0].on.
    f.write("messages:\n  - name: x\n    frame: \"7E 01\"\n    on: sometimes\n");
    f.close();
    // Has no entry for the plugin dialog: the export must end after the scenario is read, without
    // asking where to write.
    DialogAnswers answers(std::map<QString, QString>{{QStringLiteral("ExportDissectorScenario"), scenario}});
    QSignalSpy exported(form->exportDissector(), &ExportDissectorCommand::finished);
    form->exportDissector()->action()->trigger();
    ASSERT_TRUE(waitUntil([&] { return exported.count() == 1; }, 10000));
    // An empty path in the signal stands for an export that wrote no file.
    EXPECT_EQ(exported[0][0].toString(), QString());
    QMessageBox *box = nullptr;
    // Polled because the box may become visible only after the signal. It is left open here and
    // closed by the teardown.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("ExportDissectorFailed") && w->isVisible())
                box = qobject_cast<QMessageBox *>(w);
        return box != nullptr;
    }));
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("无法读取场景文件“%1”：4: messages[0].on")
                                           .arg(QDir::toNativeSeparators(scenario))))
        << box->text().toStdString();
}
#endif

} // namespace
