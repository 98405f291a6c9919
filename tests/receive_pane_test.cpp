#include "support/Wait.h"

#include "../src/widgets/ReceivePane.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace {

class ReceivePaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // as in the window
        pane.resize(562, 165);
        pane.show();
    }

    // Every line the pane cut must fit the pane's width, so that the layout
    // wraps nothing by itself: that is what keeps the cost of an append flat.
    void expectEveryCutLineFits()
    {
        QAbstractTextDocumentLayout *layout = pane.document()->documentLayout();
        int wrapped = 0;
        QString first;
        for (QTextBlock b = pane.document()->begin(); b.isValid(); b = b.next()) {
            layout->blockBoundingRect(b); // lays the paragraph out, seen or not
            const int cuts = static_cast<int>(b.text().count(QChar::LineSeparator));
            if (b.layout()->lineCount() != cuts + 1 && wrapped++ == 0)
                first = b.text();
        }
        EXPECT_EQ(wrapped, 0) << "of " << pane.document()->blockCount()
                              << " paragraphs; first: " << first.toStdString();
    }

    QString copyAll()
    {
        pane.selectAll();
        pane.copy();
        return QApplication::clipboard()->text();
    }

    ReceivePane pane;
};

QString randomText(QRandomGenerator &random, int length)
{
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
                       ".,;:!?-_=+中文数据终端测试设备编号应答更新成功失败\x01\x02\t") +
        QChar(0x2400);
    QString text;
    for (int i = 0; i < length; ++i)
        text += alphabet[random.bounded(alphabet.size())];
    return text;
}

TEST_F(ReceivePaneTest, LongTextWithoutBreaksStaysExactAndWrapsToThePane)
{
    QRandomGenerator random(7);
    QString all;
    for (int i = 0; i < 50; ++i) {
        const QString chunk = randomText(random, random.bounded(1, 2000));
        pane.appendText(chunk);
        all += chunk;
    }
    EXPECT_EQ(pane.text(), all);
    EXPECT_GT(pane.document()->blockCount(), 50);
    expectEveryCutLineFits();
    EXPECT_EQ(copyAll(), all);
}

TEST_F(ReceivePaneTest, HexTextIsCutAndJoinedAgain)
{
    QString all;
    for (int i = 0; i < 2000; ++i) {
        const QString chunk = QStringLiteral("7E 01 01 00 FF 0A ");
        pane.appendText(chunk);
        all += chunk;
    }
    EXPECT_EQ(pane.text(), all);
    expectEveryCutLineFits();
    EXPECT_EQ(copyAll(), all);
}

TEST_F(ReceivePaneTest, LineBreaksInTheDataAreRealBreaks)
{
    pane.appendText(QStringLiteral("one\r\ntwo\rthree\nfour\r"));
    pane.appendText(QStringLiteral("\nfive")); // CR LF split between two chunks
    EXPECT_EQ(pane.text(), QStringLiteral("one\ntwo\nthree\nfour\nfive"));
    EXPECT_EQ(copyAll(), pane.text());
}

TEST_F(ReceivePaneTest, CharactersWithoutWidthAreCutByCount)
{
    // Form feed, zero width space, zero width joiner, word joiner, each after some text.
    for (const char16_t zeroWidth : {u'\x0C', u'\x200B', u'\x200D', u'\x2060'}) {
        SCOPED_TRACE(static_cast<int>(zeroWidth));
        pane.clear();
        const QString text = QStringLiteral("ab ") + QString(64 * 1024, QChar(zeroWidth));
        for (qsizetype i = 0; i < text.size(); i += 4096)
            pane.appendText(text.mid(i, 4096));
        EXPECT_EQ(pane.text(), text);
        int longest = 0;
        for (QTextBlock b = pane.document()->begin(); b.isValid(); b = b.next())
            longest = std::max(longest, b.length());
        EXPECT_LE(longest, 4096);
        expectEveryCutLineFits();
    }
}

