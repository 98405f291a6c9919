/*
 * Has a test center send bytes to a form and checks what the receive pane then reads, as text, as
 * hex, and across clears, drops and reconnects. The bytes are taken on ticks of Timer1 and reach
 * the pane afterwards, so tests wait with shows or waitUntil before they compare, and use settle
 * where nothing more may come. Connections are numbered from 0, which makes the first reconnect
 * link 1. Two parameterized suites run one test body over a table of cases.
 */
#include "support/FormFixture.h"

#include "../src/terminal/ReceiveHistory.h"

namespace {

class ReceiveTest : public LoggedInFixture
{
};

TEST_F(ReceiveTest, TextThenHexAsTheBoxSays)
{
    center.send(0, "AB");
    ASSERT_TRUE(shows(QStringLiteral("AB")));
    center.send(0, QByteArray("\x01\x02"));
    ASSERT_TRUE(shows(QStringLiteral("AB\x01\x02")));

    // Empties the pane, so the checks below see the hex alone: A is 0x41 and B is 0x42, each
    // written with a space after it.
    form->Button4->click();
    form->xschk->setChecked(true);
    center.send(0, "AB");
    ASSERT_TRUE(shows(QStringLiteral("41 42 ")));
    center.send(0, QByteArray("\x01\x02"));
    ASSERT_TRUE(shows(QStringLiteral("41 42 01 02 ")));
}

TEST_F(ReceiveTest, TickingHexBetweenChunksChangesOnlyTheLaterOne)
{
    center.send(0, "AB");
    ASSERT_TRUE(shows(QStringLiteral("AB")));
    form->xschk->setChecked(true);
    center.send(0, "AB");
    ASSERT_TRUE(shows(QStringLiteral("AB41 42 ")));
    form->xschk->setChecked(false);
    center.send(0, "C");
    ASSERT_TRUE(shows(QStringLiteral("AB41 42 C")));
}

TEST_F(ReceiveTest, NulIsShownAndWhatFollowsIsKept)
{
    // The length is given because QByteArray would otherwise stop at the NUL and hold only the A.
    center.send(0, QByteArray("A\0B", 3));
    EXPECT_TRUE(shows(QString("A") + QChar(0x2400) + "B"));
}

TEST_F(ReceiveTest, ChineseSplitAcrossTwoChunksIsOneCharacter)
{
    center.send(0, QByteArray("A\xD6"));
    ASSERT_TRUE(shows(QStringLiteral("A")));
    settle(50); // a few more ticks: the lone lead byte is held, not shown broken
    EXPECT_EQ(shown(), QStringLiteral("A"));
    // In GBK 0xD6 0xD0 is 中. The literal is in two parts because a B straight after xD0 would be
    // read as one more hex digit.
    center.send(0, QByteArray("\xD0"
                              "B"));
    EXPECT_TRUE(shows(QStringLiteral("A中B")));
}

TEST_F(ReceiveTest, HeldByteIsShownAsHexWhenHexIsTicked)
{
    center.send(0, QByteArray("A\xD6"));
    ASSERT_TRUE(shows(QStringLiteral("A")));
    form->xschk->setChecked(true);
    // There is no wait here: the held byte must be in the pane by the time setChecked returns.
    EXPECT_EQ(shown(), QStringLiteral("AD6 "));
    center.send(0, QByteArray("\xD0"));
    EXPECT_TRUE(shows(QStringLiteral("AD6 D0 ")));
}

// The first byte of 中 is shown as hex, then hex is unticked before its
// second byte comes: that byte, alone, is the replacement mark, and the text
// after it is read from the next byte on.
TEST_F(ReceiveTest, TextAfterHexStartsAtTheNextCharacter)
{
    struct Case
    {
        const char *name;
        bool leadArrivesAsHex; // else it arrives as text, held, and is shown as hex on ticking
        const char *hexShown;
    };
    const Case cases[] = {
        {"lead byte held, then hex ticked", false, "AD6 "},
        {"lead byte received as hex", true, "41 D6 "},
    };
    // D0 alone gives U+FFFD. Taken as a lead byte it would pair with CE, and the pairs after it
    // would be cut one byte off: C4 CA, then FD BE.
    const QString rest = QChar(0xFFFD) + QStringLiteral("文数据B");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->Button4->click();
        form->xschk->setChecked(c.leadArrivesAsHex);
        center.send(link, QByteArray("A\xD6"));
        ASSERT_TRUE(shows(c.leadArrivesAsHex ? QStringLiteral("41 D6 ") : QStringLiteral("A")));
        // Shows D6 as hex where it was held as text. In the other case the box is already ticked
        // and this changes nothing.
        form->xschk->setChecked(true);
        ASSERT_EQ(shown(), QString::fromLatin1(c.hexShown));
        form->xschk->setChecked(false);
        center.send(link, QByteArray("\xD0\xCE\xC4\xCA\xFD\xBE\xDD"
                                     "B")); // the rest of 中, then 文数据B
        EXPECT_TRUE(shows(QString::fromLatin1(c.hexShown) + rest)) << shown().toStdString();
    }
}

