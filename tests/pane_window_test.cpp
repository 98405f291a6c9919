// The two panes' lines, through the real window and a center on loopback.

#include "support/FormFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// The longest paragraph of a text box, in characters.
int longestParagraph(const QPlainTextEdit &edit)
{
    int longest = 0;
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next())
        longest = std::max(longest, b.length() - 1);
    return longest;
}

// Bounded whatever the characters: beyond it each append or keystroke lays
// out an ever longer paragraph again.
constexpr int kShortParagraph = 4096;

class PaneWindowTest : public LoggedInFixture
{
protected:
    // Resizes the window and lets the pane cut its recent text again.
    void resizeWindow(int width)
    {
        const int before = form->RichEdit1->viewport()->width();
        form->resize(width, form->height());
        ASSERT_TRUE(waitUntil([&] { return form->RichEdit1->viewport()->width() != before; }));
        settle(50);
    }
};

// ---- a CR LF pair split between two chunks -------------------------------

class CrLfTest;

struct CrLfCase
{
    const char *name;
    std::function<void(CrLfTest &)> between;
    const char *expected; // shown after "A\r" | between | "\nB"
    bool newConnection = false;
};

void PrintTo(const CrLfCase &c, std::ostream *os)
{
    *os << c.name;
}

class CrLfTest : public PaneWindowTest, public ::testing::WithParamInterface<CrLfCase>
{
public:
    TForm1 &window() { return *form; }
    Center &theCenter() { return center; }
    void widen() { resizeWindow(form->width() + 200); }
};

TEST_P(CrLfTest, CrThenLfIsOneBreakUnlessTheLinkDroppedBetween)
{
    const CrLfCase &c = GetParam();
    form->dxchk->setChecked(true);
    center.send(0, "A\r");
    ASSERT_TRUE(shows(QStringLiteral("A\n"), 10000));
    c.between(*this);
    const int connection = c.newConnection ? 1 : 0;
    if (c.newConnection) {
        ASSERT_TRUE(waitUntil([&] { return center.received(1) == login("12345678910"); }));
    }
    center.send(connection, "\nB");
    EXPECT_TRUE(shows(QString::fromUtf8(c.expected), 10000)) << shown().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    , CrLfTest,
    ::testing::Values(CrLfCase{"NothingBetween", [](CrLfTest &) {}, "A\nB"},
                      CrLfCase{"Resize", [](CrLfTest &t) { t.widen(); }, "A\nB"},
                      CrLfCase{"SplitterDrag",
                               [](CrLfTest &t) {
                                   QSplitter *splitter = t.window().Splitter1;
                                   const QList<int> sizes = splitter->sizes();
                                   splitter->setSizes({sizes[0] - 60, sizes[1] + 60});
                                   settle(50);
                               },
                               "A\nB"},
                      CrLfCase{"OperatorTypesBeforeIt",
                               [](CrLfTest &t) {
                                   ReceivePane *pane = t.window().RichEdit1;
                                   pane->setCursorPosition(0);
                                   QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier,
                                               QStringLiteral("x"));
                                   QApplication::sendEvent(pane, &x);
                               },
                               "xA\nB"},
                      // Clearing empties the pane and leaves the received text going on:
                      // the LF completes the break that was shown and cleared.
                      CrLfCase{"Clear", [](CrLfTest &t) { t.window().Button4->click(); }, "B"},
                      CrLfCase{"LinkDropsAndComesBack", [](CrLfTest &t) { t.theCenter().close(0); },
                               "A\n\nB", true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- characters without width --------------------------------------------

TEST_F(PaneWindowTest, FormFeedsAreCutIntoShortParagraphs)
{
    const QByteArray feeds(128 * 1024, '\x0C');
    center.send(0, feeds);
    ASSERT_TRUE(waitUntil([&] { return shown().size() >= feeds.size(); }, 60000));
    EXPECT_EQ(shown(), QString::fromLatin1(feeds));
    qsizetype longest = 0;
    for (int i = 0; i < form->RichEdit1->lineCount(); ++i)
        longest = std::max(longest, form->RichEdit1->lineAt(i).size());
    EXPECT_LE(longest, PaneLines::kLineChars);
}

// ---- hex text -------------------------------------------------------------

// Every blank-separated token of every line the pane draws must be one
// byte's two digits, and every line fits the pane's width.
void expectWholeBytesOnEveryLine(ReceivePane &pane)
{
    static const QRegularExpression byte(QStringLiteral("^[0-9A-F]{2}$"));
    ASSERT_TRUE(waitUntil([&] { return !pane.wrapPending(); }));
    QFont font = pane.font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    const qreal room = pane.viewport()->width() - 8;
    int broken = 0;
    int wide = 0;
    QString firstBroken;
    for (int i = 0; i < pane.lineCount(); ++i) {
        const QString text = pane.lineAt(i);
        for (const QString &token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!byte.match(token).hasMatch() && broken++ == 0)
                firstBroken = text;
        }
        // The blank a line was wrapped after hangs past the edge, as in a text box.
        QTextLayout layout(text.endsWith(QLatin1Char(' ')) ? text.chopped(1) : text, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e6);
        layout.endLayout();
        wide += line.naturalTextWidth() > room;
    }
    EXPECT_EQ(broken, 0) << "first broken line: " << firstBroken.toStdString();
    EXPECT_EQ(wide, 0) << "lines wider than the pane";
}

TEST_F(PaneWindowTest, HexIsCutOnlyAfterAByteAtEveryWidth)
{
    form->resize(1000, form->height());
    settle(50);
    form->xschk->setChecked(true);
    QByteArray bytes; // 120,000 characters of hex: no line break in the last 64K
    for (int i = 0; i < 40000; ++i)
        bytes.append(static_cast<char>(i * 7 % 256));
    center.send(0, bytes);
    const QString hex = QString::fromLatin1(bytes.toHex(' ').toUpper()) + QLatin1Char(' ');
    ASSERT_TRUE(shows(hex, 30000));
    for (const int width : {1000, 800, 620}) {
        SCOPED_TRACE(width);
        if (form->width() != width)
            resizeWindow(width);
        expectWholeBytesOnEveryLine(*form->RichEdit1);
        EXPECT_EQ(shown(), hex);
    }
}

// ---- the operator in the receive pane ------------------------------------------

// Received text is the operator's to edit in the window: keys, an input
// method's text and the clipboard, while more arrives at the end.
TEST_F(PaneWindowTest, TheOperatorEditsWhatCameAndMoreComesAfterIt)
{
    ReceivePane *pane = form->RichEdit1;
    center.send(link, "status 01\r\nstatus 02\r\n");
    ASSERT_TRUE(shows(QStringLiteral("status 01\nstatus 02\n")));
    pane->setFocus();
    ASSERT_TRUE(waitUntil([&] { return pane->hasFocus(); }));
    QTest::keyClick(pane, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_End, Qt::ShiftModifier); // the first line
    QTest::keyClicks(pane, QStringLiteral("ok"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("正常"));
    QApplication::sendEvent(pane, &commit);
    EXPECT_EQ(shown(), QStringLiteral("ok正常\nstatus 02\n"));
    center.send(link, "status 03");
    ASSERT_TRUE(shows(QStringLiteral("ok正常\nstatus 02\nstatus 03")));
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), shown());
    // Tab leaves the pane for the next control instead of typing a tab.
    QTest::keyClick(pane, Qt::Key_Tab);
    EXPECT_FALSE(shown().contains(QLatin1Char('\t')));
    EXPECT_TRUE(form->Button4->hasFocus());
}