TEST_F(ReceivePaneTest, PartialSelectionCopiesWhatIsSelected)
{
    QString all;
    for (int i = 0; i < 300; ++i)
        all += QStringLiteral("%1 ").arg(i, 4, 10, QLatin1Char('0'));
    pane.appendText(all);
    QTextCursor cursor(pane.document());
    cursor.setPosition(100);
    cursor.setPosition(pane.document()->characterCount() - 200, QTextCursor::KeepAnchor);
    pane.setTextCursor(cursor);
    pane.copy();
    const QString copied = QApplication::clipboard()->text();
    // Positions count the pane's own cuts, so compare by content.
    EXPECT_TRUE(all.contains(copied));
    EXPECT_GT(copied.size(), all.size() - 400);
}

TEST_F(ReceivePaneTest, TheOperatorCanTypeALineBreakIntoReceivedText)
{
    QString all;
    for (int i = 0; i < 100; ++i)
        all += QStringLiteral("0123456789");
    pane.appendText(all);
    QTextCursor cursor(pane.document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 5);
    pane.setTextCursor(cursor);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(&pane, &enter); // inside one of the pane's cut paragraphs
    EXPECT_EQ(pane.text(), all.left(995) + QStringLiteral("\n56789"));
    pane.appendText(QStringLiteral("tail"));
    EXPECT_EQ(pane.text(), all.left(995) + QStringLiteral("\n56789tail"));

    // Shift+Enter too gives a real line break, not one of the pane's own cuts.
    cursor.movePosition(QTextCursor::End);
    pane.setTextCursor(cursor);
    QKeyEvent shiftEnter(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
    QApplication::sendEvent(&pane, &shiftEnter);
    pane.appendText(QStringLiteral("next"));
    EXPECT_EQ(pane.text(), all.left(995) + QStringLiteral("\n56789tail\nnext"));
}

TEST_F(ReceivePaneTest, FollowsTheEnd)
{
    for (int i = 0; i < 200; ++i)
        pane.appendText(QStringLiteral("line %1\n").arg(i));
    QScrollBar *bar = pane.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(ReceivePaneTest, ClearEmptiesThePaneAndTheTextGoesOn)
{
    pane.appendText(QStringLiteral("old\r"));
    pane.clear();
    pane.appendText(QStringLiteral("\nnew")); // the LF ends the break that was cleared
    EXPECT_EQ(pane.text(), QStringLiteral("new"));
    pane.appendText(QStringLiteral("\r"));
    pane.clear();
    pane.endStream(); // a new link: its LF is a break of its own
    pane.appendText(QStringLiteral("\nnext"));
    EXPECT_EQ(pane.text(), QStringLiteral("\nnext"));
}

TEST_F(ReceivePaneTest, ResizingCutsTheRecentTextAgain)
{
    QRandomGenerator random(11);
    QString all;
    for (int i = 0; i < 20; ++i) {
        const QString chunk = randomText(random, 500);
        pane.appendText(chunk);
        all += chunk;
    }
    pane.resize(300, 165);
    ASSERT_TRUE(waitUntil([&] { return pane.viewport()->width() < 300; }));
    settle(50);
    EXPECT_EQ(pane.text(), all);
    expectEveryCutLineFits();
}

TEST_F(ReceivePaneTest, DataArrivingBeforeTheRecutLeavesItToBeDone)
{
    QRandomGenerator random(12);
    QString all;
    for (int i = 0; i < 20; ++i) {
        const QString chunk = randomText(random, 500);
        pane.appendText(chunk);
        all += chunk;
    }
    pane.resize(300, 165);
    const QString late = randomText(random, 500);
    pane.appendText(late); // before the pane has had a chance to cut again
    all += late;
    ASSERT_TRUE(waitUntil([&] { return pane.viewport()->width() < 300; }));
    settle(50);
    EXPECT_EQ(pane.text(), all);
    expectEveryCutLineFits();
}

} // namespace
