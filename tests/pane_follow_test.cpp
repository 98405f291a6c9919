// The receive pane keeps its caret and its view at the newest text while
// data comes in and the display limit trims the front, through the real
// window and a center on loopback.

#include "support/FormFixture.h"

#include "../src/terminal/ReceiveHistory.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

namespace {

class PaneFollowTest : public LoggedInFixture
{
protected:
    ReceivePane &pane() { return *form->RichEdit1; }
    ReceiveHistory &history() { return form->receiveHistory(); }

    // Sends lines of text in chunks until about bytes went, and waits until the pane shows the last.
    void receiveLines(qint64 bytes)
    {
        QByteArray chunk;
        int line = 0;
        qint64 sent = 0;
        while (sent < bytes) {
            chunk += "line " + QByteArray::number(line++).rightJustified(7, '0') +
                     " 0123456789 abcdefghij ABCDEFGHIJ 0123456789 abcdefghij\r\n";
            if (chunk.size() >= 64 * 1024) {
                center.send(link, chunk);
                sent += chunk.size();
                chunk.clear();
            }
        }
        last_ = QStringLiteral("line %1").arg(line - 1, 7, 10, QLatin1Char('0'));
        ASSERT_TRUE(waitUntil([&] { return pane().text().contains(last_); }, 60000));
    }

    // The newest line is drawn in the pane, with the caret after it.
    void expectAtTheNewest()
    {
        QScrollBar *bar = pane().verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_EQ(pane().cursorPosition(), pane().characterCount());
        EXPECT_FALSE(pane().hasSelection());
        const QPoint bottom(10, pane().viewport()->height() - pane().fontMetrics().height());
        const int lineAtBottom = pane().lineOf(pane().offsetAt(bottom));
        EXPECT_GE(lineAtBottom, pane().lineOf(pane().characterCount()) - 1)
            << "the view shows " << pane().lineTextAt(QPoint(10, 10)).toStdString();
    }

    QString last_;
};

TEST_F(PaneFollowTest, CaretAndViewFollowTheNewestThroughAppendsAClearAndTrims)
{
    history().setDisplayLimit(1024 * 1024);
    receiveLines(64 * 1024);
    expectAtTheNewest();
    form->Button4->click(); // 清除接收
    EXPECT_EQ(pane().cursorPosition(), 0);
    receiveLines(2400 * 1000); // well past the limit: the front is trimmed again and again
    ASSERT_GT(history().hiddenBytes(), 0);
    expectAtTheNewest();
}

// The keys of an operator who tabbed into the pane act at the newest text.
TEST_F(PaneFollowTest, KeysAfterDataArrivedActAtTheEnd)
{
    receiveLines(200 * 1000);
    pane().setFocus();
    const int count = pane().characterCount();
    QTest::keyClicks(&pane(), QStringLiteral("note"));
    EXPECT_EQ(pane().text().right(4), QStringLiteral("note"));
    EXPECT_EQ(pane().characterCount(), count + 4);
    // More data after the note: the caret and the view go along.
    receiveLines(100 * 1000);
    expectAtTheNewest();
    // PgUp goes one screen up from the newest, not to the oldest.
    QTest::keyClick(&pane(), Qt::Key_PageUp);
    const int line = pane().lineOf(pane().cursorPosition());
    EXPECT_GT(line, pane().lineCount() - 3 * pane().viewport()->height() / pane().fontMetrics().height());
}

} // namespace
