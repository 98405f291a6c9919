// "16进制发送" as the operator types: the pairs that are not hex are marked
// in the send pane and the foot bar shows the bytes that will go; the send
// then writes exactly those bytes. Unticked, the characters code page 936
// cannot hold are marked and told the same way. Through the real window and
// a center; a keystroke costs what it changed, not what the pane holds.

#include "support/FormFixture.h"

#include "../src/platform/CodePage936.h"
#include "../src/sessionview/FootBar.h"
#include "../src/terminal/HexSendPreview.h"
#include "../src/wire/Hex.h"

#include <QCheckBox>
#include <QTest>
#include <random>

namespace {

class HexPreviewTest : public LoggedInFixture
{
protected:
    QStringList marked() const
    {
        QStringList out;
        for (const QTextEdit::ExtraSelection &s : form->RichEdit2->extraSelections())
            out << s.cursor.selectedText();
        return out;
    }
};

TEST_F(HexPreviewTest, PairsThatAreNotHexAreMarkedAndTheBytesShownBeforeTheClick)
{
    struct Case
    {
        const char *pane;
        bool hex;
        QStringList marks;
        const char *preview; // the foot bar's words
        QByteArray wire;
    };
    const std::vector<Case> cases = {
        {"7E 0G 1", true, {QStringLiteral("0G")},
         "16进制发送 3 字节：7E 00 10（1 对不是16进制，按 00 发送）", QByteArray::fromHex("7E0010")},
        {"7e 01 01", true, {}, "16进制发送 3 字节：7E 01 01", QByteArray::fromHex("7E0101")},
        {"01 02\n03", true, {QString(QChar::ParagraphSeparator)},
         "16进制发送 4 字节：01 02 00 03（1 对不是16进制，按 00 发送）", QByteArray::fromHex("01020003")},
        {"温度", true, {face("温"), face("度")},
         "16进制发送 2 字节：00 00（2 对不是16进制，按 00 发送）", QByteArray::fromHex("0000")},
        {"   ", true, {}, "16进制发送：没有可发送的字节", {}},
        {"7E 0G", false, {}, "", "7E 0G"},
        // Korean and an emoji are not in code page 936: each goes as '?'; € is 80.
        {"A한€😀B", false, {face("한"), face("😀")},
         "2 个字符 GBK 里没有，发送 5 字节：41 3F 80 3F 42",
         QByteArray::fromHex("413F803F42")},
        {"温度\n", false, {}, "", QByteArray::fromHex("CEC2B6C80D0A")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pane);
        form->fschk->setChecked(c.hex);
        form->RichEdit2->clear();
        // Typed, as the operator does (Chinese comes whole, as from an input method).
        const QString typed = face(c.pane);
        if (QByteArray(c.pane).toStdString() == typed.toLatin1().toStdString())
            QTest::keyClicks(form->RichEdit2, QString(typed).replace(QLatin1Char('\n'), QChar(u'\r')));
        else
            form->RichEdit2->insertPlainText(typed);
        ASSERT_EQ(form->RichEdit2->toPlainText(), face(c.pane));
        EXPECT_EQ(marked(), c.marks);
        EXPECT_EQ(form->FootBar1->sendPreview(), face(c.preview));
        EXPECT_EQ(form->FootBar1->sendPreviewLabel()->isVisibleTo(form.get()), *c.preview != 0);
        const qsizetype before = center.received(link).size();
        form->Button2->click();
        if (c.wire.isEmpty()) {
            settle();
            EXPECT_EQ(center.received(link).size(), before);
        } else {
            EXPECT_TRUE(waitUntil([&] { return center.received(link).mid(before) == c.wire; }))
                << center.received(link).mid(before).toHex().toStdString();
        }
    }
}

// What the send makes of the pane's text (one conversion of all of it, as
// the send does), and its problems found the plain way, character by
// character: pairs that are not hex (from the first digit's character to the
// second's), or characters that code page 936 cannot hold. As offsets of the
// pane's text.
struct Expected
{
    QByteArray bytes;
    qint64 problems = 0;
    std::vector<std::pair<int, int>> marks; // all of them
};

Expected expected(const QString &text, bool hex)
{
    Expected e;
    const QByteArray sent = CodePage936::fromText(QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n")));
    e.bytes = hex ? HexToBytes(sent) : sent;
    struct Digit
    {
        bool hex;
        int from;
        int to;
    };
    std::vector<Digit> digits;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype w = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const QString c = text.mid(i, w);
        const int from = static_cast<int>(i);
        const int to = static_cast<int>(i + w);
        i += w;
        if (c == QLatin1String("\n")) {
            digits.push_back({false, from, to});
            digits.push_back({false, from, to});
            continue;
        }
        if (c[0].unicode() < 0x80) {
            const char b = c[0].toLatin1();
            if (b != ' ')
                digits.push_back({QByteArray("0123456789ABCDEFabcdef").contains(b), from, to});
            continue;
        }
        if (!hex && !CodePage936::fromTextExactly(c)) {
            ++e.problems;
            e.marks.push_back({from, to});
        }
        for (const char b : CodePage936::fromText(c))
            digits.push_back({QByteArray("0123456789ABCDEFabcdef").contains(b), from, to});
    }
    if (!hex)
        return e;
    for (size_t p = 0; p < digits.size(); p += 2) {
        const bool padded = p + 1 == digits.size();
        if (digits[p].hex && (padded || digits[p + 1].hex))
            continue;
        ++e.problems;
        e.marks.push_back({digits[p].from, padded ? digits[p].to : digits[p + 1].to});
    }
    return e;
}

// The foot bar's words for it.
QString expectedLine(const Expected &e, bool hex, bool empty)
{
    const QString marked = e.problems > SendPaneBytes::kMarked ? QStringLiteral("；标出前 256 对") : QString();
    QString shown = QString::fromLatin1(BytesToHex(e.bytes.left(64))).trimmed();
    if (e.bytes.size() > 64)
        shown += QStringLiteral(" …");
    if (hex) {
        if (empty)
            return {};
        if (e.bytes.isEmpty())
            return QStringLiteral("16进制发送：没有可发送的字节");
        QString line = QStringLiteral("16进制发送 %1 字节：%2").arg(e.bytes.size()).arg(shown);
        if (e.problems > 0)
            line += QStringLiteral("（%1 对不是16进制，按 00 发送%2）").arg(e.problems).arg(marked);
        return line;
    }
    if (e.problems == 0)
        return {};
    return QStringLiteral("%1 个字符 GBK 里没有%2，发送 %3 字节：%4")
        .arg(e.problems)
        .arg(e.problems > SendPaneBytes::kMarked ? QStringLiteral("（标出前 256 个）") : QString())
        .arg(e.bytes.size())
        .arg(shown);
}

class SendPreviewTest : public FormFixture
{
protected:
    HexSendPreview *preview() const { return form->findChild<HexSendPreview *>(); }

