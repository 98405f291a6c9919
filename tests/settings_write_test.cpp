// A tool's change that cannot be written to the settings file is told,
// naming the file and the reason, and is written with the rest once the
// file can be written again. Through the real window, with its settings
// folder made read-only (for root too: the immutable flag).

#include "support/FormFixture.h"

#include "../src/sendtools/SendTools.h"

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
    void SetUp() override
    {
        QSettings().remove(kToolsGroup);
        FormFixture::SetUp();
    }
    void TearDown() override
    {
        FormFixture::TearDown();
        QSettings().remove(kToolsGroup);
    }
    static inline QString organization;
    SendTools &tools() { return form->sendTools(); }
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
        return QSettings(copy, QSettings::IniFormat).value(key).toString();
    }
};

TEST_F(SettingsWriteTest, AChangeThatCannotBeWrittenIsToldAndWrittenOnceItCanBe)
{
    struct Case
    {
        const char *what; // the tool, as its menu names it
        QString key;
        std::function<void(SendTools &)> change;
        const char *mark; // what the change puts in the tool's settings
    };
    const std::vector<Case> cases = {
        {"常用命令", kToolsGroup + QStringLiteral("/library"),
         [](SendTools &t) {
             ASSERT_FALSE(t.library().add({QStringLiteral("只读时加的"), QStringLiteral("7E 01")}));
         },
         "只读时加的"},
        {"自动应答", kToolsGroup + QStringLiteral("/autoReply"),
         [](SendTools &t) { t.autoReply().setIdleGapMs(4321); }, "4321"},
        {"序列发送", kToolsGroup + QStringLiteral("/sequence"),
         [](SendTools &t) {
             t.sequence().setSteps({{QStringLiteral("7E 0A 0B"), 10}});
         },
         "7E 0A 0B"},
        {"定时发送", kToolsGroup + QStringLiteral("/periodic"),
         [](SendTools &t) { t.periodic().setTemplateText(QStringLiteral("7E 0C 0D")); },
         "7E 0C 0D"},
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
            c.change(tools());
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
            EXPECT_FALSE(written(file, c.key).contains(face(c.mark)));
            // Told once, not at every change while it lasts.
            box()->hide();
            tools().periodic().setIntervalMs(1600);
            EXPECT_FALSE(box()->isVisible());
        }
        // Writable again: the next change of any tool writes the one not written too.
        tools().periodic().setResumeAfterReconnect(true);
        EXPECT_TRUE(written(file, c.key).contains(face(c.mark)))
            << written(file, c.key).toStdString();
        EXPECT_TRUE(written(file, kToolsGroup + QStringLiteral("/periodic"))
                        .contains(QStringLiteral("1600")));
        EXPECT_FALSE(box()->isVisible());
        // And the next start has it.
        form = std::make_unique<TForm1>();
        EXPECT_EQ(tools().periodic().intervalMs(), 1600);
    }
}

} // namespace
