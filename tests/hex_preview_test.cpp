// "16进制发送" as the operator types: the pairs that are not hex are marked
// in the send pane and the foot bar shows the bytes that will go; the send
// then writes exactly those bytes. Through the real window and a center.

#include "support/FormFixture.h"

#include "../src/sessionview/FootBar.h"

#include <QCheckBox>
#include <QTest>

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

} // namespace