    // The marks the pane shows, as offsets of its text.
    std::vector<std::pair<int, int>> marks() const
    {
        std::vector<std::pair<int, int>> out;
        for (const QTextEdit::ExtraSelection &s : form->RichEdit2->extraSelections())
            out.emplace_back(form->RichEdit2->offsetOf(s.cursor.selectionStart()),
                             form->RichEdit2->offsetOf(s.cursor.selectionEnd()));
        return out;
    }

    // The preview agrees with the plain way over the pane's whole text.
    void expectAgrees(const char *where)
    {
        SCOPED_TRACE(where);
        const bool hex = form->fschk->isChecked();
        const QString text = form->RichEdit2->text();
        const Expected e = expected(text, hex);
        EXPECT_EQ(preview()->problems(), e.problems);
        std::vector<std::pair<int, int>> first = e.marks;
        first.resize(std::min<size_t>(first.size(), SendPaneBytes::kMarked));
        EXPECT_EQ(marks(), first);
        EXPECT_EQ(form->FootBar1->sendPreview(), expectedLine(e, hex, text.isEmpty()));
    }

    void typeAtEnd(const QString &keys)
    {
        QTextCursor end = form->RichEdit2->textCursor();
        end.movePosition(QTextCursor::End);
        form->RichEdit2->setTextCursor(end);
        QTest::keyClicks(form->RichEdit2, keys);
    }
};

// A keystroke in a pane of 1,000,000 characters, ticked and not: the preview
// converts the pieces the keystroke changed, not the pane, and still tells
// all of its problems.
TEST_F(SendPreviewTest, AKeystrokeInALargePaneTouchesWhatItChanged)
{
    struct Pane
    {
        const char *name;
        QString line;
        size_t marks; // shown, of the many there are
    };
    const std::vector<Pane> panes = {
        // A bad pair, a Korean character and a line break in every line.
        {"lines", face("7E 0G 1A 2B 3C 4D 5E 6F 70 81 한\n"), size_t(SendPaneBytes::kMarked)},
        // Pairs on one line, which the pane cuts into paragraphs of its own.
        {"one line", QStringLiteral("7E 01 1A 2B 3C 4D 5E 6F 70 81 92 "), 0},
    };
    for (const Pane &p : panes) {
        SCOPED_TRACE(p.name);
        QString big;
        while (big.size() < 1000000)
            big += p.line;
        big.truncate(1000000);
        form->RichEdit2->clear();
        const qint64 beforePaste = preview()->touched();
        form->RichEdit2->replaceText(0, 0, big);
        ASSERT_EQ(form->RichEdit2->text().size(), 1000000);
        // The paste is converted once, and read again where the marks shown lie.
        const int shownEnd = marks().empty() ? 0 : marks().back().second;
        EXPECT_LE(preview()->touched() - beforePaste, 1000000 + shownEnd + 2 * SendPaneBytes::kPiece)
            << "the paste converted " << preview()->touched() - beforePaste << " characters";
        for (const bool hex : {true, false}) {
            SCOPED_TRACE(hex ? "16进制发送" : "text");
            form->fschk->setChecked(hex);
            expectAgrees("filled");
            qint64 before = preview()->touched();
            typeAtEnd(QStringLiteral("5"));
            EXPECT_LE(preview()->touched() - before, 2 * SendPaneBytes::kPiece)
                << "a keystroke at the end converted " << preview()->touched() - before << " characters";
            expectAgrees("typed at the end");
            EXPECT_EQ(marks().size(), p.marks);
            // At the front, ticked, a digit changes every pair after it: what
            // is read again is the part that holds the marks shown (whole
            // pieces), and a few pieces: the one typed in, read for its sums
            // and its marks, and the one holding the first bytes. Unticked,
            // the marks after it are those of before, moved.
            QTextCursor front = form->RichEdit2->textCursor();
            front.setPosition(0);
            form->RichEdit2->setTextCursor(front);
            before = preview()->touched();
            QTest::keyClicks(form->RichEdit2, QStringLiteral("9"));
            const int lastMark = marks().empty() ? 0 : marks().back().second;
            EXPECT_LE(preview()->touched() - before, (hex ? lastMark : 0) + 4 * SendPaneBytes::kPiece)
                << "a keystroke at the front converted " << preview()->touched() - before << " characters";
            expectAgrees("typed at the front");
            // A blank leaves the pairs after it as they were.
            before = preview()->touched();
            QTest::keyClicks(form->RichEdit2, QStringLiteral(" "));
            EXPECT_LE(preview()->touched() - before, 4 * SendPaneBytes::kPiece)
                << "a blank at the front converted " << preview()->touched() - before << " characters";
            expectAgrees("a blank at the front");
            QTest::keyClick(form->RichEdit2, Qt::Key_Delete);
            QTest::keyClick(form->RichEdit2, Qt::Key_Backspace);
            expectAgrees("deleted");
        }
    }
}

// Seeded random edits (typed, pasted, deleted, undone; the box ticked and
// unticked) against the plain way over the whole text.
TEST_F(SendPreviewTest, RandomEditsAgreeWithThePlainWay)
{
    const QStringList alphabet = {
        QStringLiteral("0"), QStringLiteral("7"), QStringLiteral("e"), QStringLiteral("F"),
        QStringLiteral("G"), QStringLiteral("z"), QStringLiteral(" "), QStringLiteral("  "),
        QStringLiteral("\n"), QStringLiteral("?"), face("温"), face("度"), face("한"),
        face("€"), face("😀"), face("\u200B"), face("·"), face("\uE766"), QStringLiteral("\t")};
    std::mt19937 random;
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto someText = [&](int most) {
        QString t;
        const int n = 1 + pick(most);
        // Runs of one kind, as typed or pasted: long runs of digits, of Chinese.
        while (t.size() < n) {
            const QString &c = alphabet[pick(static_cast<int>(alphabet.size()))];
            const int run = pick(4) == 0 ? 1 + pick(40) : 1;
            for (int i = 0; i < run; ++i)
                t += c;
        }
        return t;
    };
    // Offsets that do not split a surrogate pair.
    const auto whole = [&](int offset) {
        const QString text = form->RichEdit2->text();
        if (offset > 0 && offset < text.size() && text[offset].isLowSurrogate())
            --offset;
        return offset;
    };
    for (int step = 0; step < 3 * 400; ++step) {
        if (step % 400 == 0) { // a seed of its own for each 400 steps, from an empty pane
            random.seed(static_cast<unsigned>(1 + step / 400));
            form->RichEdit2->clear();
        }
        SCOPED_TRACE(step);
        const int length = static_cast<int>(form->RichEdit2->text().size());
        switch (pick(10)) {
        case 0:
            form->fschk->setChecked(!form->fschk->isChecked());
            break;
        case 1:
        case 2: { // a paste somewhere, now and then a long one
            const int at = whole(pick(length + 1));
            form->RichEdit2->replaceText(at, at, someText(pick(5) == 0 ? 1500 : 60));
            break;
        }
        case 3: { // a stretch replaced or deleted
            const int from = whole(pick(length + 1));
            const int to = whole(std::min(length, from + pick(pick(4) == 0 ? 1200 : 30)));
            form->RichEdit2->replaceText(from, std::max(from, to), pick(2) ? someText(20) : QString());
            break;
        }
        case 4:
            form->RichEdit2->undo();
            break;
        case 5: { // keys at the caret
            QTextCursor c = form->RichEdit2->textCursor();
            c.setPosition(form->RichEdit2->positionOf(whole(pick(length + 1))));
            form->RichEdit2->setTextCursor(c);
            QTest::keyClick(form->RichEdit2, pick(2) ? Qt::Key_Backspace : Qt::Key_Delete);
            break;
        }
        case 6:
            if (pick(8) == 0)
                form->RichEdit2->clear();
            break;
        case 7:
            if (pick(6) == 0) { // a line long enough for the pane to cut it
                QString line;
                while (line.size() < 5000)
                    line += QLatin1Char("0123456789ABCDEF G"[pick(18)]);
                const int at = whole(pick(length + 1));
                form->RichEdit2->replaceText(at, at, line);
                break;
            }
            [[fallthrough]];
        default:
            typeAtEnd(QString(QLatin1Char("0123456789abcdefG \r"[pick(19)])));
            break;
        }
        expectAgrees(form->fschk->isChecked() ? "hex" : "text");
        if (::testing::Test::HasFailure())
            break;
    }
}

} // namespace
