// What a screen reader is told while the receive pane holds its display
// limit: each trim as a deletion small enough to pass the accessibility bus
// at once, and, in order, every character appended, told inserted and then,
// once trimmed, told removed.

#include "../src/platform/TcpClient.h"
#include "../src/terminal/ReceiveHistory.h"
#include "../src/widgets/PaneLines.h"
#include "../src/widgets/ReceivePane.h"

#include <QAccessible>
#include <gtest/gtest.h>

namespace {

// Records the text of every insertion and removal it tells, checking that
// each goes where the text as told so far says.
class ToldPane : public ReceivePane
{
public:
    QString inserted;
    QString removed;
    qint64 largestRemoval = 0;

protected:
    bool accessibilityListens() const override { return true; }
    void tellAccessibility(QAccessibleEvent *event) override
    {
        if (event->type() == QAccessible::TextInserted) {
            const auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
            EXPECT_EQ(e->changePosition(), inserted.size() - removed.size()) << "not at the end";
            inserted += e->textInserted();
        } else if (event->type() == QAccessible::TextRemoved) {
            const auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
            EXPECT_EQ(e->changePosition(), 0) << "not at the front";
            removed += e->textRemoved();
            largestRemoval = std::max<qint64>(largestRemoval, e->textRemoved().size());
        }
    }
};

// Hex of 32768 received bytes, as a tick at the poll's ceiling shows them.
QString hexChunk(int seed)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(3 * 32768);
    for (int i = 0; i < 32768; ++i) {
        const int b = (i * 7 + seed * 13) & 0xFF;
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 15]);
        out += QLatin1Char(' ');
    }
    return out;
}

TEST(TrimTellingTest, EachTrimAtTheLimitIsToldAsADeletionAScreenReaderCanTake)
{
    constexpr qint64 kChunk = 32768;
    std::vector<QString> chunks;
    for (int i = 0; i < 16; ++i)
        chunks.push_back(hexChunk(i));
    for (const qint64 limit : {qint64(512) << 10, qint64(1) << 20}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        ToldPane pane;
        pane.resize(562, 165);
        pane.show();
        TcpClient client; // never connects: the history only listens to it
        ReceiveHistory history(&pane, &client);
        history.setDisplayLimit(limit);
        QString appended;
        int i = 0;
        for (qint64 total = 0; total < limit + 6 * DisplayLimit::kLargestStep; total += kChunk) {
            const QString &chunk = chunks[i++ % chunks.size()];
            pane.appendText(chunk);
            history.chunksShown(kChunk);
            appended += chunk;
        }
        ASSERT_GT(history.hiddenBytes(), 0);
        // A step and a tick's chunk over the limit, as hex, to the next line's start.
        EXPECT_LE(pane.largestRemoval, 3 * (DisplayLimit::kLargestStep + kChunk) + PaneLines::kLineChars);
        EXPECT_TRUE(pane.inserted == appended) << "what was told inserted is not what came";
        EXPECT_TRUE(pane.removed + pane.text() == appended) << "what was told removed and what is held "
                                                               "are not what came";
    }
}

} // namespace
