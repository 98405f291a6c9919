// The list of recent centers on a real X server with a window manager
// (openbox) and real input (xdotool): the offscreen platform has no popup
// grabs and no focus to lose, so a list that takes the next click passes
// there. The operator's steps at the next start after one connect.

#include "support/FormFixture.h"
#include "support/X11Input.h"

#include "../src/terminal/RecentCenters.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QListView>
#include <QSettings>
#include <QTest>

namespace {

class RecentCentersX11Test : public FormFixture
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(windowManager().ready()) << "openbox did not start";
        QSettings().remove(QStringLiteral("connection/recentCenters"));
        FormFixture::SetUp();
        connectAndLogIn();
        remembered = QStringLiteral("127.0.0.1:%1").arg(center.port());
        ASSERT_EQ(form->recentCenters().centers(), QStringList{remembered});
        // The next start: the fields as designed, the center remembered.
        form = std::make_unique<TForm1>();
        form->IdTCPClient1->setConnectTimeout(3000);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(click(form->Edit3)); // the window manager activates the window
        ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
        designedAddress = form->Edit1->text();
        ASSERT_EQ(form->Edit2->text(), QStringLiteral("2881"));
    }
    void TearDown() override
    {
        FormFixture::TearDown();
        QSettings().remove(QStringLiteral("connection/recentCenters"));
    }

    QListView *list() const { return form->recentCenters().list(); }
    bool listShows() const { return list()->isVisible(); }

    // Clicks into the address field and empties it.
    void intoEmptyAddress()
    {
        ASSERT_TRUE(click(form->Edit1));
        ASSERT_TRUE(waitUntil([&] { return form->Edit1->hasFocus(); }));
        ASSERT_TRUE(keys({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}));
        ASSERT_EQ(form->Edit1->text(), QString());
    }

    QString remembered;
    QString designedAddress;
};

// The operator types the address, sees the list, goes to the port field (a
// click, or Tab) and types the port: the port goes there.
TEST_F(RecentCentersX11Test, TheListLetsTheNextClickReachThePortField)
{
    struct Case
    {
        const char *name;
        std::function<bool(TForm1 &)> toPort;
    };
    const std::vector<Case> cases = {
        {"a click on 中心端口", [](TForm1 &f) { return click(f.Edit2); }},
        {"Tab", [](TForm1 &) { return keys({QStringLiteral("Tab")}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->Edit2->setText(QStringLiteral("2881"));
        intoEmptyAddress();
        ASSERT_TRUE(type(QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(waitUntil([&] { return listShows(); })) << "the list did not show";
        ASSERT_TRUE(c.toPort(*form));
        EXPECT_TRUE(waitUntil([&] { return form->Edit2->hasFocus(); }))
            << "中心端口 did not get the keys";
        EXPECT_TRUE(waitUntil([&] { return !listShows(); })) << "the list stayed open";
        ASSERT_TRUE(keys({QStringLiteral("ctrl+a")}));
        ASSERT_TRUE(type(QString::number(center.port())));
        EXPECT_EQ(form->Edit2->text(), QString::number(center.port()));
        EXPECT_EQ(form->Edit1->text(), QStringLiteral("127.0.0.1"));
    }
    // And the next connect goes where the operator meant.
    const int before = center.connections();
    clickConnect();
    EXPECT_EQ(status(), face("已连接中心"));
    EXPECT_EQ(center.awaitConnection(before), before);
}

// Down lists the remembered centers, Down and Return choose one; so does a
// click on an entry. Each fills both fields.
TEST_F(RecentCentersX11Test, AnEntryIsChosenByKeysAndByTheMouse)
{
    struct Case
    {
        const char *name;
        bool byMouse;
        const char *typed; // else Down opens the list
    };
    for (const Case c : {Case{"Down and Return", false, nullptr}, Case{"a click", true, nullptr},
                         Case{"typed, then Down and Return", false, "127.0"}}) {
        SCOPED_TRACE(c.name);
        intoEmptyAddress();
        form->Edit2->setText(QStringLiteral("2881"));
        if (c.typed)
            ASSERT_TRUE(type(QString::fromLatin1(c.typed)));
        else
            ASSERT_TRUE(keys({QStringLiteral("Down")}));
        ASSERT_TRUE(waitUntil([&] { return listShows(); })) << "the centers were not listed";
        QListView *view = list();
        ASSERT_EQ(view->model()->rowCount(), 1);
        EXPECT_EQ(view->model()->index(0, 0).data().toString(), remembered);
        if (c.byMouse) {
            const QRect entry = view->visualRect(view->model()->index(0, 0));
            ASSERT_TRUE(clickAt(view->viewport(), entry.center()));
        } else {
            ASSERT_TRUE(keys({QStringLiteral("Down"), QStringLiteral("Return")}));
        }
        EXPECT_TRUE(waitUntil([&] {
            return form->Edit2->text() == QString::number(center.port());
        })) << form->Edit2->text().toStdString();
        EXPECT_EQ(form->Edit1->text(), QStringLiteral("127.0.0.1"));
        EXPECT_TRUE(waitUntil([&] { return !listShows(); }));
        // Typing goes on in the address field.
        EXPECT_TRUE(form->Edit1->hasFocus());
    }
}

// Escape, or a click where no field is (the status text), closes the list
// and keeps what was typed.
TEST_F(RecentCentersX11Test, EscapeOrAClickElsewhereClosesTheListAndKeepsTheText)
{
    struct Case
    {
        const char *name;
        std::function<bool(TForm1 &)> close;
    };
    const std::vector<Case> cases = {
        {"Escape", [](TForm1 &) { return keys({QStringLiteral("Escape")}); }},
        {"a click on the status text", [](TForm1 &f) { return click(f.StaticText1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        intoEmptyAddress();
        ASSERT_TRUE(type(QStringLiteral("127.")));
        ASSERT_TRUE(waitUntil([&] { return listShows(); }));
        ASSERT_TRUE(c.close(*form));
        EXPECT_TRUE(waitUntil([&] { return !listShows(); }));
        EXPECT_EQ(form->Edit1->text(), QStringLiteral("127."));
        EXPECT_EQ(form->Edit2->text(), QStringLiteral("2881"));
        EXPECT_TRUE(form->Edit1->hasFocus());
    }
}

} // namespace
