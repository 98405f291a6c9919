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
    // The counts are brought up to date by update(), so it runs before they are read.
    figures.update();
    ASSERT_EQ(figures.counted().links, 1);
    ASSERT_EQ(figures.counted().sentChunks, 1); // the login
    QAction *reset = form->FootBar1->resetAction();
    ASSERT_TRUE(form->FootBar1->figuresLabel()->actions().contains(reset));
    reset->trigger();
    // Read without another update(): the reset has to show at once. Adding the six counts checks
    // them in one comparison.
    const RecordSnapshot zero = figures.counted();
    EXPECT_EQ(zero.links + zero.drops + zero.sentChunks + zero.sentBytes + zero.receivedChunks +
                  zero.receivedBytes,
              0);
    center.send(link, "ab");
    ASSERT_TRUE(waitUntil([&] {
        // Updating inside the wait lets each poll see bytes that have arrived since the last one.
        figures.update();
        return figures.counted().receivedBytes == 2;
    }));
    EXPECT_EQ(figures.counted().receivedChunks, 1);
    // The link is still open and has just carried data, but it was made before the reset, so it is
    // not counted again.
    EXPECT_EQ(figures.counted().links, 0);
    EXPECT_TRUE(form->FootBar1->figuresLabel()->toolTip().contains(face("接收 2"))) << form->FootBar1->figuresLabel()->toolTip().toStdString();
}

} // namespace
