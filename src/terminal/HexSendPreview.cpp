/*
 * Works out, on each change of the pane's text or of the hex box, what the text comes to as hex
 * bytes. One pass pairs up the digits and remembers where each came from, to mark the bad pairs; a
 * separate conversion through HexToBytes gives the bytes shown. The first pass must skip, pad and
 * pair just as HexToBytes does, or the marks and the bytes would disagree.
 */
#include "HexSendPreview.h"

#include "../platform/CodePage936.h"
#include "../wire/Hex.h"

#include <QCheckBox>
#include "../widgets/CuttingTextEdit.h"

#include <QTextCursor>
#include <QTextBlock>
#include <vector>

namespace {

constexpr int kShownBytes = 64; // the bar shows the start; the count tells the rest

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

HexSendPreview::HexSendPreview(CuttingTextEdit *pane, QCheckBox *hex, QObject *parent)
    : QObject(parent), pane_(pane), hex_(hex)
{
    connect(pane_, &QPlainTextEdit::textChanged, this, &HexSendPreview::update);
    connect(hex_, &QCheckBox::toggled, this, &HexSendPreview::update);
}

void HexSendPreview::update()
{
    QList<QTextEdit::ExtraSelection> marks;
    QString text;
    badPairs_ = 0;
    if (hex_->isChecked()) {
        // The pane's text as the send reads it (line breaks as CR LF), each
        // byte with the character it came from, blanks left out.
        const QString pane = pane_->text();
        // Both lists grow together, one entry per byte. For "1 2汉" the digits are '1', '2' and the
        // two bytes of 汉, and from holds 0, 2, 3, 3.
        QByteArray digits;
        std::vector<int> from; // the character of each byte in digits
        for (int i = 0; i < pane.size(); ++i) {
            const QChar c = pane[i];
            if (c == QLatin1Char(' '))
                continue;
            // A surrogate pair is converted as one character, since half of it means nothing to
            // the code page.
            int width = 1;
            if (c.isHighSurrogate() && i + 1 < pane.size())
                width = 2;
            // A line break yields two bytes that are not hex digits, so after an even number of
            // digits it makes one bad pair by itself.
            const QByteArray bytes = c == QLatin1Char('\n')
                                         ? QByteArray("\r\n")
                                         : CodePage936::fromText(pane.mid(i, width));
            for (char b : bytes) {
                digits.append(b);
                from.push_back(i);
            }
            i += width - 1;
        }
        // A last digit without a partner is paired with 0, so "ABC" is read as AB C0. An odd count
        // is never empty, which makes back() valid.
        if (digits.size() % 2 != 0) {
            digits.append('0');
            from.push_back(from.back());
        }
        QTextCharFormat bad;
        bad.setBackground(QColor(255, 205, 205));
        bad.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        bad.setUnderlineColor(Qt::red);
        bad.setToolTip(QStringLiteral("不是16进制数字，这一对按 00 发送"));
        for (qsizetype p = 0; p + 1 < digits.size(); p += 2) {
            if (isHexDigit(digits[p]) && isHexDigit(digits[p + 1]))
                continue;
            ++badPairs_;
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(pane_->document());
            // Indexes into text() serve as document positions, so text() must keep one character
            // per position. In "A G" the pair comes from 0 and 2, and the mark runs from 0 to 3,
            // blank included.
            mark.cursor.setPosition(from[size_t(p)]);
            mark.cursor.setPosition(from[size_t(p + 1)] + 1, QTextCursor::KeepAnchor);
            mark.format = bad;
            marks << mark;
        }
        const QByteArray bytes = HexToBytes(CodePage936::fromText(
            QString(pane).replace(QLatin1Char('\n'), QLatin1String("\r\n"))));
        if (!pane.isEmpty()) {
            QString shown = QString::fromLatin1(BytesToHex(bytes.left(kShownBytes))).trimmed();
            if (bytes.size() > kShownBytes)
                shown += QStringLiteral(" …");
            text = bytes.isEmpty() ? QStringLiteral("16进制发送：没有可发送的字节")
                                   : QStringLiteral("16进制发送 %1 字节：%2").arg(bytes.size()).arg(shown);
            if (badPairs_ > 0)
                text += QStringLiteral("（%1 对不是16进制，按 00 发送）").arg(badPairs_);
        }
    }
    // Extra selections leave the document's text alone, so textChanged does not fire and call
    // update() again. With the box unticked the list is empty, which clears old marks.
    pane_->setExtraSelections(marks);
    if (text == text_)
        return;
    text_ = text;
    emit changed(text_);
}
