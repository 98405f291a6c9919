// The session's automatic log, through the real window and a center on loopback.

#include "support/FormFixture.h"

#include "../src/autolog/AutoLog.h"
#include "../src/autolog/AutoLogSettings.h"
#include "../src/record/SessionRecord.h"
#include "../src/sessionview/FootBar.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/toolwindows/AutoLogControl.h"
#include "../src/toolwindows/AutoLogWindow.h"
#include "../src/sessionview/SessionView.h"
#include "../src/terminal/ReceivePaneMenu.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QPushButton>
#include <QTemporaryDir>
#include <atomic>

namespace {

// Line n of what the test centers send: fixed width, so a byte count says
// which lines came whole.
constexpr int kLineBytes = 16;
QByteArray numbered(int n)
{
    return QStringLiteral("#%1 abcdef\n").arg(n, 7, 10, QLatin1Char('0')).toLatin1();
}

QStringList logFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("velkor-*.log")}, QDir::Files, QDir::Name);
}

QByteArray allLogs(const QStringList &folders)
{
    QByteArray all;
    for (const QString &folder : folders)
        for (const QString &name : logFiles(folder)) {
            QFile file(QDir(folder).filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
    return all;
}

// The first of lines [0, count) that the logs do not hold; -1 when all are there.
int firstMissing(const QByteArray &logs, int count)
{
    for (int n = 0; n < count; ++n)
        if (!logs.contains(numbered(n).left(8)))
            return n;
    return -1;
}

AutoLogSettings logTo(const QString &folder)
{
    AutoLogSettings s;
    s.enabled = true;
    s.folder = folder;
    return s;
}

} // namespace

class AutoLogTest : public LoggedInFixture
{
protected:
    // Where settings can be written (a name of their own for the program's folder).
    void SetUp() override
    {
        organization_ = QCoreApplication::organizationName();
        QCoreApplication::setOrganizationName(QStringLiteral("VelkorAutoLogTest"));
        LoggedInFixture::SetUp();
    }
    void TearDown() override
    {
        LoggedInFixture::TearDown();
        QSettings().remove(QStringLiteral("autoLog"));
        QCoreApplication::setOrganizationName(organization_);
    }
    QString organization_;
    AutoLog &log() { return form->autoLog().log(); }
    const SessionRecord &record() { return form->receiveHistory().record(); }
    // Sends lines [from, to) in one write each and waits until they were recorded.
    void sendLines(int from, int to)
    {
        const qint64 before = record().receivedBytes();
        for (int n = from; n < to; ++n)
            center.send(link, numbered(n));
        ASSERT_TRUE(waitUntil(
            [&] { return record().receivedBytes() == before + qint64(to - from) * kLineBytes; }));
    }
    bool logged() // everything recorded so far is in the log
    {
        return waitUntil([&] { return log().entriesWritten() == record().snapshot().entries; });
    }
    QTemporaryDir dir;
};

TEST_F(AutoLogTest, TurnedOnInItsWindowWritesTheSessionAndIsRemembered)
{
    // Offered in the receive pane's menu, the foot bar's and the session's view.
    QAction *action = form->autoLog().action();
    EXPECT_TRUE(std::unique_ptr<QMenu>(form->receiveMenu().createMenu())->actions().contains(action));
    EXPECT_TRUE(form->FootBar1->figuresLabel()->actions().contains(action));
    bool inView = false;
    for (QToolButton *b : form->openSessionView()->findChildren<QToolButton *>())
        inView = inView || b->defaultAction() == action;
    EXPECT_TRUE(inView);

    center.send(link, QByteArray("\xC1\xC1\xB6\xC8 80", 7)); // 亮度 80
    ASSERT_TRUE(shows(face("亮度 80")));
    action->trigger();
    AutoLogWindow *window = form->autoLog().openWindow();
    ASSERT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    window->folderField()->setText(dir.path());
    window->enabledBox()->setChecked(true);
    window->findChild<QPushButton *>(QStringLiteral("AutoLogOk"))->click();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(logged());
    form->Edit3->setText(QStringLiteral("12345678910"));
    form->SpeedButton1->click();
    ASSERT_TRUE(logged());

    const QStringList files = logFiles(dir.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^velkor-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.log$"))
                    .match(files[0]).hasMatch());
    const QString text = QString::fromUtf8(allLogs({dir.path()}));
    // The session from its start: the link made, the login, what came, the reply.
    EXPECT_TRUE(text.contains(face("--[连接 1] 已连接 127.0.0.1")));
    EXPECT_TRUE(text.contains(face(">>[登录] FF 0D 09 01")));
    EXPECT_TRUE(text.contains(face(" 亮度 80\n")));
    EXPECT_TRUE(text.contains(face(">>[应答更新成功] 7E 01 01\n")));

    // Remembered: the next start logs at once, into a file of its own.
    const AutoLogSettings saved = AutoLogSettings::load();
    EXPECT_TRUE(saved.enabled);
    EXPECT_EQ(saved.folder, dir.path());
    form.reset();
    QThread::msleep(1100); // a new second: a new name
    FormFixture::SetUp();
    EXPECT_TRUE(log().running());
    connectAndLogIn();
    ASSERT_TRUE(logged());
    EXPECT_EQ(logFiles(dir.path()).size(), 2);
}

TEST_F(AutoLogTest, SettingsThatCannotBeWrittenAreToldAndTheLogStillStarts)
{
    // A folder where the settings file should be: it cannot be written.
    const QString settingsFile = QSettings().fileName();
    QFile::remove(settingsFile);
    ASSERT_TRUE(QDir().mkpath(settingsFile));
    AutoLogWindow *window = form->autoLog().openWindow();
    window->folderField()->setText(dir.path());
    window->enabledBox()->setChecked(true);
    window->findChild<QPushButton *>(QStringLiteral("AutoLogOk"))->click();
    const QString told = face("自动记录的设置未能保存：设置文件 ") + settingsFile + face(" 无法写入");
    EXPECT_TRUE(window->isVisible()); // open, saying why
    EXPECT_EQ(window->messageLabel()->text(), told);
    EXPECT_TRUE(form->FootBar1->sessionNotice().contains(told)) << form->FootBar1->sessionNotice().toStdString();
    EXPECT_TRUE(log().running()); // for this run, all the same
    ASSERT_TRUE(QDir().rmdir(settingsFile));
}

TEST_F(AutoLogTest, ANewFileAtASizeAndAtMidnightAndOnlySoManyKept)
{
    // Local time, a moment before midnight, as the test says.
    std::atomic<qint64> now{
        QDateTime(QDate(2027, 1, 4), QTime(23, 59, 58)).toMSecsSinceEpoch()};
    log().setClock([&now] { return now.load(); });
    AutoLogSettings s = logTo(dir.path());
    s.maxFileBytes = 2048;
    s.keepCount = 4;
    log().apply(s);
    sendLines(0, 20);
    ASSERT_TRUE(logged());
    ASSERT_EQ(logFiles(dir.path()), QStringList{QStringLiteral("velkor-2027-01-04_23-59-58.log")});

    now = QDateTime(QDate(2027, 1, 5), QTime(0, 0, 1)).toMSecsSinceEpoch();
    sendLines(20, 21);
    ASSERT_TRUE(logged());
    QStringList files = logFiles(dir.path());
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[1], QStringLiteral("velkor-2027-01-05_00-00-01.log"));
    const QByteArray second = allLogs({dir.path()}).mid(
        QFileInfo(QDir(dir.path()).filePath(files[0])).size());
    EXPECT_TRUE(second.contains(numbered(20).left(8)));
    EXPECT_FALSE(second.contains(numbered(19).left(8)));

    // Past 2048 bytes: new files in the same second get -2, -3 …; four stay.
    for (int n = 21; n < 400; n += 20) {
        sendLines(n, n + 20);
        ASSERT_TRUE(logged());
    }
    files = logFiles(dir.path());
    ASSERT_EQ(files.size(), 4) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(files.contains(log().currentFile().section(QLatin1Char('/'), -1)));
    EXPECT_TRUE(QFileInfo(log().currentFile()).fileName().startsWith(
        QStringLiteral("velkor-2027-01-05_00-00-01-")));
    for (const QString &name : files) {
        EXPECT_TRUE(name.startsWith(QStringLiteral("velkor-2027-01-05_00-00-01"))) << name.toStdString();
        // A file ends at the first entry that takes it to the size: one read,
        // which holds at most the 20 lines of one sendLines and its time.
        EXPECT_LT(QFileInfo(QDir(dir.path()).filePath(name)).size(), 2048 + 20 * kLineBytes + 64);
    }
    // The newest files hold the newest lines, in order.
    const QByteArray kept = allLogs({dir.path()});
    EXPECT_EQ(firstMissing(kept.mid(kept.indexOf(numbered(380).left(8))), 0), -1);
    EXPECT_LT(kept.indexOf(numbered(398).left(8)), kept.indexOf(numbered(399).left(8)));
}

