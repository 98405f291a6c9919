#include "support/Wait.h"

#include "../src/widgets/ReceivePane.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

// A line's ink: blanks at the end of a wrapped line hang past the edge, as in a text box.
QString withoutTrailingBlanks(QString line)
{
    while (!line.isEmpty() && (line.back() == QLatin1Char(' ') || line.back() == QLatin1Char('\t')))
        line.chop(1);
    return line;
}

class ReceivePaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // as in the window
        pane.resize(562, 165);
        pane.show();
    }

    // Every line the pane draws must fit its width: laid out alone, each is
    // one line no wider than the text area.
    void expectEveryLineFits()
    {
        ASSERT_TRUE(waitUntil([&] { return !pane.wrapPending(); }));
        QFont font = pane.font();
        font.setStyleStrategy(QFont::PreferNoShaping);
        const qreal room = pane.viewport()->width() - 8;
        int wider = 0;
        QString first;
        for (int i = 0; i < pane.lineCount(); ++i) {
            QTextLayout layout(withoutTrailingBlanks(pane.lineAt(i)), font);
            layout.beginLayout();
            QTextLine line = layout.createLine();
            line.setLineWidth(1e6);
            layout.endLayout();
            if (line.naturalTextWidth() > room && wider++ == 0)
                first = pane.lineAt(i);
        }
        EXPECT_EQ(wider, 0) << "of " << pane.lineCount()
                            << " lines; first: " << first.toStdString();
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
    EXPECT_GT(pane.lineCount(), 50);
    expectEveryLineFits();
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
    expectEveryLineFits();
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
        qsizetype longest = 0;
        for (int i = 0; i < pane.lineCount(); ++i)
            longest = std::max(longest, pane.lineAt(i).size());
        EXPECT_LE(longest, PaneLines::kLineChars);
        expectEveryLineFits();
    }
}

TEST_F(ReceivePaneTest, PartialSelectionCopiesWhatIsSelected)
{
    QString all;
    for (int i = 0; i < 300; ++i)
        all += QStringLiteral("%1 ").arg(i, 4, 10, QLatin1Char('0'));
    pane.appendText(all);
    pane.setSelection(100, pane.characterCount() - 200);
    pane.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), all.mid(100, all.size() - 300));
}

TEST_F(ReceivePaneTest, TheOperatorCanTypeALineBreakIntoReceivedText)
{
    QString all;
    for (int i = 0; i < 100; ++i)
        all += QStringLiteral("0123456789");
    pane.appendText(all);
    pane.setCursorPosition(pane.characterCount() - 5);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(&pane, &enter); // inside a wrapped line
    EXPECT_EQ(pane.text(), all.left(995) + QStringLiteral("\n56789"));
    pane.appendText(QStringLiteral("tail"));
    EXPECT_EQ(pane.text(), all.left(995) + QStringLiteral("\n56789tail"));

    // Shift+Enter too gives a real line break, not one of the pane's own cuts.
    pane.setCursorPosition(pane.characterCount());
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
    // Less room for the text (the bar above it that tells of a trim, a lower
    // pane): the newest stays in view at once, before more text comes.
    pane.setTopMargin(40);
    EXPECT_EQ(bar->value(), bar->maximum());
    pane.resize(pane.width(), 120);
    EXPECT_EQ(bar->value(), bar->maximum());
    const QPoint bottom(10, pane.viewport()->height() - pane.fontMetrics().height());
    EXPECT_GE(pane.lineOf(pane.offsetAt(bottom)), pane.lineOf(pane.characterCount()) - 1);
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
    expectEveryLineFits();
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
    expectEveryLineFits();
}