// ---- the send pane --------------------------------------------------------

TEST_F(PaneWindowTest, AMebibytePasteOfHexDigitsIsCutAndSentExactly)
{
    static const char digits[] = "0123456789ABCDEF";
    QRandomGenerator random(5);
    QByteArray pasted;
    for (int i = 0; i < 1024 * 1024; ++i)
        pasted.append(digits[random.bounded(16)]);
    QApplication::clipboard()->setText(QString::fromLatin1(pasted));
    CuttingTextEdit *pane = form->RichEdit2;
    pane->setFocus();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(pane, &paste);
    settle(50); // the window lays the pane out and paints it
    EXPECT_LE(longestParagraph(*pane), kShortParagraph);

    // The operator takes the paste back and puts it in again.
    pane->undo();
    EXPECT_TRUE(pane->document()->isEmpty());
    pane->redo();
    form->Button2->click();
    const qsizetype expected = login("12345678910").size() + pasted.size();
    ASSERT_TRUE(waitUntil([&] { return center.received(0).size() >= expected; }, 30000));
    settle(50);
    EXPECT_TRUE(center.received(0).mid(login("12345678910").size()) == pasted);
    EXPECT_EQ(center.received(0).size(), expected);
}

// The send pane's cuts are invisible: keys act on the text around them.
TEST_F(PaneWindowTest, KeysAtASendPaneCutActOnTheText)
{
    QString pasted;
    for (int i = 0; i < 1000; ++i)
        pasted += QStringLiteral("0123456789");
    QApplication::clipboard()->setText(pasted);
    CuttingTextEdit *pane = form->RichEdit2;
    pane->setFocus();
    pane->paste();
    ASSERT_EQ(pane->text(), pasted);
    // Where the first cut inside a paragraph ends, and where the second paragraph begins.
    const auto inParagraph = [&] {
        return static_cast<int>(pane->document()->begin().text().indexOf(QChar::LineSeparator)) + 1;
    };
    const auto paragraph = [&] { return pane->document()->begin().next().position(); };
    ASSERT_GT(inParagraph(), 0);
    ASSERT_GT(paragraph(), inParagraph());
    // The index in the text of a position in the pane.
    const auto textIndexOf = [&](int position) {
        QTextCursor c(pane->document());
        c.setPosition(position, QTextCursor::KeepAnchor);
        const QString before = c.selectedText();
        return static_cast<int>(before.size() - before.count(QChar::LineSeparator) -
                                before.count(QChar::ParagraphSeparator));
    };

    struct Key
    {
        const char *name;
        std::function<int()> position;
        Qt::Key key;
        QString text;
    };
    QString expected = pasted;
    for (const Key &k :
         {Key{"Backspace at a paragraph", paragraph, Qt::Key_Backspace, {}},
          Key{"Backspace at a cut line", inParagraph, Qt::Key_Backspace, {}},
          Key{"Delete before a paragraph", [&] { return paragraph() - 1; }, Qt::Key_Delete, {}},
          Key{"Enter at a cut line", inParagraph, Qt::Key_Return, "\r"}}) {
        SCOPED_TRACE(k.name);
        const int at = textIndexOf(k.position());
        QTextCursor c(pane->document());
        c.setPosition(k.position());
        pane->setTextCursor(c);
        QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier, k.text);
        QApplication::sendEvent(pane, &press);
        if (k.key == Qt::Key_Backspace)
            expected.remove(at - 1, 1);
        else if (k.key == Qt::Key_Delete)
            expected.remove(at, 1);
        else
            expected.insert(at, QLatin1Char('\n'));
        EXPECT_EQ(pane->text(), expected);
    }
}

} // namespace