TEST_F(AutoLogTest, KeptByAgeTheOlderFilesGoAndNothingElseIsTouched)
{
    const QStringList before = {QStringLiteral("velkor-2026-12-01_10-00-00.log"),
                                QStringLiteral("velkor-2026-12-01_10-00-00.bin"),
                                QStringLiteral("velkor-2026-12-28_23-59-59-2.log"),
                                QStringLiteral("velkor-2026-12-29_00-00-01.log"),
                                QStringLiteral("velkor-2027-01-03_10-00-00.log"),
                                QStringLiteral("notes.log"),
                                QStringLiteral("velkor-old.log")};
    for (const QString &name : before) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const qint64 now = QDateTime(QDate(2027, 1, 5), QTime(0, 0, 0)).toMSecsSinceEpoch();
    log().setClock([now] { return now; });
    AutoLogSettings s = logTo(dir.path());
    s.keep = AutoLogSettings::Keep::Days;
    s.keepDays = 7; // from 2026-12-29 00:00:00 on
    log().apply(s);
    sendLines(0, 1);
    ASSERT_TRUE(logged());
    QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, (QStringList{QStringLiteral("notes.log"),
                                 QStringLiteral("velkor-2026-12-29_00-00-01.log"),
                                 QStringLiteral("velkor-2027-01-03_10-00-00.log"),
                                 QStringLiteral("velkor-2027-01-05_00-00-00.log"),
                                 QStringLiteral("velkor-old.log")}));
}

