// The session view's text rows through the real window: a byte that is no
// code page 936 text shows and copies as \xHH, never as a private-use
// character that no one can read back.

#include "support/FormFixture.h"

#include "../src/sessionview/FootBar.h"
#include "../src/sessionview/SessionFigures.h"
#include "../src/sessionview/SessionModel.h"
#include "../src/sessionview/SessionSearch.h"
#include "../src/sessionview/SessionTable.h"
#include "../src/sessionview/SessionView.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QSignalSpy>

namespace {

using ViewTextTest = LoggedInFixture;

// Follows one undecodable byte from the socket to the table and on to the clipboard, so the
// display and the copy are held to the same escape.
TEST_F(ViewTextTest, ABytesThatIsNoTextShowsAndCopiesAsAnEscape)
{
    SessionView *view = form->openSessionView();
    view->setRefreshInterval(10);
    // FF stands in its own literal so that the A after it is not read as another hex digit. The
    // length counts FF, A and two characters of two bytes each: 1 + 1 + 4 = 6.
    center.send(link, QByteArray("\xFF" "A\xCE\xC2\xB6\xC8", 6)); // FF, A, 温度
    // The login row (sent, FF 0D 09 01 …) and the received one.
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 3; }));
    // Reads the model afresh on each call, so the row must already exist; the wait for three rows
    // above sees to that.
    const auto content = [&](int row) {
        return view->model()->data(view->model()->index(row, SessionModel::Content)).toString();
    };
    // An escape has exactly two hex digits, so \x01 ends before the device number, whose own first
    // digits are 1 and 2.
    EXPECT_EQ(content(1), face("\\xFF\\r\\t\\x0112345678910"));
    EXPECT_EQ(content(2), face("\\xFFA温度"));
    view->table()->setCurrentRow(2);
    view->table()->copy();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(face("\\xFFA温度"))) << copied.toStdString();
    // E000 to F8FF is the private-use range of the Basic Multilingual Plane. The whole copied text
    // is scanned, not just the content column.
    for (const QChar c : copied)
        EXPECT_FALSE(c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF) << copied.toStdString();
}

// A character whose two bytes come in two reads shows whole on the row where
// it ends, after a mark; the row where it began shows a mark in the byte's
// place. A lead byte whose partner never comes stays on its own row as \xHH.
// What was sent never crosses rows: each write is a message of its own.
TEST_F(ViewTextTest, ACharacterSplitOverTwoReadsShowsWholeWhereItEndsAndBothRowsSaySo)
{
    SessionView *view = form->openSessionView();
    view->setRefreshInterval(10);
    const auto content = [&](int row) {
        return view->model()->data(view->model()->index(row, SessionModel::Content)).toString();
    };
    const auto copyRows = [&](int from, int to) {
        view->table()->setCurrentRow(from);
        view->table()->setCurrentRow(to, true);
        view->table()->copy();
        return QApplication::clipboard()->text();
    };
    struct Case
    {
        const char *name;
        QByteArray first;
        QByteArray second;
        const char *firstShown;
        const char *secondShown;
    };
    const Case cases[] = {
        // 温度: CE C2 B6 C8, split after the first byte of 度.
        {"split character", QByteArray("\xCE\xC2\xB6", 3), QByteArray("\xC8", 1), "温⇢", "⇠度"},
        {"split with more after", QByteArray("A\xB6", 2), QByteArray("\xC8" "B", 2), "A⇢", "⇠度B"},
        // The next byte cannot end a character: the lead byte stays where it came.
        {"lone lead byte", QByteArray("\xCE\xC2\xB6", 3), QByteArray("1", 1), "温\\xB6", "1"},
        // A2 AB is one code that shows nothing: each row escapes its own byte,
        // and AB is not read again as the start of AB 42.
        {"a pair that does not show", QByteArray("A\xA2", 2), QByteArray("\xAB" "B", 2),
         "A\\xA2", "\\xABB"},
    };
    int rows = view->model()->rowCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        center.send(link, c.first);
        // Shown before the second part is written: two reads.
        ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == rows + 1; }));
        center.send(link, c.second);
        ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == rows + 2; }));
        EXPECT_EQ(view->model()->data(view->model()->index(rows, SessionModel::Size)).toInt(),
                  c.first.size());
        EXPECT_EQ(content(rows), face(c.firstShown));
        EXPECT_EQ(content(rows + 1), face(c.secondShown));
        const QString copied = copyRows(rows, rows + 1);
        EXPECT_TRUE(copied.contains(face(c.firstShown))) << copied.toStdString();
        EXPECT_TRUE(copied.contains(face(c.secondShown))) << copied.toStdString();
        rows += 2;
    }

    // 温度 sent in two sends: two messages, each its own bytes.
    form->fschk->setChecked(true);
    for (const char *hex : {"CE C2 B6", "C8"}) {
        form->RichEdit2->setPlainText(QString::fromLatin1(hex));
        const qsizetype before = center.received(link).size();
        form->Button2->click();
        ASSERT_TRUE(waitUntil([&] { return center.received(link).size() > before; }));
    }
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == rows + 2; }));
    EXPECT_EQ(content(rows), face("温\\xB6"));
    EXPECT_EQ(content(rows + 1), face("\\xC8"));

    // In hex every row keeps its own bytes.
    view->formBox()->setCurrentIndex(1);
    EXPECT_EQ(content(rows), QStringLiteral("CE C2 B6"));
    EXPECT_EQ(content(rows + 1), QStringLiteral("C8"));
}