// A resize or a new font while much is held: the lines in view fit the new
// width right after the event, before the rest is wrapped again, wherever
// the view is; the newest stays in view when the view followed it.
TEST(ReceivePaneResize, TheLinesInViewFitRightAfterTheResize)
{
    struct Case
    {
        const char *name;
        double at; // where the view is, as a share of the lines; 1: following
        int width;
        int pointSize; // 0: the font stays
        int mebibytes = 2;  // held
    };
    const std::vector<Case> cases = {
        {"narrower, following, 16 MiB", 1, 300, 0, 16}, {"wider, following", 1, 900, 0},
        {"narrower, in the middle", 0.5, 260, 0}, {"wider, near the front", 0.01, 800, 0},
        {"a larger font, following", 1, 562, 14}, {"a larger font, in the middle", 0.5, 562, 15},
    };
    QString hex;
    for (int i = 0; i < 4096; ++i)
        hex += QStringLiteral("%1 ").arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget holder; // a child's resize is handled at once
        holder.resize(1000, 400);
        ReceivePane pane(&holder);
        pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane.setGeometry(0, 0, 562, 165);
        holder.show();
        for (qint64 held = 0; held < c.mebibytes * 1024 * 1024; held += hex.size())
            pane.appendText(hex);
        ASSERT_FALSE(pane.wrapPending());
        QScrollBar *bar = pane.verticalScrollBar();
        if (c.at < 1)
            bar->setValue(static_cast<int>(bar->maximum() * c.at));
        const QString reading = pane.lineTextAt(QPoint(10, 10));
        const int readingAt = pane.offsetAt(QPoint(10, 10));

        if (c.pointSize > 0) {
            QFont font = pane.font();
            font.setPointSize(c.pointSize);
            pane.setFont(font);
        } else {
            pane.resize(c.width, 165);
        }
        EXPECT_TRUE(pane.wrapPending()) << "the rest is left to the slices";
        QFont font = pane.font();
        font.setStyleStrategy(QFont::PreferNoShaping);
        const qreal room = pane.viewport()->width() - 8;
        const int lineHeight = QFontMetrics(font).height();
        for (int y = 5; y < pane.viewport()->height(); y += lineHeight) {
            const QString line = pane.lineTextAt(QPoint(10, y));
            QTextLayout layout(withoutTrailingBlanks(line), font);
            layout.beginLayout();
            QTextLine l = layout.createLine();
            l.setLineWidth(1e6);
            layout.endLayout();
            EXPECT_LE(l.naturalTextWidth(), room) << "at y " << y << ": " << line.toStdString();
            if (line != pane.lineAt(pane.lineCount() - 1)) { // the newest may be short
                EXPECT_GE(line.size(), room / QFontMetricsF(font).horizontalAdvance(QLatin1Char('0')) / 2)
                    << "a short line at y " << y;
            }
        }
        if (c.at == 1) {
            EXPECT_EQ(bar->value(), bar->maximum());
            EXPECT_TRUE(hex.endsWith(pane.lineTextAt(QPoint(10, pane.viewport()->height() - lineHeight))));
        } else {
            // What was read at the top is still there: its line holds the text's next characters.
            const int topLine = pane.lineOf(pane.offsetAt(QPoint(10, 10)));
            EXPECT_EQ(topLine, pane.lineOf(readingAt)) << pane.lineTextAt(QPoint(10, 10)).toStdString()
                                                       << " / " << reading.toStdString();
        }
    }
}