TEST_F(AutoLogTest, AFolderThatCannotBeWrittenIsToldAndTheLogResumes)
{
    // As root, permissions stop no write: the folder is moved away and a
    // plain file put in its place, so the next file cannot be made there.
    const QString folder = dir.filePath(QStringLiteral("logs"));
    const QString away = dir.filePath(QStringLiteral("moved"));
    AutoLogSettings s = logTo(folder);
    s.maxFileBytes = 1024;
    log().apply(s);
    sendLines(0, 50);
    ASSERT_TRUE(logged());
    ASSERT_TRUE(QDir().rename(folder, away));
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // The file being written takes what comes until it is full.
    int sent = 50;
    for (; sent < 1000 && form->FootBar1->sessionNotice().isEmpty(); sent += 10) {
        sendLines(sent, sent + 10);
        settle(50);
    }
    ASSERT_TRUE(waitUntil([&] { return !form->FootBar1->sessionNotice().isEmpty(); }));
    const QString notice = form->FootBar1->sessionNotice();
    EXPECT_TRUE(notice.contains(face("自动记录写不进"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(face("写不进 velkor-"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(face("该路径不是文件夹"))) << notice.toStdString();
    sendLines(sent, sent + 50);
    sent += 50;
    EXPECT_EQ(record().receivedBytes(), sent * kLineBytes); // the record keeps everything

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(waitUntil([&] { return form->FootBar1->sessionNotice().isEmpty(); }));
    sendLines(sent, sent + 20);
    ASSERT_TRUE(logged());
    EXPECT_FALSE(logFiles(folder).isEmpty());
    EXPECT_EQ(firstMissing(allLogs({away, folder}), sent + 20), -1);
}

TEST_F(AutoLogTest, TheReceivedBytesGoBesideTheLogAsTheyCame)
{
    AutoLogSettings s = logTo(dir.path());
    s.rawBytes = true;
    s.maxFileBytes = 4096;
    log().apply(s);
    QByteArray expected;
    for (int n = 0; n < 300; n += 30) {
        QByteArray burst;
        for (int i = n; i < n + 30; ++i)
            burst += numbered(i);
        burst += QByteArray("\x00\xFF\r", 3); // any byte
        center.send(link, burst);
        expected += burst;
        ASSERT_TRUE(waitUntil([&] { return record().receivedBytes() == expected.size(); }));
        ASSERT_TRUE(logged());
    }
    QByteArray raw;
    const QStringList logs = logFiles(dir.path());
    ASSERT_GT(logs.size(), 1); // cut with the log
    for (const QString &name : logs) {
        QFile bin(QDir(dir.path()).filePath(name.chopped(4) + QStringLiteral(".bin")));
        ASSERT_TRUE(bin.open(QIODevice::ReadOnly)) << bin.fileName().toStdString();
        raw += bin.readAll();
    }
    EXPECT_TRUE(raw == expected);
}

// Run by the next test in a process of its own: logs a session until killed.
TEST(AutoLogChild, LogsUntilKilled)
{
    const QStringList args = qEnvironmentVariable("VELKOR_AUTOLOG_CHILD").split(QLatin1Char('|'));
    if (args.size() != 3)
        GTEST_SKIP() << "run by AutoLogKill";
    const QString folder = args[0];
    // Only the record's spill goes to this temporary folder, made for the child.
    qputenv("TMPDIR", args[2].toLocal8Bit());
    qputenv("TMP", args[2].toLocal8Bit()); // where Windows looks
    qputenv("TEMP", args[2].toLocal8Bit());
    Application::setTerminated(false);
    Center center;
    TForm1 form;
    form.receiveHistory().record().setMemoryBudget(64 * 1024);
    form.Edit1->setText(QStringLiteral("127.0.0.1"));
    form.Edit2->setText(QString::number(center.port()));
    form.show();
    form.autoLog().log().apply(logTo(folder));
    form.Button1->click();
    const int link = center.awaitConnection(0);
    ASSERT_GE(link, 0);
    QFile progress(args[1]);
    ASSERT_TRUE(progress.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const SessionRecord &record = form.receiveHistory().record();
    for (int n = 0;; ++n) {
        for (int i = 0; i < 64; ++i)
            center.send(link, numbered(n * 64 + i));
        waitUntil([] { return false; }, 5);
        // Bytes recorded, and bytes spilled to the temporary folder.
        const QByteArray line = QByteArray::number(record.receivedBytes()) + ' ' +
                                QByteArray::number(record.spilledBytes()) + '\n';
        progress.seek(0);
        progress.write(line.leftJustified(40, ' '));
    }
}

TEST(AutoLogKill, AKilledSessionLosesAtMostTheLastSecondAndLeavesNoTemporaryFile)
{
    QTemporaryDir logs;
    QTemporaryDir temporary;
    QTemporaryDir work;
    const QString progressFile = work.filePath(QStringLiteral("progress"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELKOR_AUTOLOG_CHILD"),
               logs.path() + QLatin1Char('|') + progressFile + QLatin1Char('|') + temporary.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AutoLogChild.LogsUntilKilled")});
    ASSERT_TRUE(child.waitForStarted());
    const auto progress = [&] {
        QFile file(progressFile);
        if (!file.open(QIODevice::ReadOnly))
            return QList<qint64>{0, 0};
        const QList<QByteArray> parts = file.readAll().simplified().split(' ');
        return parts.size() == 2 ? QList<qint64>{parts[0].toLongLong(), parts[1].toLongLong()}
                                 : QList<qint64>{0, 0};
    };
    // Running long enough to have spilled to the temporary folder.
    ASSERT_TRUE(waitUntil([&] { return progress()[1] > 256 * 1024; }, 60000));
    const qint64 received = progress()[0];
    QThread::msleep(1000);
    child.kill(); // SIGKILL: nothing of the program runs after it
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    const int whole = static_cast<int>(received / kLineBytes);
    ASSERT_GT(whole, 1000);
    EXPECT_EQ(firstMissing(allLogs({logs.path()}), whole), -1) << "of " << whole;
    EXPECT_TRUE(QDir(temporary.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
               .join(QLatin1Char(' ')).toStdString();
}

// Run by the next test inside a mount namespace of its own, with a small
// file system at the folder given: logs while the disk fills and empties.
TEST(AutoLogChild, FullDisk)
{
    const QStringList args = qEnvironmentVariable("VELKOR_AUTOLOG_FULL").split(QLatin1Char('|'));
    if (args.size() != 2)
        GTEST_SKIP() << "run by AutoLogFullDisk";
    const QString folder = args[0];
    QFile(args[1]).open(QIODevice::WriteOnly); // the small disk is there
    Application::setTerminated(false);
    Center center;
    TForm1 form;
    form.Edit1->setText(QStringLiteral("127.0.0.1"));
    form.Edit2->setText(QString::number(center.port()));
    form.show();
    AutoLogSettings s = logTo(folder);
    s.maxFileBytes = 16 * 1024;
    AutoLog &log = form.autoLog().log();
    log.apply(s);
    form.Button1->click();
    const int link = center.awaitConnection(0);
    ASSERT_GE(link, 0);
    const SessionRecord &record = form.receiveHistory().record();
    int sent = 0;
    const auto send = [&](int lines) {
        const qint64 before = record.receivedBytes();
        for (int i = 0; i < lines; ++i)
            center.send(link, numbered(sent++));
        ASSERT_TRUE(waitUntil([&] { return record.receivedBytes() == before + lines * kLineBytes; }));
    };
    const auto logged = [&] {
        return waitUntil([&] { return log.entriesWritten() == record.snapshot().entries; });
    };
    send(20);
    ASSERT_TRUE(logged());

    // The disk fills up.
    QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    filler.close();
    for (int round = 0; round < 200 && form.FootBar1->sessionNotice().isEmpty(); ++round) {
        send(5);
        settle(20);
    }
    const QString notice = form.FootBar1->sessionNotice();
    EXPECT_TRUE(notice.contains(face("自动记录写不进 velkor-"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(face("磁盘已满"))) << notice.toStdString();
    send(50);
    EXPECT_EQ(record.receivedBytes(), sent * kLineBytes); // the record keeps everything

    // Room again: the log goes on, nothing lost.
    ASSERT_TRUE(QFile::remove(filler.fileName()));
    ASSERT_TRUE(waitUntil([&] { return form.FootBar1->sessionNotice().isEmpty(); }));
    send(20);
    ASSERT_TRUE(logged());
    EXPECT_EQ(firstMissing(allLogs({folder}), sent), -1);
    form.Button3->click();
}

TEST(AutoLogFullDisk, AFullDiskIsToldAndTheLogResumesOnceThereIsRoom)
{
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "a small disk of its own needs Linux's mount namespaces";
#else
    // A 512 KiB file system where the log goes, in a mount namespace of the
    // child's own, so that nothing outside it sees the mount.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        GTEST_SKIP() << "no unshare(1)";
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    const QString started = dir.filePath(QStringLiteral("started"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELKOR_AUTOLOG_FULL"), disk + QLatin1Char('|') + started);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(unshare, {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                          QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("mount -t tmpfs -o size=512k tmpfs \"$0\" && "
                                         "exec \"$1\" --gtest_filter=AutoLogChild.FullDisk"),
                          disk, QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(120000));
    if (!QFileInfo::exists(started))
        GTEST_SKIP() << "no mount namespace for a small disk here (exit code " << child.exitCode() << ")";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << "the child's failures are above";
#endif
}
