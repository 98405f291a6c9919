// A change that cannot be written to the settings file (a tool's, the
// recent centers, the pane's display limit) is told, naming the file and
// the reason, and is written with the next once the file can be written. Through the real window,
// with its settings folder made read-only (for root too: the immutable flag).

#include "support/FormFixture.h"

#include "../src/sendtools/SendTools.h"
#include "../src/terminal/ReceivePaneMenu.h"

#include <QAction>

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString kToolsGroup = QStringLiteral("sendTools");
const QString kLimitKey = QStringLiteral("receive/displayLimit");

// The folder read-only while this lives.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path)
        : path_(path), permissions_(QFile::permissions(path))
    {
#ifdef Q_OS_UNIX
        if (geteuid() == 0) { // root writes through permissions
            immutable_ =
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path_}) == 0;
            return;
        }
#endif
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::ExeOwner);
    }
    ~ReadOnlyFolder()
    {
        if (immutable_)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path_});
        else
            QFile::setPermissions(path_, permissions_);
    }
    // Whether a file can be made there now: the test means nothing if it can.
    bool holds() const
    {
        QFile probe(path_ + QStringLiteral("/probe"));
        const bool made = probe.open(QIODevice::WriteOnly);
        if (made)
            probe.remove();
        return !made;
    }

private:
    QString path_;
    QFile::Permissions permissions_;
    bool immutable_ = false;
};

class SettingsWriteTest : public FormFixture
{
protected:
    // Named as the program names them (QSettings tells every write as
    // failed while the organization has no name).
    static void SetUpTestSuite()
    {
        organization = QCoreApplication::organizationName();
        QCoreApplication::setOrganizationName(QStringLiteral("Velkor"));
    }
    static void TearDownTestSuite() { QCoreApplication::setOrganizationName(organization); }
    static void forget()
    {
        QSettings settings;
        for (const QString &key :
             {kToolsGroup, kLimitKey, QStringLiteral("connection/recentCenters")})
            settings.remove(key);
    }
    void SetUp() override
    {
        forget();
        FormFixture::SetUp();
    }
    void TearDown() override
    {
        FormFixture::TearDown();
        forget();
    }
    static inline QString organization;

public:
    SendTools &tools() { return form->sendTools(); }
    void connectToCenter() { clickConnect(); }
    ReceivePaneMenu &paneMenu() { return form->receiveMenu(); }

protected:
    QMessageBox *box() const
    {
        return form->findChild<QMessageBox *>(QStringLiteral("settingsWriteFailed"));
    }
    // What the settings file itself holds, read from a copy: QSettings would
    // answer for the file from what this process holds of it.
    static QString written(const QString &file, const QString &key)
    {
        const QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("copy.ini"));
        if (!QFile::copy(file, copy))
            return QStringLiteral("(no copy)");
        const QVariant value = QSettings(copy, QSettings::IniFormat).value(key);
        return value.toStringList().join(QLatin1Char(','));
    }
};

TEST_F(SettingsWriteTest, AChangeThatCannotBeWrittenIsToldAndWrittenOnceItCanBe)
{
    struct Case
    {
        const char *what; // the setting, as the window names it
        QString key;
        std::function<void(SettingsWriteTest &)> change;
        QString mark; // what the change puts in the setting
    };
    const std::vector<Case> cases = {
        {"常用命令", kToolsGroup + QStringLiteral("/library"),
         [](SettingsWriteTest &t) {
             ASSERT_FALSE(
                 t.tools().library().add({QStringLiteral("只读时加的"), QStringLiteral("7E 01")}));
         },
         face("只读时加的")},
        {"自动应答", kToolsGroup + QStringLiteral("/autoReply"),
         [](SettingsWriteTest &t) { t.tools().autoReply().setIdleGapMs(4321); },
         QStringLiteral("4321")},
        {"序列发送", kToolsGroup + QStringLiteral("/sequence"),
         [](SettingsWriteTest &t) {
             t.tools().sequence().setSteps({{QStringLiteral("7E 0A 0B"), 10}});
         },
         QStringLiteral("7E 0A 0B")},
        {"定时发送", kToolsGroup + QStringLiteral("/periodic"),
         [](SettingsWriteTest &t) {
             t.tools().periodic().setTemplateText(QStringLiteral("7E 0C 0D"));
         },
         QStringLiteral("7E 0C 0D")},
        {"最近连接的中心", QStringLiteral("connection/recentCenters"),
         [](SettingsWriteTest &t) { t.connectToCenter(); },
         QStringLiteral("127.0.0.1:%1").arg(center.port())},
        {"窗口中显示最近接收的", kLimitKey,
         [](SettingsWriteTest &t) { t.paneMenu().limitActions().front()->trigger(); },
         QString::number(1024 * 1024)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Written once, so that the file is there.
        tools().periodic().setIntervalMs(1500);
        const QString file = QSettings().fileName();
        ASSERT_TRUE(QFileInfo::exists(file));
        EXPECT_EQ(box(), nullptr) << (box() ? box()->text().toStdString() : "");
        {
            ReadOnlyFolder readOnly(QFileInfo(file).absolutePath());
            ASSERT_TRUE(readOnly.holds());
            c.change(*this);
            ASSERT_NE(box(), nullptr) << "not told";
            EXPECT_TRUE(box()->isVisible());
            const QString told = box()->text();
            EXPECT_TRUE(told.contains(face("“") + face(c.what) + face("”的改动未能写入设置文件")))
                << told.toStdString();
            EXPECT_TRUE(told.contains(QDir::toNativeSeparators(file))) << told.toStdString();
            EXPECT_TRUE(told.contains(face("原因：文件夹“") +
                                      QDir::toNativeSeparators(QFileInfo(file).absolutePath()) +
                                      face("”是只读的")))
                << told.toStdString();
            EXPECT_FALSE(written(file, c.key).contains(c.mark));
            // Told once, not at every change while it lasts.
            box()->hide();
            tools().periodic().setIntervalMs(1600);
            EXPECT_FALSE(box()->isVisible());
        }
        // Writable again: the next change writes the one not written too.
        tools().periodic().setResumeAfterReconnect(true);
        EXPECT_TRUE(written(file, c.key).contains(c.mark)) << written(file, c.key).toStdString();
        EXPECT_TRUE(written(file, kToolsGroup + QStringLiteral("/periodic"))
                        .contains(QStringLiteral("1600")));
        EXPECT_FALSE(box()->isVisible());
        // And the next start has it.
        form = std::make_unique<TForm1>();
        EXPECT_EQ(tools().periodic().intervalMs(), 1600);
    }
}

} // namespace
