// The receive pane and the X11 selection, on a real X server (Xvfb, no
// TCP): the offscreen platform keeps no selection. A QPlainTextEdit with the
// same text gets the same mouse, and the pane must do what it does.

#include "../src/widgets/ReceivePane.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace {

const QString kText = QStringLiteral("0123456789\nabcdefghij\n");

class PaneX11Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection())
            << "run on X11: " << QGuiApplication::platformName().toStdString();
        for (QAbstractScrollArea *box : {static_cast<QAbstractScrollArea *>(&pane),
                                         static_cast<QAbstractScrollArea *>(&box_)}) {
            box->resize(300, 150);
            box->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        }
        pane.appendText(kText);
        box_.setPlainText(kText);
    }

    // Where the pane and the text box draw the character at offset.
    QPoint inPane(int offset) const
    {
        const QRect r = pane.characterRect(offset);
        return QPoint(r.left() + 2, r.center().y());
    }
    QPoint inBox(int offset)
    {
        QTextCursor c(box_.document());
        c.setPosition(offset);
        return box_.cursorRect(c).center() + QPoint(2, 0);
    }
    void selectInBox(int anchor, int position)
    {
        QTextCursor c(box_.document());
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        box_.setTextCursor(c);
    }
    static void moveWithButton(QWidget *to, QPoint at)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), to->mapToGlobal(QPointF(at)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(to, &move);
    }

    ReceivePane pane;
    QPlainTextEdit box_;
};

// The middle button pastes the selection where it is let go, the selected
// text not replaced; a read-only pane pastes nothing.
TEST_F(PaneX11Test, TheMiddleButtonPastesTheSelectionAsInATextBox)
{
    struct Case
    {
        const char *name;
        bool readOnly;
        int at; // where the middle button clicks
    };
    const Case cases[] = {
        {"into the second line", false, 13},
        {"into the first", false, 4},
        {"into a read-only pane", true, 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pane.setReadOnly(false);
        box_.setReadOnly(false);
        pane.clear();
        pane.appendText(kText);
        box_.setPlainText(kText);
        pane.setReadOnly(c.readOnly);
        box_.setReadOnly(c.readOnly);
        pane.setSelection(2, 5);
        selectInBox(2, 5);
        QGuiApplication::clipboard()->setText(QStringLiteral("PASTE\r\nD"), QClipboard::Selection);
        QGuiApplication::clipboard()->setText(QStringLiteral("CLIPBOARD"), QClipboard::Clipboard);
        QTest::mouseClick(pane.viewport(), Qt::MiddleButton, Qt::NoModifier, inPane(c.at));
        QTest::mouseClick(box_.viewport(), Qt::MiddleButton, Qt::NoModifier, inBox(c.at));
        EXPECT_EQ(pane.text().toStdString(), box_.toPlainText().toStdString());
        EXPECT_EQ(pane.cursorPosition(), box_.textCursor().position());
        EXPECT_EQ(pane.anchorPosition(), box_.textCursor().anchor());
    }
    EXPECT_EQ(pane.text(), kText);
}

// A drag-selection becomes the X11 selection when the mouse lets go, as a
// text box sets it (not while the drag goes on).
TEST_F(PaneX11Test, ADragSelectionBecomesTheSelectionWhenTheMouseLetsGo)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const auto drag = [&](QWidget *view, QPoint from, QPoint to) {
        clipboard->setText(QStringLiteral("before"), QClipboard::Selection);
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
        moveWithButton(view, to);
        QTest::qWait(20);
        const QString during = clipboard->text(QClipboard::Selection);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
        return std::make_pair(during.toStdString(),
                              clipboard->text(QClipboard::Selection).toStdString());
    };
    const auto inPaneDrag = drag(pane.viewport(), inPane(1), inPane(14));
    const auto inBoxDrag = drag(box_.viewport(), inBox(1), inBox(14));
    EXPECT_EQ(inPaneDrag, inBoxDrag);
    EXPECT_EQ(inPaneDrag.second, "123456789\nabc");
}

} // namespace
