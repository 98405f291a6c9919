// Line breaks that the panes once lost or made up where paragraphs they had
// cut merged again: each row an edit that did it, through the real window.

#include "support/FormFixture.h"

#include "../src/platform/CodePage936.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTextBlock>

#include <algorithm>
#include <functional>

namespace {

// A line of words, far longer than a paragraph the panes keep.
QString wordLine(int chars, int seed)
{
    QString line;
    for (int i = seed; line.size() < chars; ++i)
        line += QStringLiteral("rd %1 word ").arg(i);
    return line.left(chars);
}

QString visible(const QTextBlock &block)
{
    return block.text().remove(QChar::LineSeparator);
}

class PaneFaultTest;

struct Fault
{
    const char *name;
    // Does the edit; answers the pane it acted on and the text it must now hold.
    std::function<std::pair<QWidget *, QString>(PaneFaultTest &)> run;
};

void PrintTo(const Fault &f, std::ostream *os)
{
    *os << f.name;
}

class PaneFaultTest : public LoggedInFixture, public ::testing::WithParamInterface<Fault>
{
public:
    CuttingTextEdit &sendPane() { return *form->RichEdit2; }
    ReceivePane &receivePane() { return *form->RichEdit1; }

    void paste(const QString &text)
    {
        QApplication::clipboard()->setText(text);
        sendPane().setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QApplication::sendEvent(&sendPane(), &press);
    }

    void key(Qt::Key key, const QString &text = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&sendPane(), &press);
    }