// What the operator's keys do to the text, the caret and the selection: a
// table of keys from a caret in "alpha beta\nalpha delta".
TEST_F(ReceivePaneTest, KeysMoveSelectAndEditAsInATextBox)
{
    struct Case
    {
        const char *name;
        int caret;
        std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
        QString text; // afterwards
        int anchor;
        int position;
    };
    const QString start = QStringLiteral("alpha beta\nalpha delta");
    const std::vector<Case> cases = {
        {"Right", 0, {{Qt::Key_Right, Qt::NoModifier}}, start, 1, 1},
        {"Shift+Right twice",
         0,
         {{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Right, Qt::ShiftModifier}},
         start,
         0,
         2},
        {"Shift+End", 2, {{Qt::Key_End, Qt::ShiftModifier}}, start, 2, 10},
        {"Home", 14, {{Qt::Key_Home, Qt::NoModifier}}, start, 11, 11},
        {"Down keeps the column", 2, {{Qt::Key_Down, Qt::NoModifier}}, start, 13, 13},
        {"Shift+Up", 13, {{Qt::Key_Up, Qt::ShiftModifier}}, start, 13, 2},
        {"Ctrl+End", 0, {{Qt::Key_End, Qt::ControlModifier}}, start, 22, 22},
        {"Ctrl+Shift+Home",
         14,
         {{Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier}},
         start,
         14,
         0},
        {"Shift+PgDn", 1, {{Qt::Key_PageDown, Qt::ShiftModifier}}, start, 1, 12},
        {"Ctrl+A", 3, {{Qt::Key_A, Qt::ControlModifier}}, start, 0, 22},
        {"Backspace",
         5,
         {{Qt::Key_Backspace, Qt::NoModifier}},
         QStringLiteral("alph beta\nalpha delta"),
         4,
         4},
        {"Delete the break",
         10,
         {{Qt::Key_Delete, Qt::NoModifier}},
         QStringLiteral("alpha betaalpha delta"),
         10,
         10},
        {"Shift+Left then Delete",
         5,
         {{Qt::Key_Left, Qt::ShiftModifier},
          {Qt::Key_Left, Qt::ShiftModifier},
          {Qt::Key_Delete, Qt::NoModifier}},
         QStringLiteral("alp beta\nalpha delta"),
         3,
         3},
        {"Enter",
         5,
         {{Qt::Key_Return, Qt::NoModifier}},
         QStringLiteral("alpha\n beta\nalpha delta"),
         6,
         6},
        {"Ctrl+Right", 0, {{Qt::Key_Right, Qt::ControlModifier}}, start, 6, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pane.clear();
        pane.appendText(start);
        pane.setFocus();
        pane.setCursorPosition(c.caret);
        for (const auto &[key, mods] : c.keys)
            QTest::keyClick(&pane, static_cast<Qt::Key>(key), mods);
        EXPECT_EQ(pane.text(), c.text);
        EXPECT_EQ(pane.anchorPosition(), c.anchor);
        EXPECT_EQ(pane.cursorPosition(), c.position);
    }
}

TEST_F(ReceivePaneTest, TypingAnInputMethodsTextAndTheClipboard)
{
    pane.appendText(QStringLiteral("received"));
    pane.setFocus();
    pane.setCursorPosition(4);
    QTest::keyClicks(&pane, QStringLiteral("ab"));
    QInputMethodEvent composing(QStringLiteral("zhong"), {});
    QApplication::sendEvent(&pane, &composing);
    EXPECT_EQ(pane.text(), QStringLiteral("receabived")); // composing is not text yet
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("中文"));
    QApplication::sendEvent(&pane, &commit);
    EXPECT_EQ(pane.text(), QStringLiteral("receab中文ived"));
    EXPECT_EQ(pane.cursorPosition(), 8);
    EXPECT_EQ(pane.inputMethodQuery(Qt::ImSurroundingText).toString(), pane.text());

    pane.setSelection(0, 4);
    QTest::keyClick(&pane, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("rece"));
    EXPECT_EQ(pane.text(), QStringLiteral("ab中文ived"));
    pane.setCursorPosition(pane.characterCount());
    QApplication::clipboard()->setText(QStringLiteral("one\r\ntwo"));
    QTest::keyClick(&pane, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pane.text(), QStringLiteral("ab中文ivedone\ntwo")); // plain text, breaks as lines
}

// Pixels of a colour in a rectangle of what the pane draws.
int pixelsOf(ReceivePane &pane, const QRect &rect, const QColor &colour)
{
    const QImage image = pane.viewport()->grab().toImage();
    int n = 0;
    for (int y = std::max(rect.top(), 0); y <= std::min(rect.bottom(), image.height() - 1); ++y)
        for (int x = std::max(rect.left(), 0); x <= std::min(rect.right(), image.width() - 1); ++x)
            n += QColor(image.pixel(x, y)) == colour;
    return n;
}

QInputMethodEvent composing(const QString &text, QList<QInputMethodEvent::Attribute> attributes = {})
{
    return QInputMethodEvent(text, attributes);
}

