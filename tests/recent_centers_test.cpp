// The address field offers the centers connected to lately, most recent
// first and remembered by the next window; one choice fills address and port.

#include "support/FormFixture.h"

#include "../src/terminal/RecentCenters.h"
#include "../src/window/SettingsPlace.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QSettings>
#include <QTest>

namespace {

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

} // namespace