TEST_F(ReceiveTest, ClearingLeavesAHeldByteToItsPartner)
{
    center.send(0, QByteArray("A\xD6"));
    ASSERT_TRUE(shows(QStringLiteral("A")));
    form->Button4->click();
    EXPECT_TRUE(shown().isEmpty());
    // Clearing empties the pane but not the decoder, so D0 still completes 中. A decoder that
    // forgot D6 would begin with D0 and pair it with CE.
    center.send(0, QByteArray("\xD0\xCE\xC4\xD7\xD6"
                              "B")); // the rest of 中, then 文字B
    EXPECT_TRUE(shows(QStringLiteral("中文字B")));
}

TEST_F(ReceiveTest, BurstIsShownInOrderAtMost32768BytesATick)
{
    QByteArray burst;
    // Each letter is one byte and one character, so the length of the shown text counts bytes.
    // Three times 32768 bytes need at least three ticks.
    for (int i = 0; i < 3 * 32768; ++i)
        burst.append(static_cast<char>('a' + i % 26));
    std::vector<qsizetype> lengths;
    QObject::connect(form->Timer1, &QTimer::timeout, form.get(), [&] {
        // Runs after the poll's own handler: what this tick added.
        const qsizetype length = shown().size();
        // Ticks that changed nothing are left out, so the difference between two neighbours is
        // what was newly shown between them.
        if (lengths.empty() || lengths.back() != length)
            lengths.push_back(length);
    });
    center.send(0, burst);
    ASSERT_TRUE(shows(QString::fromLatin1(burst), 10000));
    ASSERT_GE(lengths.size(), 3u);
    qsizetype previous = 0;
    for (const qsizetype length : lengths) {
        EXPECT_LE(length - previous, 32768);
        previous = length;
    }
}

TEST_F(ReceiveTest, DataSentJustBeforeACloseIsShown)
{
    center.send(0, "last words");
    center.close(0);
    ASSERT_TRUE(waitUntil([&] { return !form->IdTCPClient1->isConnected(); }));
    // Compared without waiting: once the client reads as disconnected, the bytes that came before
    // the close must already be in the pane.
    EXPECT_EQ(shown(), QStringLiteral("last words"));
    EXPECT_EQ(status(), face("未连接中心"));
    EXPECT_EQ(groupColour(*form), silver());
    EXPECT_FALSE(form->Timer1->enabled());
}

TEST_F(ReceiveTest, HeldByteIsMarkedWhenTheLinkDrops)
{
    center.send(0, QByteArray("A\xD6"));
    ASSERT_TRUE(shows(QStringLiteral("A")));
    center.close(0);
    ASSERT_TRUE(waitUntil([&] { return !form->IdTCPClient1->isConnected(); }));
    // The second byte can no longer come, so the drop turns the held D6 into U+FFFD; it is neither
    // lost nor kept for the next link.
    EXPECT_EQ(shown(), QString("A") + QChar(0xFFFD));
}

struct DropCase
{
    const char *name;
    bool reset;
    bool autoReconnect;
};

class DropTest : public ReceiveTest, public ::testing::WithParamInterface<DropCase>
{
};

