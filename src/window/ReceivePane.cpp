#include "ReceivePane.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace {

constexpr QChar kParagraph = QChar::ParagraphSeparator;
constexpr QChar kLineCut = QChar::LineSeparator;
// Several wrapped lines share a paragraph: the document's cost per paragraph
// grows with their number, the layout's cost per paragraph with its length.
constexpr int kLinesPerParagraph = 8;
constexpr qreal kMinimumLine = 200; // narrower panes simply wrap the pieces again
constexpr qreal kSafety = 2;        // keeps rounding in the layout from wrapping a piece
constexpr int kRecutChars = 64 * 1024;

} // namespace

ReceivePane::ReceivePane(QWidget *parent) : QPlainTextEdit(parent), advances_(0x10000, -1.0f)
{
    // Hours of traffic must not pile up in an undo history.
    document()->setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Any change but an append (typing, clearing, re-cutting) leaves the last
    // line to be measured again before the next append.
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int, int) {
        if (!appending_) {
            tailKnown_ = false;
            endsInCr_ = false;
        }
    });
}

qreal ReceivePane::advance(QChar c)
{
    float &w = advances_[c.unicode()];
    // Measured as a string so that control characters get the width the
    // layout gives them, not the bare glyph's.
    if (w < 0)
        w = static_cast<float>(QFontMetricsF(font()).horizontalAdvance(QString(c)));
    return w;
}

qreal ReceivePane::lineLimit() const
{
    const qreal width = viewport()->width() - 2 * document()->documentMargin() - kSafety;
    return std::max(width, kMinimumLine);
}

// Tab stops count from where the line's text starts; the layout skips a stop
// that is closer than about a blank's width, and so does this, a little early.
qreal ReceivePane::tabAdvance(qreal x)
{
    const qreal tab = tabStopDistance();
    qreal gap = (std::floor(x / tab) + 1) * tab - x;
    if (gap < advance(QLatin1Char(' ')) + 0.5)
        gap += tab;
    return gap;
}

qreal ReceivePane::widthOf(const QString &line)
{
    qreal x = 0;
    for (const QChar c : line)
        x += c == QLatin1Char('\t') ? tabAdvance(x) : advance(c);
    return x;
}

void ReceivePane::appendText(const QString &text)
{
    if (text.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    const bool followEnd = bar->value() >= bar->maximum();
    const qreal limit = lineLimit();
    cutWidth_ = viewport()->width();
    if (!tailKnown_) {
        const QString tail = document()->lastBlock().text();
        tailLines_ = static_cast<int>(tail.count(kLineCut));
        tailWidth_ = widthOf(tail.mid(tail.lastIndexOf(kLineCut) + 1));
        tailKnown_ = true;
    }

    QString out;
    out.reserve(text.size() + text.size() / 32 + 8);
    std::vector<bool> soft; // one per paragraph this append starts
    qreal x = tailWidth_;
    int lines = tailLines_;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            const bool secondHalfOfCrLf =
                c == QLatin1Char('\n') && (i > 0 ? text[i - 1] == QLatin1Char('\r') : endsInCr_);
            if (!secondHalfOfCrLf) {
                out += kParagraph;
                soft.push_back(false);
                x = 0;
                lines = 0;
            }
            continue;
        }
        const bool pair = c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate();
        qreal w;
        if (c == QLatin1Char('\t'))
            w = tabAdvance(x);
        else if (pair)
            w = QFontMetricsF(font()).horizontalAdvance(text.mid(i, 2));
        else
            w = advance(c);
        if (x > 0 && x + w > limit) {
            if (lines + 1 < kLinesPerParagraph) {
                out += kLineCut;
                ++lines;
            } else {
                out += kParagraph;
                soft.push_back(true);
                lines = 0;
            }
            x = 0;
            if (c == QLatin1Char('\t'))
                w = tabAdvance(0);
        }
        out += c;
        if (pair)
            out += text[++i];
        x += w;
    }
    endsInCr_ = text.back() == QLatin1Char('\r');

    appending_ = true;
    const int firstNew = document()->blockCount();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    cursor.insertText(out);
    cursor.endEditBlock();
    QTextBlock block = document()->findBlockByNumber(firstNew);
    for (const bool isSoft : soft) {
        block.setUserState(isSoft ? kJoinsPrevious : -1);
        block = block.next();
    }
    appending_ = false;
    tailWidth_ = x;
    tailLines_ = lines;

    if (followEnd)
        bar->setValue(bar->maximum());
}

QString ReceivePane::textBetween(int start, int end) const
{
    QString result;
    QTextBlock block = document()->findBlock(start);
    while (block.isValid() && block.position() <= end) {
        const int from = std::max(start, block.position()) - block.position();
        const int to = std::min(end, block.position() + block.length() - 1) - block.position();
        if (to > from) {
            QString part = block.text().mid(from, to - from);
            result += part.remove(kLineCut);
        }
        const QTextBlock next = block.next();
        // The separator after this block lies at position()+length()-1.
        if (next.isValid() && block.position() + block.length() - 1 < end &&
            next.userState() != kJoinsPrevious)
            result += QLatin1Char('\n');
        block = next;
    }
    return result;
}

QString ReceivePane::text() const
{
    return textBetween(0, document()->characterCount() - 1);
}

void ReceivePane::keyPressEvent(QKeyEvent *event)
{
    // Shift+Enter would type the character the pane uses for its own cuts.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ShiftModifier) && !isReadOnly()) {
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

QMimeData *ReceivePane::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void ReceivePane::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        std::fill(advances_.begin(), advances_.end(), -1.0f);
        tailKnown_ = false;
    }
    QPlainTextEdit::changeEvent(event);
}

// The text area changes width with the pane and when a scroll bar comes or goes.
bool ReceivePane::viewportEvent(QEvent *event)
{
    const bool handled = QPlainTextEdit::viewportEvent(event);
    if (event->type() == QEvent::Resize && viewport()->width() != cutWidth_ &&
        !document()->isEmpty())
        QTimer::singleShot(0, this, &ReceivePane::recutTail);
    return handled;
}

// After a change of width the recent text is cut again for the new width;
// older text keeps its cuts and is simply wrapped by the pane.
void ReceivePane::recutTail()
{
    if (viewport()->width() == cutWidth_)
        return;
    QTextBlock first = document()->lastBlock();
    int chars = first.length();
    while (first.previous().isValid() && chars < kRecutChars) {
        first = first.previous();
        chars += first.length();
    }
    // Start after a real line break, or at the top, so the first piece begins a line.
    while (first.isValid() && first.previous().isValid() && first.userState() == kJoinsPrevious)
        first = first.next();
    if (!first.isValid())
        return;
    const int start = first.position();
    const int end = document()->characterCount() - 1;
    const QString tail = textBetween(start, end);
    QScrollBar *bar = verticalScrollBar();
    const bool followEnd = bar->value() >= bar->maximum();

    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    appendText(tail);
    if (followEnd)
        bar->setValue(bar->maximum());
}