    void select(int from, int to)
    {
        QTextCursor cursor(sendPane().document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        sendPane().setTextCursor(cursor);
    }

    // The center sends lines of this length, CR LF after each, until more
    // than the pane cuts again on a resize has come, then an unfinished line
    // of tail characters; answers what it sent.
    QString receiveLines(int length, int count, int tail = 0)
    {
        QString all;
        for (int i = 0; i < count; ++i)
            all += wordLine(length, i * 10) + QStringLiteral("\r\n");
        all += wordLine(tail, 5);
        center.send(link, all.toLatin1());
        all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        EXPECT_TRUE(shows(all, 30000));
        return all;
    }

    int windowWidth() const { return form->width(); }

    void resizeWindow(int width)
    {
        const int before = receivePane().viewport()->width();
        form->resize(width, form->height());
        ASSERT_TRUE(waitUntil([&] { return receivePane().viewport()->width() != before; }));
        settle(50);
    }
};

TEST_P(PaneFaultTest, TheTextIsWhatWasTypedOrReceived)
{
    const auto [pane, expected] = GetParam().run(*this);
    const QString text = pane == &sendPane() ? sendPane().text() : receivePane().text();
    EXPECT_EQ(text.count(QLatin1Char('\n')), expected.count(QLatin1Char('\n')));
    EXPECT_EQ(text.toStdString(), expected.toStdString());
    if (pane != &sendPane())
        return;
    const qsizetype before = center.received(link).size();
    QString sent = expected;
    const QByteArray bytes = CodePage936::fromText(sent.replace(QLatin1Char('\n'), "\r\n"));
    form->Button2->click();
    ASSERT_TRUE(waitUntil([&] { return center.received(link).size() >= before + bytes.size(); }));
    settle(20);
    EXPECT_TRUE(center.received(link).mid(before) == bytes);
}

INSTANTIATE_TEST_SUITE_P(
    , PaneFaultTest,
    ::testing::Values(
        // The operator deletes a paragraph that starts a line together with
        // the cut after it: the line break before it stays.
        Fault{"SendKeptBreakStays",
              [](PaneFaultTest &t) {
                  const QString line = wordLine(9000, 83);
                  t.paste(QStringLiteral("head\n") + line);
                  const QTextBlock second = t.sendPane().document()->begin().next();
                  const int removed = static_cast<int>(visible(second).size());
                  t.select(second.position(), second.next().position());
                  t.key(Qt::Key_Delete);
                  return std::pair{static_cast<QWidget *>(&t.sendPane()),
                                   QStringLiteral("head\n") + line.mid(removed)};
              }},
        // The operator types over a cut paragraph together with the line
        // break after it: the break is gone and does not come back.
        Fault{"SendDeletedBreakStaysDeleted",
              [](PaneFaultTest &t) {
                  const QString line = wordLine(9000, 600);
                  t.paste(line + QStringLiteral("\nil"));
                  const QTextBlock last = t.sendPane().document()->lastBlock();
                  const QTextBlock cut = last.previous();
                  const int kept = static_cast<int>(line.size() - visible(cut).size());
                  t.select(cut.position(), last.position());
                  t.key(Qt::Key_X, QStringLiteral("x"));
                  return std::pair{static_cast<QWidget *>(&t.sendPane()),
                                   line.left(kept) + QStringLiteral("xil")};
              }},
        // Enter then Backspace where a cut paragraph begins changes nothing.
        Fault{"SendEnterThenBackspaceAtACut",
              [](PaneFaultTest &t) {
                  const QString line = QStringLiteral("head\n") + wordLine(9000, 7);
                  t.paste(line);
                  t.select(t.sendPane().document()->begin().next().next().position(),
                           t.sendPane().document()->begin().next().next().position());
                  t.key(Qt::Key_Return, QStringLiteral("\r"));
                  t.key(Qt::Key_Backspace);
                  return std::pair{static_cast<QWidget *>(&t.sendPane()), line};
              }},
        // Received lines longer than a paragraph, more of them than the pane
        // cuts again for a new width.
        Fault{"ReceiveWidened",
              [](PaneFaultTest &t) {
                  const QString all = t.receiveLines(2000, 60);
                  t.resizeWindow(t.windowWidth() + 300);
                  return std::pair{static_cast<QWidget *>(&t.receivePane()), all};
              }},
        Fault{"ReceiveNarrowedAndBack",
              [](PaneFaultTest &t) {
                  const QString all = t.receiveLines(700, 171, 1500);
                  const int width = t.windowWidth();
                  // A few widths, stopping at the first that changes the text.
                  for (const int change : {-150, 0, -60, 0, -230, 0, 170, 0}) {
                      t.resizeWindow(width + change);
                      if (t.receivePane().text() != all)
                          break;
                  }
                  return std::pair{static_cast<QWidget *>(&t.receivePane()), all};
              }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// Screen readers and automation read each pane as its text, and an offset
// into it names the character drawn there, at the cuts too.
class AccessibleTextTest : public LoggedInFixture
{
protected:
    // Offsets right after each of the pane's own line ends (cuts and wraps)
    // and its paragraph starts.
    static std::vector<int> lineStarts(CuttingTextEdit &pane)
    {
        std::vector<int> offsets;
        QTextDocument *doc = pane.document();
        for (QTextBlock b = doc->begin().next(); b.isValid(); b = b.next())
            offsets.push_back(pane.offsetOf(b.position()));
        const QString raw = doc->toRawText();
        for (qsizetype i = raw.indexOf(QChar::LineSeparator); i >= 0;
             i = raw.indexOf(QChar::LineSeparator, i + 1))
            offsets.push_back(pane.offsetOf(static_cast<int>(i) + 1));
        return offsets;
    }

    static std::vector<int> lineStarts(ReceivePane &pane)
    {
        std::vector<int> offsets;
        for (int i = 1; i < pane.lineCount(); ++i)
            offsets.push_back(pane.lineStart(i));
        return offsets;
    }

    template <typename Pane> void expectAccessibleText(Pane &pane)
    {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&pane);
        ASSERT_NE(a, nullptr);
        QAccessibleTextInterface *t = a->textInterface();
        ASSERT_NE(t, nullptr);
        const QString text = pane.text();
        ASSERT_EQ(t->characterCount(), text.size());
        EXPECT_EQ(t->text(0, t->characterCount()).toStdString(), text.toStdString());
        EXPECT_EQ(a->text(QAccessible::Value).toStdString(), text.toStdString());

        // The characters right after each cut of either kind, and a few others.
        std::vector<int> offsets = {0, 1, static_cast<int>(text.size()) / 2};
        for (const int o : lineStarts(pane))
            offsets.push_back(o);
        const int left = t->characterRect(0).left();
        int cuts = 0;
        for (const int o : offsets) {
            if (o >= text.size() || text[o] == QLatin1Char('\n'))
                continue;
            SCOPED_TRACE(o);
            EXPECT_EQ(t->text(o, o + 1), text.mid(o, 1));
            t->setCursorPosition(o);
            EXPECT_EQ(t->cursorPosition(), o);
            t->scrollToSubstring(o, o + 1);
            const QRect box = t->characterRect(o);
            EXPECT_EQ(t->offsetAtPoint(box.center()), o);
            if (o > 0 && text[o - 1] != QLatin1Char('\n') && box.left() == left)
                ++cuts; // drawn at the start of a line: after a cut
        }
        EXPECT_GT(cuts, 5);

        // A screen reader's lines are the lines drawn: from the first, each
        // next one follows on, together they are the text, each lies on one
        // row, and every line the pane starts starts one of them.
        std::vector<int> pieceStarts;
        QString joined;
        int s = 0;
        int e = 0;
        QString line = t->textAtOffset(0, QAccessible::LineBoundary, &s, &e);
        int oneRow = 0;
        while (!line.isEmpty() && pieceStarts.size() <= static_cast<std::size_t>(text.size())) {
            ASSERT_EQ(s, joined.size());
            pieceStarts.push_back(s);
            joined += line;
            const int last = line.endsWith(QLatin1Char('\n')) ? e - 2 : e - 1;
            if (last < s || t->characterRect(s).top() == t->characterRect(last).top())
                ++oneRow;
            line = t->textAfterOffset(s, QAccessible::LineBoundary, &s, &e);
        }
        EXPECT_EQ(joined.toStdString(), text.toStdString());
        EXPECT_EQ(oneRow, static_cast<int>(pieceStarts.size()));
        for (const int o : lineStarts(pane)) {
            if (o < text.size()) { // not the empty line after a last line break
                EXPECT_TRUE(std::binary_search(pieceStarts.begin(), pieceStarts.end(), o)) << o;
            }
        }
        EXPECT_EQ(t->textAtOffset(static_cast<int>(text.size()), QAccessible::LineBoundary, &s, &e),
                  text.endsWith(QLatin1Char('\n')) ? QString() : text.mid(pieceStarts.back()));

        const int from = static_cast<int>(text.size()) / 3;
        const int to = from + 2500;
        t->setSelection(0, from, to);
        int start = -1;
        int end = -1;
        t->selection(0, &start, &end);
        EXPECT_EQ(start, from);
        EXPECT_EQ(end, to);
        pane.copy();
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
                  text.mid(from, to - from).toStdString());
    }
};

TEST_F(AccessibleTextTest, ReceivePane)
{
    QByteArray lines;
    for (int i = 0; i < 4; ++i)
        lines += wordLine(3000, i * 100).toLatin1() + "\r\n";
    center.send(link, lines);
    ASSERT_TRUE(shows(QString::fromLatin1(lines).replace(QStringLiteral("\r\n"), "\n"), 10000));
    expectAccessibleText(*form->RichEdit1);
}

TEST_F(AccessibleTextTest, SendPane)
{
    QApplication::clipboard()->setText(QStringLiteral("head\n") + wordLine(9000, 1) +
                                       QStringLiteral("\n") + wordLine(5000, 2));
    form->RichEdit2->setFocus();
    form->RichEdit2->paste();
    expectAccessibleText(*form->RichEdit2);
}

} // namespace