// A binary frame ending in a byte that could begin a character (a checksum,
// say) keeps it: the next write's row and the reply's row show their own bytes.
TEST_F(ViewTextTest, AWriteEndingInALeadByteKeepsItAndTheNextRowsShowTheirOwn)
{
    SessionView *view = form->openSessionView();
    view->setRefreshInterval(10);
    const auto content = [&](int row) {
        return view->model()->data(view->model()->index(row, SessionModel::Content)).toString();
    };
    int rows = view->model()->rowCount();
    form->fschk->setChecked(true);
    form->RichEdit2->setPlainText(QStringLiteral("7E 00 00 00 1A BC"));
    form->Button2->click();
    ASSERT_TRUE(waitUntil([&] { return center.received(link).size() == 15 + 6; }));
    center.send(link, QByteArray::fromHex("7E0101"));
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == rows + 2; }));
    form->SpeedButton1->click(); // " 应答更新成功 ": 7E 01 01
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == rows + 3; }));
    // The row is the write's; the center reads it a moment later.
    ASSERT_TRUE(waitUntil([&] { return center.received(link).size() >= 15 + 9; }));
    EXPECT_EQ(center.received(link).mid(15), QByteArray::fromHex("7E0000001ABC7E0101"));
    EXPECT_EQ(content(rows), face("~\\0\\0\\0\\x1A\\xBC"));
    EXPECT_EQ(content(rows + 1), face("~\\x01\\x01")); // received
    EXPECT_EQ(content(rows + 2), face("~\\x01\\x01")); // sent
}

// 41 A2 AB 42: A, a pair that shows nothing (A2AB, user-defined), B. Both
// bytes of the pair escaped, neither read twice, the B kept, both ways.
TEST_F(ViewTextTest, APairThatCannotShowEscapesBothItsBytesAndLosesNone)
{
    SessionView *view = form->openSessionView();
    view->setRefreshInterval(10);
    const auto content = [&](int row) {
        return view->model()->data(view->model()->index(row, SessionModel::Content)).toString();
    };
    int rows = view->model()->rowCount();
    center.send(link, QByteArray("A\xA2\xAB" "B", 4));
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == rows + 1; }));
    form->fschk->setChecked(true);
    for (const char *hex : {"41 A2 AB 42", "A6 D9 42"}) {
        form->RichEdit2->setPlainText(QString::fromLatin1(hex));
        form->Button2->click();
    }
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == rows + 3; }));
    EXPECT_EQ(content(rows), face("A\\xA2\\xABB"));
    EXPECT_EQ(content(rows + 1), face("A\\xA2\\xABB"));
    EXPECT_EQ(content(rows + 2), face("\\xA6\\xD9B"));
}