// What an input method composes: drawn with its formats and its cursor,
// never past the edge, over a selection that stays highlighted, and put in
// as typed when the operator clicks elsewhere.
TEST_F(ReceivePaneTest, AnInputMethodsCompositionIsDrawnAsItsOwnAndCommittedByAClick)
{
    pane.setFocus();
    QString full;
    while (pane.lineCount() < 2) { // one line filled to the edge, no blanks
        full += QLatin1Char('W');
        pane.clear();
        pane.appendText(full);
    }
    full.chop(1);
    pane.clear();
    pane.appendText(full);
    ASSERT_EQ(pane.lineCount(), 1);
    pane.setCursorPosition(pane.characterCount());
    const QColor base = pane.palette().color(QPalette::Base);
    const int h = pane.fontMetrics().height();
    const QRect edge(pane.viewport()->width() - 3, 0, 3, pane.viewport()->height());
    const QRect below(0, h + 6, pane.viewport()->width(), h);
    const int clean = pixelsOf(pane, edge, base);
    ASSERT_EQ(pixelsOf(pane, below, base), below.width() * below.height());

    // Its format: the input method's own.
    QTextCharFormat red;
    red.setBackground(Qt::red);
    auto event = composing(QStringLiteral("zhongwen"), {{QInputMethodEvent::TextFormat, 0, 8, red},
                                                         {QInputMethodEvent::Cursor, 3, 1, {}}});
    QApplication::sendEvent(&pane, &event);
    EXPECT_EQ(pixelsOf(pane, edge, base), clean) << "drawn past the edge";
    EXPECT_GT(pixelsOf(pane, below, Qt::red), 0) << "not on a line of its own, or not in its format";
    EXPECT_EQ(pane.text(), full);

    // A click puts it in where it was composed, then places the caret.
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier, pane.characterRect(2).center());
    EXPECT_EQ(pane.text(), full + QStringLiteral("zhongwen"));
    EXPECT_EQ(pane.cursorPosition(), 2);
    EXPECT_EQ(pixelsOf(pane, below, Qt::red), 0);

    // Over a selection, the whole selection stays highlighted.
    pane.clear();
    pane.appendText(QStringLiteral("0123456789 abc"));
    pane.setSelection(0, 10);
    const QColor highlight = pane.palette().color(QPalette::Active, QPalette::Highlight);
    const QRect first(0, 0, pane.viewport()->width(), h + 6);
    const int selected = pixelsOf(pane, first, highlight);
    ASSERT_GT(selected, 0);
    auto over = composing(QStringLiteral("ni"));
    QApplication::sendEvent(&pane, &over);
    EXPECT_EQ(pixelsOf(pane, first, highlight), selected);
    pane.setSelection(10, 0); // the caret at the front: the composition before the selection
    QApplication::sendEvent(&pane, &over);
    // Moved right by the composition: a column of pixels more or less.
    EXPECT_NEAR(pixelsOf(pane, first, highlight), selected, first.height());
    // A selection up to the line's end, composed after: its last characters stay highlighted too.
    auto none = composing(QString());
    QApplication::sendEvent(&pane, &none);
    pane.setSelection(0, pane.characterCount());
    const int wholeLine = pixelsOf(pane, first, highlight);
    ASSERT_GT(wholeLine, selected);
    QApplication::sendEvent(&pane, &over);
    EXPECT_EQ(pixelsOf(pane, first, highlight), wholeLine);
}

// The caret in a composition is the input method's: where its cursor
// attribute puts it, or not drawn when the attribute hides it.
TEST_F(ReceivePaneTest, AnInputMethodsCursorIsDrawnWhereItPutsIt)
{
    const int flashTime = QApplication::cursorFlashTime();
    const auto restore = qScopeGuard([flashTime] { QApplication::setCursorFlashTime(flashTime); });
    QApplication::setCursorFlashTime(0); // a caret that stays drawn
    pane.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));
    pane.setFocus();
    ASSERT_TRUE(pane.hasFocus());
    pane.appendText(QStringLiteral("abc"));
    pane.setCursorPosition(3);
    const QString composed = QStringLiteral("zhongwen");
    const auto drawnWith = [&](int cursor, int shown) {
        auto event = composing(composed, {{QInputMethodEvent::Cursor, cursor, shown, {}}});
        QApplication::sendEvent(&pane, &event);
        return pane.viewport()->grab().toImage();
    };
    const QImage hidden = drawnWith(3, 0);
    const QFontMetricsF metrics(pane.font());
    for (const int cursor : {0, 3, 8}) {
        SCOPED_TRACE(cursor);
        const QImage image = drawnWith(cursor, 1);
        ASSERT_EQ(image.size(), hidden.size());
        // The columns where the caret makes the difference.
        int left = image.width();
        int right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != hidden.pixel(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << "no caret drawn";
        const qreal at =
            pane.characterRect(3).x() + metrics.horizontalAdvance(composed.left(cursor));
        EXPECT_NEAR(left, at, 2);
        EXPECT_NEAR(right, at, 2);
    }
    auto done = composing(QString());
    QApplication::sendEvent(&pane, &done);
}

