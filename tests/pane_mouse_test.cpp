// The receive pane under the mouse: a drag-selection past the edge scrolls
// on by itself, and selected text dragged out moves or copies as it would
// from a QPlainTextEdit.

#include "support/Wait.h"

#include "../src/widgets/ReceivePane.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

void sendMove(QWidget *to, QPoint at, Qt::MouseButtons buttons = Qt::LeftButton)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(at), to->mapToGlobal(QPointF(at)), Qt::NoButton,
                     buttons, Qt::NoModifier);
    QApplication::sendEvent(to, &move);
}

QString numberedLines(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("line %1\n").arg(i, 3, 10, QLatin1Char('0'));
    return text;
}

class PaneMouseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // as in the window
        pane.resize(562, 165);
        pane.show();
    }

    ReceivePane pane;
};

// Held below (then above) the text area without moving, the mouse keeps the
// view scrolling a line at a time and the selection's end under it, as a
// text box's autoscroll does; back inside, or let go, it stops.
TEST_F(PaneMouseTest, DragSelectingPastTheEdgeScrollsOnUntilTheMouseComesBack)
{
    pane.appendText(numberedLines(300));
    QScrollBar *bar = pane.verticalScrollBar();
    pane.setCursorPosition(0);
    ASSERT_EQ(bar->value(), 0);
    QWidget *view = pane.viewport();
    const QPoint first = pane.characterRect(0).center();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, first);
    const QPoint below(first.x(), view->height() + 30);
    sendMove(view, below);
    ASSERT_TRUE(waitUntil([&] { return bar->value() >= 10; }, 5000))
        << "the view stayed at line " << bar->value() << " with the mouse held below it";
    // The selection reaches the line under the mouse, below the lines shown.
    EXPECT_EQ(pane.anchorPosition(), 0);
    EXPECT_EQ(pane.cursorPosition(), pane.offsetAt(below));
    EXPECT_GE(pane.lineOf(pane.cursorPosition()), bar->value() + 1);

    sendMove(view, QPoint(first.x(), view->height() / 2));
    const int stopped = bar->value();
    settle(150);
    EXPECT_EQ(bar->value(), stopped) << "scrolled on with the mouse back inside";

    const QPoint above(first.x(), -20);
    sendMove(view, above);
    ASSERT_TRUE(waitUntil([&] { return bar->value() <= stopped - 5; }, 5000));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, above);
    const int released = bar->value();
    settle(150);
    EXPECT_EQ(bar->value(), released) << "scrolled on after the mouse let go";
    EXPECT_EQ(pane.anchorPosition(), 0);
    EXPECT_EQ(pane.cursorPosition(), pane.offsetAt(above));
    EXPECT_EQ(pane.selectedText(), pane.textBetween(0, pane.cursorPosition()));
}

// Drags the pane's selection to a QPlainTextEdit: the drop goes to it as the
// platform would deliver it, the operator holding the modifier given.
class DraggingPane : public ReceivePane
{
public:
    QPlainTextEdit target;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    Qt::DropActions offered;
    std::function<void()> meanwhile; // what happens while the drag is on

protected:
    Qt::DropAction runDrag(QDrag *drag, Qt::DropActions actions, Qt::DropAction) override
    {
        offered = actions;
        if (meanwhile)
            meanwhile();
        const QPoint at(5, 5);
        QWidget *into = target.viewport();
        QDragEnterEvent enter(at, actions, drag->mimeData(), Qt::LeftButton, modifiers);
        QApplication::sendEvent(into, &enter);
        if (!enter.isAccepted())
            return Qt::IgnoreAction;
        QDropEvent drop(QPointF(at), actions, drag->mimeData(), Qt::LeftButton, modifiers);
        QApplication::sendEvent(into, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
};

TEST(PaneDragOut, SelectedTextDraggedOutMovesFromAnEditablePaneAndIsCopiedFromAReadOnlyOne)
{
    struct Case
    {
        const char *name;
        bool readOnly;
        Qt::KeyboardModifiers modifiers; // Shift asks for a move, nothing for a copy
        bool dataArrives;                // appended and the front trimmed during the drag
        QString paneAfter;
    };
    const QString text = QStringLiteral("old line\nalpha beta gamma\ndelta\n");
    const Case cases[] = {
        {"a move from an editable pane", false, Qt::ShiftModifier, false,
         QStringLiteral("old line\nalpha  gamma\ndelta\n")},
        {"a copy from an editable pane", false, Qt::NoModifier, false, text},
        {"a move asked of a read-only pane copies", true, Qt::ShiftModifier, false, text},
        {"a move while data comes and the front goes", false, Qt::ShiftModifier, true,
         QStringLiteral("alpha  gamma\ndelta\nmore\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DraggingPane pane;
        pane.resize(400, 160);
        pane.show();
        pane.appendText(text);
        pane.setReadOnly(c.readOnly);
        pane.modifiers = c.modifiers;
        if (c.dataArrives)
            pane.meanwhile = [&pane] {
                pane.appendText(QStringLiteral("more\n"));
                ASSERT_EQ(pane.trimFront(1), 9); // "old line\n": the dragged text moves up
            };
        pane.setSelection(15, 19);
        ASSERT_EQ(pane.selectedText(), QStringLiteral("beta"));
        QWidget *view = pane.viewport();
        const QPoint in = pane.characterRect(16).center();
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, in);
        sendMove(view, in + QPoint(QApplication::startDragDistance() + 5, 0));
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier,
                            in + QPoint(QApplication::startDragDistance() + 5, 0));
        EXPECT_EQ(pane.offered, c.readOnly ? Qt::DropActions(Qt::CopyAction)
                                           : Qt::DropActions(Qt::CopyAction | Qt::MoveAction));
        EXPECT_EQ(pane.target.toPlainText().toStdString(), "beta");
        EXPECT_EQ(pane.text().toStdString(), c.paneAfter.toStdString());
    }
}

} // namespace
