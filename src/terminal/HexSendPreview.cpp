/*
 * Keeps a one-line summary of the bytes a send pane would transmit, and marks the text that would
 * not go as typed. An edit arrives in two steps that must keep their order: contentsChange lets
 * noteChange tell bytes_ which range was replaced, then textChanged has update read the new
 * figures from it. Toggling the hex box runs update alone, as the text is the same. Listeners hear
 * of a new summary only when its wording differs.
 */
#include "HexSendPreview.h"

#include "../widgets/CuttingTextEdit.h"
#include "../wire/Hex.h"

#include <QCheckBox>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr int kShownBytes = 64; // the bar shows the start; the count tells the rest

// For example, a head of 64 bytes out of 200 gets the trailing ellipsis, while a head that is the
// whole 64 does not.
QString hexOf(const QByteArray &head, qint64 total)
{
    QString shown = QString::fromLatin1(BytesToHex(head)).trimmed();
    if (total > head.size())
        shown += QStringLiteral(" …");
    return shown;
}

} // namespace

HexSendPreview::HexSendPreview(CuttingTextEdit *pane, QCheckBox *hex, QObject *parent)
    : QObject(parent), pane_(pane), hex_(hex),
      bytes_([pane](int from, int to) { return pane->textBetween(pane->positionOf(from), pane->positionOf(to)); })
{
    setObjectName(QStringLiteral("HexSendPreview"));
    // After the pane's own bookkeeping of offsets, which was connected first.
    connect(pane_->document(), &QTextDocument::contentsChange, this, &HexSendPreview::noteChange);
    connect(pane_, &QPlainTextEdit::textChanged, this, &HexSendPreview::update);
    connect(hex_, &QCheckBox::toggled, this, &HexSendPreview::update);
    // characterCount includes the final paragraph separator, so one less is the last cursor
    // position; an empty document gives 0. Text already in the pane sent no signal here and is
    // counted now.
    const int length = pane_->offsetOf(pane_->document()->characterCount() - 1);
    if (length > 0) {
        bytes_.replace(0, 0, length);
        update();
    }
}

// Without cuts, replacing "cd" in "abcdef" by "xyz" gives from 2, newTo 5 and lengths 6 and 7, so
// oldTo is 5 - (7 - 6) = 4: old 2 to 4 became new 2 to 5. The removed count is not needed for
// this.
void HexSendPreview::noteChange(int position, int, int added)
{
    // The document's positions count the cuts; the send's text does not.
    // What follows the change is as it was, so its old end is its new end
    // less the growth.
    const int last = pane_->document()->characterCount() - 1;
    const int oldLength = bytes_.length();
    const int newLength = pane_->offsetOf(last);
    const int from = pane_->offsetOf(std::clamp(position, 0, last));
    const int newTo = pane_->offsetOf(std::clamp(position + std::max(added, 0), 0, last));
    const int oldTo = newTo - (newLength - oldLength);
    // A derived end that does not fit the old text means the range cannot be relied on, so the
    // whole text is replaced.
    if (oldTo < from || oldTo > oldLength)
        bytes_.replace(0, oldLength, newLength);
    else
        bytes_.replace(from, oldTo, newTo);
    // A mark the change reached may have moved or grown with it.
    if (!shown_.empty() && from <= shown_.back().to)
        shownStale_ = true;
}

void HexSendPreview::update()
{
    const bool hex = hex_->isChecked();
    const std::vector<SendPaneBytes::Span> spans = bytes_.marks(hex);
    // Equal spans alone are not enough: putting one bad character in place of another keeps the
    // offsets, yet the old mark's cursor may have collapsed with the removed text.
    if (shownStale_ || hex != shownHex_ || spans != shown_)
        mark(spans, hex);
    QString text;
    if (hex) {
        problems_ = bytes_.badPairs();
        const qint64 total = bytes_.hexBytes();
        // An empty pane leaves the summary empty; a pane with text but no sendable byte says so
        // instead.
        if (bytes_.length() > 0) {
            text = total == 0 ? QStringLiteral("16进制发送：没有可发送的字节")
                              : QStringLiteral("16进制发送 %1 字节：%2")
                                    .arg(total)
                                    .arg(hexOf(bytes_.head(true, kShownBytes), total));
            if (problems_ > SendPaneBytes::kMarked)
                text += QStringLiteral("（%1 对不是16进制，按 00 发送；标出前 %2 对）")
                            .arg(problems_)
                            .arg(SendPaneBytes::kMarked);
            else if (problems_ > 0)
                text += QStringLiteral("（%1 对不是16进制，按 00 发送）").arg(problems_);
        }
    } else {
        // Said only when something will not go as typed.
        problems_ = bytes_.unencodable();
        if (problems_ > 0) {
            const qint64 total = bytes_.textBytes();
            text = QStringLiteral("%1 个字符 GBK 里没有").arg(problems_);
            if (problems_ > SendPaneBytes::kMarked)
                text += QStringLiteral("（标出前 %1 个）").arg(SendPaneBytes::kMarked);
            text += QStringLiteral("，发送 %1 字节：%2")
                        .arg(total)
                        .arg(hexOf(bytes_.head(false, kShownBytes), total));
        }
    }
    if (text == text_)
        return;
    // Stored before the signal, so an update run from a listener with the same result stops at the
    // comparison above.
    text_ = text;
    emit changed(text_);
}

// Extra selections belong to the view and leave the document unchanged, so marking does not set
// off contentsChange again. Each call replaces the whole list, so empty spans clear the marks.
void HexSendPreview::mark(const std::vector<SendPaneBytes::Span> &spans, bool hex)
{
    QTextCharFormat bad;
    bad.setBackground(QColor(255, 205, 205));
    bad.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    bad.setUnderlineColor(Qt::red);
    QList<QTextEdit::ExtraSelection> marks;
    marks.reserve(static_cast<qsizetype>(spans.size()));
    for (const SendPaneBytes::Span &span : spans) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(pane_->document());
        // Spans are in offsets of the sent text and cursors need document positions, so both ends
        // are converted; the first call sets the anchor, the second selects up to the end.
        mark.cursor.setPosition(pane_->positionOf(span.from));
        mark.cursor.setPosition(pane_->positionOf(span.to), QTextCursor::KeepAnchor);
        mark.format = bad;
        mark.format.setToolTip(hex ? QStringLiteral("不是16进制数字，这一对按 00 发送")
                               : span.dropped ? QStringLiteral("GBK 里没有这个字符，不发送")
                                              : QStringLiteral("GBK 里没有这个字符，按 3F（?）发送"));
        marks << mark;
    }
    pane_->setExtraSelections(marks);
    shown_ = spans;
    shownHex_ = hex;
    shownStale_ = false;
}
