// "暂停显示": the receive pane holds still while the record and the link go on.

#include "support/FormFixture.h"

#include "../src/record/SessionRecord.h"
#include "../src/sessionview/FootBar.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/terminal/ReceivePaneMenu.h"
#include "../src/terminal/ReceivePause.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <memory>

namespace {

class PauseTest : public LoggedInFixture
{
protected:
    QAction *pause() { return form->receivePause().action(); }
    qint64 recorded() { return form->receiveHistory().record().receivedBytes(); }
};

TEST_F(PauseTest, ThePaneHoldsStillWhileTheRecordGoesOnAndResumingShowsWhatCame)
{
    // Offered in the pane's menu, and on a key anywhere in the window.
    std::unique_ptr<QMenu> menu(form->receiveMenu().createMenu());
    EXPECT_TRUE(menu->actions().contains(pause()));
    EXPECT_TRUE(form->actions().contains(pause()));
    EXPECT_EQ(pause()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));

    center.send(link, "abc");
    ASSERT_TRUE(shows(QStringLiteral("abc")));
    pause()->trigger();
    EXPECT_TRUE(form->FootBar1->sessionNotice().startsWith(face("已暂停显示")));
    center.send(link, "def\r");
    ASSERT_TRUE(waitUntil([&] { return recorded() == 7; }));
    center.send(link, "\nghi");
    ASSERT_TRUE(waitUntil([&] { return recorded() == 11; }));
    settle(300);
    EXPECT_EQ(shown(), QStringLiteral("abc"));
    EXPECT_EQ(form->FootBar1->sessionNotice(),
              face("已暂停显示，其间收到 8 字节（2 块），Ctrl+P 继续"));
    // The link ends meanwhile: still nothing changes in the pane.
    center.close(link);
    ASSERT_TRUE(waitUntil([&] { return status() == face("未连接中心"); }));
    settle();
    EXPECT_EQ(shown(), QStringLiteral("abc"));

    pause()->trigger();
    EXPECT_FALSE(pause()->isChecked());
    EXPECT_TRUE(shows(QStringLiteral("abcdef\nghi")));
    EXPECT_TRUE(form->FootBar1->sessionNotice().isEmpty());
    // And the pane goes on as ever.
    connectAndLogIn();
    center.send(link, "jk");
    EXPECT_TRUE(shows(QStringLiteral("abcdef\nghijk")));
}

TEST_F(PauseTest, WhatCameWhilePausedIsShownWithinTheDisplayLimitAndTheFiguresAddUp)
{
    form->receiveMenu().limitActions()[0]->trigger(); // 1 MiB, remembered
    // Forgotten again after the test, for the tests after it in one process (Windows).
    const std::unique_ptr<void, void (*)(void *)> forget(
        this, [](void *) { QSettings().remove(QStringLiteral("receive/displayLimit")); });
    pause()->trigger();
    QByteArray piece(64 * 1024, 'x');
    constexpr int kPieces = 48; // 3 MiB
    for (int i = 0; i < kPieces; ++i) {
        piece[0] = char('A' + i % 26);
        center.send(link, piece);
    }
    const qint64 total = qint64(kPieces) * piece.size();
    ASSERT_TRUE(waitUntil([&] { return recorded() == total; }, 20000));
    settle();
    EXPECT_EQ(shown(), QString());
    pause()->trigger();
    ASSERT_TRUE(waitUntil([&] { return form->RichEdit1->characterCount() > 0; }));
    const DisplayLimit &count = form->receiveHistory().displayCount();
    EXPECT_EQ(count.shownBytes() + count.hiddenBytes(), total);
    EXPECT_LE(count.shownBytes(), 1024 * 1024 + count.trimStep() + piece.size());
    EXPECT_GE(count.shownBytes(), 1024 * 1024 - piece.size());
    EXPECT_EQ(form->RichEdit1->characterCount(), count.shownBytes());
    // The newest part, in order, ending with the last piece.
    const QString text = shown();
    EXPECT_TRUE(text.endsWith(QString(QChar(u'A' + (kPieces - 1) % 26)) + QString(64 * 1024 - 1, QLatin1Char('x'))));
}

} // namespace
