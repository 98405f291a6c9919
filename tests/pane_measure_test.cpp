// The receive pane measures its lines as a text layout draws them: every
// line fits the width, and no line is wrapped while the next word would
// still have fitted. Measured against QTextLayout with the pane's font.

#include "support/Wait.h"

#include "../src/widgets/ReceivePane.h"

#include <QRandomGenerator>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

class PaneMeasureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // as in the window
        pane.resize(562, 165);
        pane.show();
    }

    QTextLayout *layOut(QTextLayout &layout, const QString &text, qreal width) const
    {
        QFont font = pane.font();
        font.setStyleStrategy(QFont::PreferNoShaping);
        layout.setText(text);
        layout.setFont(font);
        QTextOption option;
        option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                     : QTextOption::NoWrap);
        option.setTabStopDistance(80); // as the pane draws them
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width > 0 ? width : 1e6);
        }
        layout.endLayout();
        return &layout;
    }

    // The width of a line's ink laid out alone: blanks at its end hang past
    // the edge in a text box too.
    qreal drawnWidth(QString text) const
    {
        while (!text.isEmpty() &&
               (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t')))
            text.chop(1);
        QTextLayout layout;
        return layOut(layout, text, 0)->lineAt(0).naturalTextWidth();
    }

    qreal room() const { return pane.viewport()->width() - 8; } // inside the text's margins

    // The first line drawn wider than the text area, or -1.
    int firstLineTooWide() const
    {
        for (int i = 0; i < pane.lineCount(); ++i)
            if (drawnWidth(pane.lineAt(i)) > room())
                return i;
        return -1;
    }

    ReceivePane pane;
};

// A character beyond the basic plane whose halves lie on both sides of an
// edge of the text's 4096-character blocks is as wide as anywhere else.
TEST_F(PaneMeasureTest, ACharacterWhoseHalvesLieInTwoBlocksIsMeasuredWhole)
{
    const QString wide = QString::fromUcs4(U"\U0001F600");
    ASSERT_GT(drawnWidth(wide), 2.0) << "the font draws the character with no width";
    // A first line of 4000 characters, then pairs from the odd offset 4001:
    // one of them at 4095 and 4096.
    QString text = QString(4000, QLatin1Char('x')) + QLatin1Char('\n');
    for (int i = 0; i < 400; ++i)
        text += wide;
    ASSERT_TRUE(text.at(4095).isHighSurrogate());
    pane.appendText(text);
    ASSERT_EQ(pane.text(), text);
    for (const int width : {562, 431, 562}) { // and again after new widths, wrapped in slices
        pane.resize(width, 165);
        ASSERT_TRUE(waitUntil([&] { return !pane.wrapPending(); }));
        const int tooWide = firstLineTooWide();
        EXPECT_EQ(tooWide, -1) << "at " << width << " px, line " << tooWide << " is drawn "
                               << (tooWide >= 0 ? drawnWidth(pane.lineAt(tooWide)) : 0)
                               << " px wide in " << room();
    }
}

// A pair of surrogates split between two slices of the wrapping after a
// resize is one character, as anywhere else: the lines start where they
// start when the text is wrapped in one go. Among characters without width,
// whose count cuts a line, its low half is not one more of them.
TEST_F(PaneMeasureTest, APairSplitBetweenTwoSlicesIsOneCharacter)
{
    // Lines of 128 zero width spaces; the one where the first slice ends
    // holds 127 of them and the pair. Long after it, so that the lines in
    // view, wrapped first, are far from there.
    const QString thin(1, QChar(0x200B));
    const QString text =
        thin.repeated(32767) + QString::fromUcs4(U"\U0001F600") + thin.repeated(40000);
    ASSERT_TRUE(text.at(32768).isLowSurrogate()); // where the first slice ends
    pane.appendText(text);
    const auto startsOf = [](const ReceivePane &p) {
        QList<int> starts;
        for (int i = 0; i < p.lineCount(); ++i)
            starts << p.lineStart(i);
        return starts;
    };
    for (const int width : {431, 562}) { // each wrapped again in slices
        SCOPED_TRACE(testing::Message() << width << " px");
        pane.resize(width, 165);
        ASSERT_TRUE(waitUntil([&] { return !pane.wrapPending(); }));
        ReceivePane whole;
        whole.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        whole.resize(width, 165);
        whole.show();
        whole.appendText(text);
        ASSERT_TRUE(waitUntil([&] { return !whole.wrapPending(); }));
        const QList<int> starts = startsOf(pane);
        const QList<int> expected = startsOf(whole);
        const auto differ =
            std::mismatch(starts.begin(), starts.end(), expected.begin(), expected.end());
        EXPECT_TRUE(differ.first == starts.end() && differ.second == expected.end())
            << "line " << differ.first - starts.begin() << " starts at "
            << (differ.first != starts.end() ? *differ.first : -1) << ", wrapped in one go at "
            << (differ.second != expected.end() ? *differ.second : -1);
    }
}

// Tabs go to the next stop however close it is, and blanks past the edge
// hang there, as a layout puts them: the pane's lines start where a wrapping
// QTextLayout (at the pane's width, less its 2 px of safety) starts them.
// Words of random lengths between tabs and blanks bring tabs close to a stop
// and to the edge often.
TEST_F(PaneMeasureTest, TabsAndBlanksWrapWhereALayoutWrapsThem)
{
    // Texts that bring, among others, a tab within stop / 128 of a stop (25)
    // and an f's ink to the edge (15); SEED=n tries another.
    QList<int> seeds = {25, 15};
    if (qEnvironmentVariableIsSet("SEED"))
        seeds = {qEnvironmentVariableIntValue("SEED")};
    for (const int seed : seeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        QRandomGenerator random(seed);
        QString text;
        while (text.size() < 20000) {
            const int length = 1 + random.bounded(14);
            for (int i = 0; i < length; ++i)
                text += QChar(u'a' + random.bounded(26));
            text += random.bounded(3) == 0 ? QLatin1Char(' ') : QLatin1Char('\t');
            if (random.bounded(40) == 0)
                text += QLatin1Char('\n');
        }
        pane.clear();
        pane.appendText(text);
        ASSERT_TRUE(waitUntil([&] { return !pane.wrapPending(); }));
        QList<int> expected;
        qsizetype paragraph = 0;
        for (const QString &p : text.split(QLatin1Char('\n'))) {
            QTextLayout layout;
            layOut(layout, p, room() - 2);
            for (int i = 0; i < layout.lineCount(); ++i)
                expected << static_cast<int>(paragraph + layout.lineAt(i).textStart());
            paragraph += p.size() + 1;
        }
        QList<int> starts;
        for (int i = 0; i < pane.lineCount(); ++i)
            starts << pane.lineStart(i);
        int differ = 0;
        while (differ < std::min(starts.size(), expected.size()) &&
               starts[differ] == expected[differ])
            ++differ;
        EXPECT_EQ(differ, std::max(starts.size(), expected.size()))
            << "line " << differ << " starts at " << starts.value(differ) << " in the pane, at "
            << expected.value(differ) << " in a layout: \""
            << pane.lineAt(std::max(differ - 1, 0)).toStdString() << "\" before it";
        EXPECT_EQ(firstLineTooWide(), -1);
    }
}

} // namespace