// End on a line wrapped without a blank goes to its last character's end;
// an empty line selected shows it.
TEST_F(ReceivePaneTest, EndReachesTheLastCharacterAndSelectedEmptyLinesShow)
{
    pane.setFocus();
    pane.appendText(QString(300, QLatin1Char('x')));
    ASSERT_GT(pane.lineCount(), 1);
    pane.setCursorPosition(0);
    QTest::keyClick(&pane, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(pane.selectedText(), pane.lineAt(0));
    pane.clear();
    pane.appendText(QStringLiteral("top\n\n\nbottom"));
    const QColor highlight = pane.palette().color(QPalette::Active, QPalette::Highlight);
    const QRect empty = pane.characterRect(5).adjusted(-2, 1, 8, -1); // the second empty line
    EXPECT_EQ(pixelsOf(pane, empty, highlight), 0);
    pane.selectAll();
    EXPECT_GT(pixelsOf(pane, empty, highlight), 0);
}

// The mouse and the keys over words and paragraphs, as in a text box.
TEST_F(ReceivePaneTest, WordsParagraphsAndMarksAreWholeToTheMouseAndKeys)
{
    pane.setFocus();
    // A word longer than a line: a double-click on its second line selects all of it.
    const QString word(150, QLatin1Char('w'));
    pane.appendText(QStringLiteral("first ") + word + QStringLiteral(" last\nnext paragraph"));
    ASSERT_GT(pane.lineOf(6 + 149), pane.lineOf(6));
    const QPoint onSecondLine = pane.characterRect(6 + 140).center();
    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier, onSecondLine);
    EXPECT_EQ(pane.selectedText(), word);
    // A third click selects the paragraph with its break.
    QTest::mousePress(pane.viewport(), Qt::LeftButton, Qt::NoModifier, onSecondLine);
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, Qt::NoModifier, onSecondLine);
    EXPECT_EQ(pane.selectedText(), QStringLiteral("first ") + word + QStringLiteral(" last\n"));

    // A letter and its combining mark are one step for Left and Right.
    pane.clear();
    pane.appendText(QStringLiteral("ae\u0301o"));
    pane.setCursorPosition(1);
    QTest::keyClick(&pane, Qt::Key_Right);
    EXPECT_EQ(pane.cursorPosition(), 3);
    QTest::keyClick(&pane, Qt::Key_Left);
    EXPECT_EQ(pane.cursorPosition(), 1);
}

// A screen reader scrolling to a piece of text leaves the caret and the selection.
TEST_F(ReceivePaneTest, AScreenReaderScrollsWithoutMovingTheCaret)
{
    for (int i = 0; i < 300; ++i)
        pane.appendText(QStringLiteral("line %1\n").arg(i));
    pane.setSelection(pane.characterCount() - 10, pane.characterCount() - 3);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&pane);
    ASSERT_TRUE(a && a->textInterface());
    const int far = static_cast<int>(pane.text().indexOf(QStringLiteral("line 20\n")));
    a->textInterface()->scrollToSubstring(far, far + 7);
    EXPECT_EQ(pane.anchorPosition(), pane.characterCount() - 10);
    EXPECT_EQ(pane.cursorPosition(), pane.characterCount() - 3);
    const int top = pane.lineOf(pane.offsetAt(QPoint(10, 5)));
    const int bottom = pane.lineOf(pane.offsetAt(QPoint(10, pane.viewport()->height() - 10)));
    EXPECT_GE(pane.lineOf(far), top);
    EXPECT_LE(pane.lineOf(far), bottom);
}

// The edit menu's entries follow the selection and the clipboard; undo and
// redo are never available, as the pane keeps no history.
TEST_F(ReceivePaneTest, TheEditMenuActsOnTheSelection)
{
    pane.appendText(QStringLiteral("0123456789"));
    const auto entry = [](QMenu *menu, const char *name) {
        return menu->findChild<QAction *>(QLatin1String(name));
    };
    std::unique_ptr<QMenu> menu(pane.createStandardContextMenu());
    for (const char *name : {"edit-undo", "edit-redo", "edit-cut", "edit-copy", "edit-delete"}) {
        ASSERT_NE(entry(menu.get(), name), nullptr) << name;
        EXPECT_FALSE(entry(menu.get(), name)->isEnabled()) << name;
    }
    pane.setSelection(2, 5);
    menu.reset(pane.createStandardContextMenu());
    EXPECT_TRUE(entry(menu.get(), "edit-cut")->isEnabled());
    entry(menu.get(), "edit-copy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("234"));
    entry(menu.get(), "edit-delete")->trigger();
    EXPECT_EQ(pane.text(), QStringLiteral("0156789"));
    entry(menu.get(), "select-all")->trigger();
    EXPECT_EQ(pane.selectedText(), pane.text());
}

TEST_F(ReceivePaneTest, TheMouseSelectsAWordALineDraggedOverAndPlacesTheCaret)
{
    pane.appendText(QStringLiteral("first words here\nsecond line"));
    const QRect here = pane.characterRect(13); // the "e" of "here"
    QTest::mouseDClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier, here.center());
    EXPECT_EQ(pane.selectedText(), QStringLiteral("here"));
    const QRect from = pane.characterRect(0);
    const QRect to = pane.characterRect(20); // in "second"
    QTest::mousePress(pane.viewport(), Qt::LeftButton, Qt::NoModifier,
                      from.topLeft() + QPoint(0, 2));
    QMouseEvent move(QEvent::MouseMove, QPointF(to.topLeft() + QPoint(0, 2)),
                     pane.viewport()->mapToGlobal(QPointF(to.topLeft() + QPoint(0, 2))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.viewport(), &move);
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, Qt::NoModifier,
                        to.topLeft() + QPoint(0, 2));
    EXPECT_EQ(pane.selectedText(), QStringLiteral("first words here\nsec"));
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier,
                      pane.characterRect(3).topLeft() + QPoint(0, 2));
    EXPECT_FALSE(pane.hasSelection());
    EXPECT_EQ(pane.cursorPosition(), 3);
}

