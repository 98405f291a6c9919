// The address field offers the centers connected to lately, most recent
// first and remembered by the next window; one choice fills address and port.

#include "support/FormFixture.h"

#include "../src/platform/SettingsLocation.h"
#include "../src/terminal/RecentCenters.h"
#include "../src/window/SettingsPlace.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The list is kept in QSettings and outlasts a window. It is removed before the fixture is set up
// and again after it is torn down, since entries left by an earlier run would break the exact
// comparisons below.
class RecentCentersTest : public FormFixture
{
protected:
    void SetUp() override
    {
        QSettings().remove(QStringLiteral("connection/recentCenters"));
        FormFixture::SetUp();
    }
    void TearDown() override
    {
        FormFixture::TearDown();
        QSettings().remove(QStringLiteral("connection/recentCenters"));
    }
};

TEST_F(RecentCentersTest, ACenterUsedBeforeIsOfferedAndOneChoiceFillsBothFields)
{
    const TForm1 designed;
    const QString designedAddress = designed.Edit1->text();
    const QString designedPort = designed.Edit2->text();
    ASSERT_TRUE(designed.IdTCPClient1 != nullptr);

    Center other;
    const QString first = QStringLiteral("127.0.0.1:%1").arg(other.port());
    const QString second = QStringLiteral("127.0.0.1:%1").arg(center.port());
    form->Edit2->setText(QString::number(other.port()));
    clickConnect();
    ASSERT_EQ(status(), face("已连接中心"));
    ASSERT_EQ(other.awaitConnection(0), 0);
    form->Edit2->setText(QString::number(center.port()));
    connectAndLogIn();
    EXPECT_EQ(form->recentCenters().centers(), QStringList({second, first}));

    // The next window starts as designed, and offers both, the latest first.
    form = std::make_unique<TForm1>();
    form->show();
    EXPECT_EQ(form->Edit1->text(), designedAddress);
    EXPECT_EQ(form->Edit2->text(), designedPort);
    EXPECT_EQ(form->recentCenters().centers(), QStringList({second, first}));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_Down);
    QAbstractItemView *list = form->recentCenters().list();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), second);
    // The older one: Down twice, Enter, in the field, which keeps the keyboard.
    QTest::keyClick(form->Edit1, Qt::Key_Down);
    QTest::keyClick(form->Edit1, Qt::Key_Down);
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(form->Edit2->text(), QString::number(other.port()));
    const int before = other.connections();
    form->IdTCPClient1->setConnectTimeout(3000);
    clickConnect();
    EXPECT_EQ(status(), face("已连接中心"));
    EXPECT_EQ(other.awaitConnection(before), before);
}

// The settings file has a plain name (the window's title, with its two
// blanks, named it before), and an earlier version's settings come along once.
TEST(SettingsPlaceTest, SettingsGoToAPlainFileNameAndOldOnesComeAlong)
{
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    QSettings old(QStringLiteral("Velkor"), QStringLiteral("Velkor  Test"));
    old.setValue(QStringLiteral("connection/recentCenters"), QStringList{QStringLiteral("127.0.0.1:2801")});
    old.sync();
    SettingsPlace::use();
    {
        QSettings now;
        EXPECT_EQ(QFileInfo(now.fileName()).completeBaseName(), QStringLiteral("velkor-terminal"));
        EXPECT_EQ(QFileInfo(now.fileName()).dir().dirName(), QStringLiteral("Velkor"));
        EXPECT_EQ(now.value(QStringLiteral("connection/recentCenters")).toStringList(),
                  QStringList{QStringLiteral("127.0.0.1:2801")});
        now.clear();
    }
    old.clear();
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
}

// Whether the old settings are there is found without making them: on
// Windows opening a registry key for them would leave an empty one behind at
// every first start.
TEST(SettingsPlaceTest, AFirstStartLeavesNoKeyUnderTheOldName)
{
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    const QString oldName = QStringLiteral("Velkor  Test");
    {
        QSettings(QStringLiteral("Velkor"), QStringLiteral("velkor-terminal")).clear();
#ifdef Q_OS_WIN
        QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Velkor"), QSettings::NativeFormat).remove(oldName);
#else
        QSettings old(QStringLiteral("Velkor"), oldName);
        old.clear();
        old.sync();
        QFile::remove(old.fileName());
#endif
    }
    ASSERT_FALSE(SettingsLocation::exist(QStringLiteral("Velkor"), oldName));
    SettingsPlace::use();
    EXPECT_FALSE(SettingsLocation::exist(QStringLiteral("Velkor"), oldName));
#ifdef Q_OS_WIN
    EXPECT_FALSE(QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Velkor"), QSettings::NativeFormat)
                     .childGroups()
                     .contains(oldName, Qt::CaseInsensitive));
#endif
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
}

// A copy with the marker beside it keeps its settings in an INI file beside
// it, and where the installed program keeps them stays untouched.
TEST(SettingsLocationTest, TheMarkerKeepsTheSettingsBesideTheProgram)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_FALSE(SettingsLocation::isPortable(folder.path()));
    QFile marker(folder.filePath(QLatin1String(SettingsLocation::kPortableMarker)));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_TRUE(SettingsLocation::isPortable(folder.path()));
    EXPECT_FALSE(SettingsLocation::isPortable(QString()));

    const QString key = QStringLiteral("portable/probe");
#ifdef Q_OS_WIN
    const QString installedPlace = QStringLiteral("HKEY_CURRENT_USER\\Software\\Velkor\\velkor-terminal");
#else
    const QString installedPlace = QSettings(QStringLiteral("Velkor"), QStringLiteral("velkor-terminal")).fileName();
#endif
    QSettings(installedPlace, QSettings::NativeFormat).remove(key);
    const auto iniRoot = [](QSettings::Scope scope) {
        return QFileInfo(QSettings(QSettings::IniFormat, scope, QStringLiteral("o")).fileName()).absolutePath();
    };
    const QString userRoot = iniRoot(QSettings::UserScope);
    const QString systemRoot = iniRoot(QSettings::SystemScope);
    const QSettings::Format format = QSettings::defaultFormat();
    SettingsLocation::keepIn(folder.path());
    {
        // As the window's own settings are opened: in the default format.
        QSettings settings(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("Velkor"),
                           QStringLiteral("velkor-terminal"));
        settings.setValue(key, 7);
        settings.sync();
        EXPECT_EQ(QDir::cleanPath(settings.fileName()), folder.filePath(QStringLiteral("Velkor/velkor-terminal.ini")));
        EXPECT_EQ(settings.status(), QSettings::NoError);
    }
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("Velkor/velkor-terminal.ini"))).isFile());
    EXPECT_FALSE(QSettings(installedPlace, QSettings::NativeFormat).contains(key));
    // Back to where this process keeps them otherwise.
    QSettings::setDefaultFormat(format);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, userRoot);
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, systemRoot);
    EXPECT_EQ(iniRoot(QSettings::UserScope), userRoot);
}

} // namespace