TEST_P(DropTest, OneDropIsAnsweredByAtMostOneLogin)
{
    const DropCase c = GetParam();
    form->dxchk->setChecked(c.autoReconnect);
    if (c.reset)
        center.reset(0);
    else
        center.close(0);
    if (c.autoReconnect) {
        ASSERT_TRUE(waitUntil([&] { return center.received(1) == login("12345678910"); }));
        // The login has arrived by now. The extra wait gives a second one time to come, which
        // would raise the count above 2: link 0 and one reconnect.
        settle(300);
        EXPECT_EQ(center.connections(), 2);
        EXPECT_TRUE(center.isOpen(1));
        EXPECT_EQ(status(), face("已连接中心"));
        EXPECT_EQ(groupColour(*form), skyBlue());
        EXPECT_TRUE(form->Timer1->enabled());
        EXPECT_TRUE(form->IdTCPClient1->isConnected());
        EXPECT_FALSE(form->Timer2->enabled());
        // The new link works.
        center.send(1, "again");
        EXPECT_TRUE(shows(QStringLiteral("again")));
    } else {
        ASSERT_TRUE(waitUntil([&] { return !form->IdTCPClient1->isConnected(); }));
        settle();
        EXPECT_EQ(center.connections(), 1);
        EXPECT_EQ(status(), face("未连接中心"));
        EXPECT_EQ(groupColour(*form), silver());
        EXPECT_FALSE(form->Timer1->enabled());
    }
}

INSTANTIATE_TEST_SUITE_P(, DropTest,
                         ::testing::Values(DropCase{"CloseNoReconnect", false, false},
                                           DropCase{"CloseReconnect", false, true},
                                           DropCase{"ResetNoReconnect", true, false},
                                           DropCase{"ResetReconnect", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The pane shows a tick's chunk once the event loop is back. A clear, a drop
// or a tick of "16进制显示" that comes in between sees the chunk already shown
// first: the pane keeps the order the bytes came in.
struct BetweenCase
{
    const char *name;
    QByteArray chunk;                         // taken by the tick
    // A function and not a button, because the table is built before there is a form to take a
    // button from.
    QAbstractButton *(*button)(TForm1 &form); // clicked right after that tick
    QByteArray next;                          // sent afterwards, if any
    const char *expected;                     // UTF-8
};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages instead of
// dumping the bytes of the struct.
void PrintTo(const BetweenCase &c, std::ostream *out)
{
    *out << c.name;
}

class BetweenTickAndDisplayTest : public ReceiveTest,
                                  public ::testing::WithParamInterface<BetweenCase>
{
};

TEST_P(BetweenTickAndDisplayTest, KeepsTheOrderReceived)
{
    const BetweenCase c = GetParam();
    // Adds to what had already come, so that the click waits for the tick that completes the
    // chunk, even if it arrives in pieces.
    const qint64 target = form->receiveHistory().record().receivedBytes() + c.chunk.size();
    bool clicked = false;
    QString shownAtClick;
    // Runs right after the poll's own handler, before the pane has shown what it took.
    QObject::connect(form->Timer1, &QTimer::timeout, form.get(), [&] {
        if (clicked || form->receiveHistory().record().receivedBytes() < target)
            return;
        clicked = true;
        shownAtClick = shown();
        c.button(*form)->click();
    });
    center.send(link, c.chunk);
    ASSERT_TRUE(waitUntil([&] { return clicked; }));
    // An empty pane proves that the click fell between tick and display; otherwise the case would
    // pass without having tried that order.
    EXPECT_EQ(shownAtClick.toStdString(), "") << "the click came after the pane showed the chunk";
    if (!c.next.isEmpty())
        center.send(link, c.next);
    const QString expected = QString::fromUtf8(c.expected);
    EXPECT_TRUE(shows(expected)) << shown().toStdString();
    settle(50); // nothing shown twice or late
    EXPECT_EQ(shown().toStdString(), expected.toStdString());
}

// In the held-byte case A goes in as text, the click adds the held D6 as hex, and D0 follows as
// hex: AD6 D0. In the drop case EF BF BD is U+FFFD in UTF-8, standing for the D6 that lost its
// partner.
INSTANTIATE_TEST_SUITE_P(
    , BetweenTickAndDisplayTest,
    ::testing::Values(
        BetweenCase{"Clear", "first", [](TForm1 &f) -> QAbstractButton * { return f.Button4; },
                    "second", "second"},
        BetweenCase{"HexTickedShowsTheHeldByteAfter", "A\xD6",
                    [](TForm1 &f) -> QAbstractButton * { return f.xschk; }, "\xD0", "AD6 D0 "},
        BetweenCase{"HexTickedLeavesTheChunkAsText", "AB",
                    [](TForm1 &f) -> QAbstractButton * { return f.xschk; }, "AB", "AB41 42 "},
        BetweenCase{"DropMarksTheHeldByteAfter",
                    "A\xD6",
                    [](TForm1 &f) -> QAbstractButton * { return f.Button3; },
                    {},
                    "A\xEF\xBF\xBD"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