// Text arriving goes in at the end as it would go into a text box by a
// cursor of its own: a caret or a selection's end at the end moves along,
// one before it stays. The model is a QPlainTextEdit.
TEST_F(ReceivePaneTest, ACaretAtTheEndStaysAtTheEndAsInATextBox)
{
    struct Case
    {
        const char *name;
        int anchor;
        int position; // -1: the end
    };
    const QString first = QStringLiteral("alpha beta\ngamma");
    const int end = static_cast<int>(first.size());
    const std::vector<Case> cases = {
        {"at the end", end, end},
        {"at the front", 0, 0},
        {"inside", 3, 3},
        {"selected up to the end", 2, end},
        {"selected from the end back", end, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPlainTextEdit box;
        box.setPlainText(first);
        QTextCursor caret(box.document());
        caret.setPosition(c.anchor);
        caret.setPosition(c.position, QTextCursor::KeepAnchor);
        box.setTextCursor(caret);
        pane.clear();
        pane.appendText(first);
        pane.setSelection(c.anchor, c.position);
        for (const QString &chunk : {QStringLiteral(" more"), QStringLiteral("\nnext line"), QStringLiteral("!")}) {
            QTextCursor arriving(box.document());
            arriving.movePosition(QTextCursor::End);
            arriving.insertText(chunk);
            pane.appendText(chunk);
        }
        ASSERT_EQ(pane.text(), box.toPlainText());
        EXPECT_EQ(pane.anchorPosition(), box.textCursor().anchor());
        EXPECT_EQ(pane.cursorPosition(), box.textCursor().position());
    }
    // Emptied, the caret is at the end again.
    pane.clear();
    pane.appendText(first);
    EXPECT_EQ(pane.cursorPosition(), end);
}

// A pane that records what it tells assistive technology: event types with
// their offsets and lengths. Qt tells nothing on a platform without an
// accessibility bridge, such as the tests' offscreen one.
class ListenedPane : public ReceivePane
{
public:
    QStringList told;

protected:
    bool accessibilityListens() const override { return true; }
    void tellAccessibility(QAccessibleEvent *event) override { told << describe(event); }

public:
    static QString describe(QAccessibleEvent *event)
    {
        switch (event->type()) {
        case QAccessible::TextRemoved: {
            auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
            return QStringLiteral("removed %1 %2").arg(e->changePosition()).arg(e->textRemoved().size());
        }
        case QAccessible::TextInserted: {
            auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
            return QStringLiteral("inserted %1 %2").arg(e->changePosition()).arg(e->textInserted().size());
        }
        case QAccessible::TextCaretMoved:
            return QStringLiteral("caret %1").arg(static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition());
        case QAccessible::TextSelectionChanged: {
            auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
            return QStringLiteral("selection %1 %2").arg(e->selectionStart()).arg(e->selectionEnd());
        }
        default:
            return QStringLiteral("event %1").arg(event->type());
        }
    }
};

// A trim of the front is told as a text box tells a deletion there: the
// text removed, then the caret and the selection where they went. The
// model is a QPlainTextEdit whose front is deleted.
TEST_F(ReceivePaneTest, ATrimIsToldToAssistiveTechnologyAsADeletion)
{
    QString text;
    for (int i = 0; i < 100; ++i)
        text += QStringLiteral("line %1\n").arg(i, 3, 10, QLatin1Char('0'));
    struct Case
    {
        const char *name;
        int anchor;
        int position;
    };
    const int count = static_cast<int>(text.size());
    const std::vector<Case> cases = {
        {"caret at the end", count, count},
        {"caret in what stays", 700, 700},
        {"caret in what goes", 10, 10},
        {"a selection across the cut", 20, 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPlainTextEdit box;
        box.setPlainText(text);
        ListenedPane pane;
        pane.appendText(text);
        QTextCursor caret(box.document());
        caret.setPosition(c.anchor);
        caret.setPosition(c.position, QTextCursor::KeepAnchor);
        box.setTextCursor(caret);
        pane.setSelection(c.anchor, c.position);
        pane.told.clear();

        const int removed = pane.trimFront(300);
        ASSERT_GT(removed, 0);
        QTextCursor front(box.document());
        front.setPosition(removed, QTextCursor::KeepAnchor);
        front.removeSelectedText();
        ASSERT_EQ(pane.text(), box.toPlainText());
        EXPECT_EQ(pane.anchorPosition(), box.textCursor().anchor());
        EXPECT_EQ(pane.cursorPosition(), box.textCursor().position());
        // The removal first, then the caret where it went (and the selection, if any).
        QStringList expected = {QStringLiteral("removed 0 %1").arg(removed)};
        if (box.textCursor().position() != c.position)
            expected << QStringLiteral("caret %1").arg(box.textCursor().position());
        if (box.textCursor().hasSelection())
            expected << QStringLiteral("selection %1 %2")
                            .arg(box.textCursor().selectionStart())
                            .arg(box.textCursor().selectionEnd());
        EXPECT_EQ(pane.told, expected);
    }
}

// Typing at the end while data arrives leaves the view following.
TEST_F(ReceivePaneTest, TypingAtTheEndKeepsFollowing)
{
    QScrollBar *bar = pane.verticalScrollBar();
    pane.setFocus();
    for (int i = 0; i < 100; ++i) {
        pane.appendText(QStringLiteral("line %1 with some words in it\n").arg(i));
        if (i % 10 == 0)
            QTest::keyClicks(&pane, QStringLiteral("typed "));
        ASSERT_EQ(bar->value(), bar->maximum()) << i;
    }
    EXPECT_TRUE(pane.text().endsWith(QStringLiteral("line 99 with some words in it\n")));
    EXPECT_EQ(pane.cursorPosition(), pane.characterCount());
}

// Scrolled up, the pane stays where the operator reads while data arrives
// and while older lines leave the front.
TEST_F(ReceivePaneTest, StaysWhereTheOperatorReads)
{
    for (int i = 0; i < 300; ++i)
        pane.appendText(QStringLiteral("line %1\n").arg(i));
    QScrollBar *bar = pane.verticalScrollBar();
    bar->setValue(bar->maximum() - 100);
    const QString reading = pane.lineTextAt(QPoint(5, 5));
    // A click in the margin above the first line shown is on that line.
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 1));
    EXPECT_EQ(pane.lineTextAt(pane.characterRect(pane.cursorPosition()).center()), reading);
    for (int i = 300; i < 400; ++i)
        pane.appendText(QStringLiteral("line %1\n").arg(i));
    EXPECT_EQ(pane.lineTextAt(QPoint(5, 5)), reading);
    EXPECT_GT(pane.trimFront(500), 0);
    EXPECT_EQ(pane.lineTextAt(QPoint(5, 5)), reading);
    EXPECT_LT(bar->value(), bar->maximum());
    // Wheel and End go back to the end, which is followed again.
    QTest::keyClick(&pane, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    pane.appendText(QStringLiteral("newest\n"));
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Text dragged in from elsewhere goes in where it is dropped, as plain text.
TEST_F(ReceivePaneTest, TextDroppedFromElsewhereGoesInWhereItIsDropped)
{
    pane.appendText(QStringLiteral("0123456789"));
    QMimeData data;
    data.setText(QStringLiteral("<b>dropped</b>\r\n"));
    data.setHtml(QStringLiteral("<b>dropped</b>"));
    const QPoint at = pane.characterRect(4).topLeft() + QPoint(0, 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.viewport(), &drop);
    EXPECT_EQ(pane.text(), QStringLiteral("0123<b>dropped</b>\n456789"));
}

// A screen reader's pieces around an offset, the character, word, sentence,
// line and paragraph there and those before and after, as the whole text
// would give them: the pane finds them in the text around the offset only,
// which must make no difference. Random text of words, Chinese, sentences and
// line breaks, long enough that most offsets lie far from both ends.
TEST_F(ReceivePaneTest, AScreenReadersPiecesAreThoseOfTheWholeText)
{
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator rng(seed);
    const QStringList words = {QStringLiteral("亮度"), QStringLiteral("温度23.5℃"), QStringLiteral("OK"),
                               QStringLiteral("7E"), QStringLiteral("status"), QStringLiteral("\U0001F600"),
                               QStringLiteral("电源正常"), QStringLiteral("a.b")};
    QString text;
    while (text.size() < 30000) {
        text += words[rng.bounded(words.size())];
        const int gap = rng.bounded(12);
        text += gap == 0 ? QStringLiteral("\n") : gap == 1 ? QStringLiteral(". ") : gap == 2 ? QString() : QStringLiteral(" ");
    }
    pane.appendText(text);
    ASSERT_EQ(pane.text(), text);
    ASSERT_TRUE(waitUntil([&] { return !pane.wrapPending(); }));
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&pane);
    ASSERT_TRUE(a && a->textInterface());
    QAccessibleTextInterface *t = a->textInterface();
    const int count = static_cast<int>(text.size());

    // The model: boundaries found in the whole text.
    const auto model = [&](int offset, QAccessible::TextBoundaryType type, int *start, int *end) {
        if (type == QAccessible::CharBoundary) {
            *start = offset;
            *end = std::min(count, offset + 1);
            if (offset < count && text[offset].isHighSurrogate())
                *end = offset + 2;
            if (offset < count && text[offset].isLowSurrogate())
                *start = offset - 1;
        } else if (type == QAccessible::LineBoundary) {
            const int line = pane.lineOf(offset);
            *start = pane.lineStart(line);
            *end = line + 1 < pane.lineCount() ? pane.lineStart(line + 1) : count;
        } else if (type == QAccessible::ParagraphBoundary) {
            *start = offset == 0 ? 0 : static_cast<int>(text.lastIndexOf(QLatin1Char('\n'), offset - 1)) + 1;
            const qsizetype next = text.indexOf(QLatin1Char('\n'), offset);
            *end = next < 0 ? count : static_cast<int>(next) + 1;
        } else {
            const int at = std::min(offset, count - 1);
            QTextBoundaryFinder f(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                    : QTextBoundaryFinder::Sentence,
                                  text);
            f.setPosition(at);
            *start = static_cast<int>(f.isAtBoundary() ? f.position() : f.toPreviousBoundary());
            f.setPosition(at);
            *end = static_cast<int>(f.toNextBoundary());
        }
    };
    const QAccessible::TextBoundaryType types[] = {QAccessible::CharBoundary, QAccessible::WordBoundary,
                                                   QAccessible::SentenceBoundary, QAccessible::LineBoundary,
                                                   QAccessible::ParagraphBoundary};
    for (int round = 0; round < 300; ++round) {
        const int offset = round == 0 ? count : round == 1 ? 0 : rng.bounded(count + 1);
        for (const auto type : types) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " of " << count << ", boundary " << type);
            int start = 0, end = 0, s = -7, e = -7;
            model(offset, type, &start, &end);
            EXPECT_EQ(t->textAtOffset(offset, type, &s, &e), text.mid(start, end - start));
            EXPECT_EQ(s, start);
            EXPECT_EQ(e, end);
            // Before: the piece that holds the character before this piece.
            int bs = -1, be = -1;
            if (start > 0)
                model(start - 1, type, &bs, &be);
            EXPECT_EQ(t->textBeforeOffset(offset, type, &s, &e), bs < 0 ? QString() : text.mid(bs, be - bs));
            EXPECT_EQ(s, bs);
            // After: the piece that starts where this one ends.
            int as = -1, ae = -1;
            if (end < count)
                model(end, type, &as, &ae);
            EXPECT_EQ(t->textAfterOffset(offset, type, &s, &e), as < 0 ? QString() : text.mid(as, ae - as));
            EXPECT_EQ(s, as);
        }
        if (HasFailure())
            break;
    }
    int s = 0, e = 0;
    EXPECT_EQ(t->textAtOffset(count + 1, QAccessible::WordBoundary, &s, &e), QString());
    EXPECT_EQ(s, -1);
    EXPECT_EQ(t->textAtOffset(0, QAccessible::NoBoundary, &s, &e), text);
}

} // namespace