// A search that works comes first, so there are marks to lose when the bad pattern follows.
TEST_F(ViewTextTest, ABadPatternClearsTheMarksAndTheSearchBarKeepsItsShape)
{
    SessionView *view = form->openSessionView();
    view->setRefreshInterval(10);
    view->resize(600, 400);
    center.send(link, "find me");
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 3; }));
    view->showSearchBar();
    const auto marks = [&] {
        return view->model()
            ->data(view->model()->index(2, SessionModel::Content), SessionModel::HighlightRole)
            .value<QList<QPoint>>();
    };
    view->searchText()->setText(QStringLiteral("find"));
    // The spy is connected before the search starts, so a finish that comes quickly is still
    // counted.
    QSignalSpy done(view->search(), &SessionSearch::finished);
    view->startSearch();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    ASSERT_FALSE(marks().isEmpty());
    // Taken while the status is still short, as the measure for the long message below.
    const QRect field = view->searchText()->geometry();

    view->searchKind()->setCurrentIndex(1);
    // G is no hex digit, so this pattern cannot be read as bytes. The checks after the start do
    // not wait: the old marks must be gone when startSearch returns.
    view->searchText()->setText(QStringLiteral("7G"));
    view->startSearch();
    EXPECT_TRUE(marks().isEmpty());
    EXPECT_EQ(view->currentMatch(), -1);
    EXPECT_FALSE(view->searchStatus()->text().isEmpty());
    // A long message takes its own row: the field keeps its place and size.
    view->searchStatus()->setText(QString(80, QChar(u'字')));
    // Layout changes are carried out through posted events, so they must run before the geometry
    // is compared.
    QApplication::processEvents();
    EXPECT_EQ(view->searchText()->geometry(), field);
    // Both positions are mapped to the view, since y values can be compared only in one coordinate
    // system.
    EXPECT_GT(view->searchStatus()->mapTo(view, QPoint()).y(), view->searchText()->mapTo(view, QPoint()).y());
    // The hint fits its field.
    const QFontMetrics m = view->searchText()->fontMetrics();
    EXPECT_LT(m.horizontalAdvance(view->searchText()->placeholderText()), view->searchText()->width());
}

TEST_F(ViewTextTest, TheFootBarsCountsStartAgainFromZero)
{
    SessionFigures &figures = form->sessionFigures();
    figures.update();
    ASSERT_EQ(figures.counted().links, 1);
    ASSERT_EQ(figures.counted().sentChunks, 1); // the login
    QAction *reset = form->FootBar1->resetAction();
    ASSERT_TRUE(form->FootBar1->figuresLabel()->actions().contains(reset));
    reset->trigger();
    const RecordSnapshot zero = figures.counted();
    EXPECT_EQ(zero.links + zero.drops + zero.sentChunks + zero.sentBytes + zero.receivedChunks +
                  zero.receivedBytes,
              0);
    center.send(link, "ab");
    ASSERT_TRUE(waitUntil([&] {
        figures.update();
        return figures.counted().receivedBytes == 2;
    }));
    EXPECT_EQ(figures.counted().receivedChunks, 1);
    EXPECT_EQ(figures.counted().links, 0);
    // What the bar shows is counted from the reset too: the login and its link are gone.
    const QString shown = form->FootBar1->figuresLabel()->toolTip();
    EXPECT_TRUE(shown.contains(face("接收 2 B（1 包）  发送 0 B（0 包）  连接 0 次"))) << shown.toStdString();
}

} // namespace
