#include "CuttingTextEdit.h"

#include "CuttingTextAccessible.h"

#include <QAccessible>
#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

namespace {

constexpr QChar kParagraph = QChar::ParagraphSeparator; // marks a new paragraph while cutting
constexpr QChar kLineCut = QChar::LineSeparator;
constexpr float kUnmeasured = -1;
constexpr float kNeverCached = -2;
// Several wrapped lines share a paragraph: the document's cost per paragraph
// grows with their number, the layout's cost per paragraph with its length.
constexpr int kLinesPerParagraph = 8;
// Characters without width never fill a line, and the layout's cost of a
// line grows faster than its length when they run on: a line holds a bounded
// number of them; lines and paragraphs are also bounded by count, beyond any
// line a pane can show.
constexpr qreal kThin = 1;
constexpr int kThinChars = 128;
constexpr int kLineChars = 1024;
constexpr int kParagraphChars = 1024;
constexpr qreal kMinimumLine = 200; // narrower boxes simply wrap the pieces again
constexpr qreal kSafety = 2;        // keeps rounding in the layout from wrapping a piece
// The operator's text is cut only where its paragraph would get longer than
// this; shorter text is left to the box's own wrapping, which follows resizes.
constexpr int kPlainParagraph = 4096;
// Character format property of the paragraph mark of a cut. The mark's own
// format stays with the mark through every edit and its undo, whereas a
// paragraph's block format is carried over to another paragraph when two
// merge, and so would turn a real line break into a cut or back.
constexpr int kJoinsPrevious = QTextFormat::UserProperty;
constexpr int kUncounted = -1;

QTextCharFormat cutMark()
{
    QTextCharFormat format;
    format.setProperty(kJoinsPrevious, true);
    return format;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

} // namespace

CuttingTextEdit::CuttingTextEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layOutWithoutShaping();
    counts_.assign(document()->blockCount(), kUncounted);
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int added) { noteChange(position, added); });
    // Screen readers and automation get the text, not the cuts.
    static const bool accessible = [] {
        QAccessible::installFactory(&CuttingTextAccessible::create);
        return true;
    }();
    Q_UNUSED(accessible);
}

// A paragraph's character format is that of the mark before it.
bool CuttingTextEdit::joinsPrevious(const QTextBlock &block)
{
    return block.charFormat().hasProperty(kJoinsPrevious);
}

void CuttingTextEdit::prepareAdvances()
{
    if (!advances_.empty())
        return;
    advances_.assign(0x10000, kUnmeasured);
    // Never taken from the table: their width depends on where they stand or
    // on the character after them, or they are no character of a line.
    for (const char16_t c : {u'\t', u'\n', u'\r', u'\u2028', u'\u2029'})
        advances_[c] = kNeverCached;
    std::fill(advances_.begin() + 0xD800, advances_.begin() + 0xDC00, kNeverCached);
}

qreal CuttingTextEdit::advance(QChar c)
{
    prepareAdvances();
    float &w = advances_[c.unicode()];
    // Measured as a string so that control characters get the width the
    // layout gives them, not the bare glyph's.
    if (w >= 0)
        return w;
    const float measured =
        static_cast<float>(QFontMetricsF(document()->defaultFont()).horizontalAdvance(QString(c)));
    if (w == kUnmeasured)
        w = measured;
    return measured;
}

qreal CuttingTextEdit::lineLimit() const
{
    const qreal width = viewport()->width() - 2 * document()->documentMargin() - kSafety;
    return std::max(width, kMinimumLine);
}

// Tab stops count from where the line's text starts; the layout skips a stop
// that is closer than about a blank's width, and so does this, a little early.
qreal CuttingTextEdit::tabAdvance(qreal x)
{
    const qreal tab = tabStopDistance();
    qreal gap = (std::floor(x / tab) + 1) * tab - x;
    if (gap < advance(QLatin1Char(' ')) + 0.5)
        gap += tab;
    return gap;
}

qreal CuttingTextEdit::widthOf(const QString &line)
{
    qreal x = 0;
    for (const QChar c : line)
        x += c == QLatin1Char('\t') ? tabAdvance(x) : advance(c);
    return x;
}

int CuttingTextEdit::thinCharsOf(const QString &line)
{
    int thin = 0;
    for (const QChar c : line)
        thin += c != QLatin1Char('\t') && advance(c) < kThin;
    return thin;
}

CuttingTextEdit::LinePlace CuttingTextEdit::placeOf(const QTextCursor &cursor)
{
    const QString head = cursor.block().text().left(cursor.positionInBlock());
    const QString line = head.mid(head.lastIndexOf(kLineCut) + 1);
    LinePlace place;
    place.lines = static_cast<int>(head.count(kLineCut));
    place.x = widthOf(line);
    place.lineChars = static_cast<int>(line.size());
    place.thinChars = thinCharsOf(line);
    place.paragraphChars = static_cast<int>(head.size()) - place.lines;
    return place;
}

CuttingTextEdit::LinePlace CuttingTextEdit::insertText(QTextCursor &cursor, const QString &text,
                                                       LinePlace place, bool cut, bool *pendingCr)
{
    if (text.isEmpty())
        return place;
    const qreal limit = lineLimit();
    prepareAdvances();
    // The text with its cuts, written in place: this loop runs for every
    // received character, so it keeps clear of per-character calls.
    QString out(text.size() + text.size() / 16 + 16, Qt::Uninitialized);
    QChar *o = out.data();
    qsizetype len = 0;
    const auto room = [&](qsizetype more) {
        if (len + more > out.size()) {
            out.resize(std::max(out.size() * 2, len + more));
            o = out.data();
        }
    };
    std::vector<bool> soft; // one per paragraph mark in out, in order
    LinePlace p = place;
    qsizetype lineStart = -1; // where the current line starts in out; -1: before the cursor
    qsizetype lastBlank = -1; // the current line's last blank in out
    // The line's width and characters without width up to its last blank:
    // what follows the blank moves to the next line at a cut.
    qreal xAtBlank = 0;
    int thinAtBlank = 0;
    // A cut that falls before the cursor, this many characters back. Inserted
    // there rather than by moving them: text removed from the document is
    // kept until the whole document is copied to drop it.
    int cutBack = 0;
    bool cutBackIsParagraph = false;

    const qsizetype n = text.size();

    // Cuts the current line before the character about to be added.
    const auto cutLine = [&] {
        qsizetype at = len;
        int movedChars = 0; // what goes to the next line: holds neither blank nor cut
        qreal movedX = 0;
        int movedThin = 0;
        int back = 0;
        if (lastBlank >= 0) {
            at = lastBlank + 1;
            movedChars = static_cast<int>(len - at);
            movedX = p.x - xAtBlank;
            movedThin = p.thinChars - thinAtBlank;
        } else if (lineStart < 0) {
            // The line began before the cursor: its last blank may be there.
            const QString head = cursor.block().text().left(cursor.positionInBlock());
            const QString line = head.mid(head.lastIndexOf(kLineCut) + 1);
            qsizetype blank = line.size() - 1;
            while (blank >= 0 && !isBlank(line[blank]))
                --blank;
            if (blank >= 0) {
                back = static_cast<int>(line.size() - blank - 1);
                at = 0;
                const QString moved = line.right(back) + QString(o, len);
                movedChars = static_cast<int>(moved.size());
                movedX = widthOf(moved);
                movedThin = thinCharsOf(moved);
            }
        }
        const bool paragraph =
            p.lines + 1 >= kLinesPerParagraph || p.paragraphChars - movedChars >= kParagraphChars;
        if (back > 0) {
            cutBack = back;
            cutBackIsParagraph = paragraph;
        } else {
            room(1 + n); // keeps room for the rest of the text: the loop writes unchecked
            std::copy_backward(o + at, o + len, o + len + 1);
            o[at] = paragraph ? kParagraph : kLineCut;
            ++len;
            if (paragraph)
                soft.push_back(true);
        }
        if (paragraph) {
            p.lines = 0;
            p.paragraphChars = movedChars;
        } else {
            ++p.lines;
        }
        lineStart = back > 0 ? 0 : at + 1;
        lastBlank = -1;
        p.x = movedX;
        p.lineChars = movedChars;
        p.thinChars = movedThin;
    };

    const float *advances = advances_.data();
    const QChar *in = text.constData();
    room(n);
    for (qsizetype i = 0; i < n; ++i) {
        {
            // Most characters: measured before, no break, tab or surrogate,
            // and no cut due. Run through them on values of their own, which
            // the compiler can keep in registers.
            qreal x = p.x;
            int lineChars = p.lineChars;
            int thinChars = p.thinChars;
            int paragraphChars = p.paragraphChars;
            qsizetype at = len;
            qsizetype blank = lastBlank;
            qreal xBlank = xAtBlank;
            int thinBlank = thinAtBlank;
            QChar *const to = o;
            for (; i < n; ++i) {
                const char16_t u = in[i].unicode();
                const float known = advances[u];
                if (known < 0) // not measured yet, or never taken from the table
                    break;
                const qreal w = known;
                if (cut && ((x > 0 && x + w > limit) || lineChars >= kLineChars ||
                            thinChars >= kThinChars))
                    break;
                to[at++] = QChar(u);
                x += w;
                thinChars += w < kThin;
                ++lineChars;
                ++paragraphChars;
                if (u == u' ') {
                    blank = at - 1;
                    xBlank = x;
                    thinBlank = thinChars;
                }
            }
            p.x = x;
            p.lineChars = lineChars;
            p.thinChars = thinChars;
            p.paragraphChars = paragraphChars;
            len = at;
            lastBlank = blank;
            xAtBlank = xBlank;
            thinAtBlank = thinBlank;
            if (i >= n)
                break;
        }
        const QChar c = in[i];
        if (c.unicode() < 0x20 || c.unicode() >= 0x2028) {
            if (isLineBreak(c)) {
                const bool secondHalfOfCrLf =
                    c == QLatin1Char('\n') && (i > 0 ? in[i - 1] == QLatin1Char('\r') : *pendingCr);
                if (!secondHalfOfCrLf) {
                    room(1);
                    o[len++] = kParagraph;
                    soft.push_back(false);
                    p = LinePlace();
                    lineStart = len;
                    lastBlank = -1;
                }
                continue;
            }
        }
        const bool pair = c.isHighSurrogate() && i + 1 < n && in[i + 1].isLowSurrogate();
        const auto widthHere = [&] {
            if (c == QLatin1Char('\t'))
                return tabAdvance(p.x);
            if (pair)
                return QFontMetricsF(document()->defaultFont()).horizontalAdvance(text.mid(i, 2));
            const float known = advances[c.unicode()];
            return known >= 0 ? qreal(known) : advance(c);
        };
        qreal w = widthHere();
        while (cut && ((p.x > 0 && p.x + w > limit) || p.lineChars >= kLineChars ||
                       p.thinChars >= kThinChars)) {
            cutLine();
            w = widthHere();
        }
        room(2);
        o[len++] = c;
        const int chars = pair ? 2 : 1;
        if (pair)
            o[len++] = in[++i];
        p.x += w;
        p.thinChars += w < kThin;
        p.lineChars += chars;
        p.paragraphChars += chars;
        if (isBlank(c)) {
            lastBlank = len - 1;
            xAtBlank = p.x;
            thinAtBlank = p.thinChars;
        }
    }
    out.truncate(len);
    *pendingCr = text.back() == QLatin1Char('\r');

    // Every insertion names its formats: text typed next to a cut mark must
    // not take the mark's property with it.
    const QTextCharFormat plain;
    const QTextCharFormat mark = cutMark();
    cursor.beginEditBlock();
    if (cutBack > 0) {
        const int end = cursor.position();
        cursor.setPosition(end - cutBack);
        if (cutBackIsParagraph)
            cursor.insertBlock(QTextBlockFormat(), mark);
        else
            cursor.insertText(QString(kLineCut), plain);
        cursor.setPosition(end + 1);
    }
    qsizetype from = 0;
    for (const bool isSoft : soft) {
        const qsizetype to = out.indexOf(kParagraph, from);
        if (to > from)
            cursor.insertText(out.mid(from, to - from), plain);
        cursor.insertBlock(QTextBlockFormat(), isSoft ? mark : plain);
        from = to + 1;
    }
    if (from < out.size())
        cursor.insertText(out.mid(from), plain);
    cursor.endEditBlock();
    return p;
}

QString CuttingTextEdit::textBetween(int start, int end) const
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
        if (next.isValid() && block.position() + block.length() - 1 < end && !joinsPrevious(next))
            result += QLatin1Char('\n');
        block = next;
    }
    return result;
}

QString CuttingTextEdit::text() const
{
    return textBetween(0, document()->characterCount() - 1);
}

int CuttingTextEdit::offsetOf(int position) const
{
    const QTextBlock block = document()->findBlock(std::max(position, 0));
    if (!block.isValid()) {
        countUpTo(document()->blockCount());
        return sums_[sumsValid_];
    }
    const int number = block.blockNumber();
    countUpTo(number);
    const QString text = block.text();
    const int inBlock = std::max(position, 0) - block.position();
    return sums_[number] + inBlock -
           static_cast<int>(QStringView(text).left(inBlock).count(kLineCut));
}

int CuttingTextEdit::positionOf(int offset) const
{
    const int blocks = document()->blockCount();
    countUpTo(blocks);
    if (offset >= sums_[blocks])
        return document()->characterCount() - 1;
    // The paragraph whose characters hold the offset: the last one starting at or before it.
    const auto after = std::upper_bound(sums_.begin(), sums_.begin() + blocks + 1, offset);
    const int number = std::max(0, static_cast<int>(after - sums_.begin()) - 1);
    const QTextBlock block = document()->findBlockByNumber(number);
    const QString text = block.text();
    int left = offset - sums_[number];
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != kLineCut && left-- == 0)
            return block.position() + static_cast<int>(i);
    }
    // Its line break.
    return block.position() + static_cast<int>(text.size());
}

int CuttingTextEdit::countOf(const QTextBlock &block)
{
    const QString text = block.text();
    const QTextBlock next = block.next();
    return static_cast<int>(text.size() - text.count(kLineCut)) +
           (next.isValid() && !joinsPrevious(next) ? 1 : 0);
}

// The paragraphs a change touched, and the one before them (whose line break
// depends on the first), are counted again; the others keep their counts,
// shifted by the paragraphs that came or went.
void CuttingTextEdit::noteChange(int position, int added)
{
    const QTextDocument *doc = document();
    const int blocks = doc->blockCount();
    const int last = doc->characterCount() - 1;
    const int changed = doc->findBlock(std::clamp(position, 0, last)).blockNumber();
    const int lastNew =
        doc->findBlock(std::clamp(position + std::max(added, 0), 0, last)).blockNumber();
    const int first = std::max(0, changed - 1);
    const int lastOld = lastNew - (blocks - static_cast<int>(counts_.size()));
    if (changed < 0 || lastNew < changed || lastOld < first - 1 ||
        lastOld >= static_cast<int>(counts_.size())) {
        counts_.assign(blocks, kUncounted);
        sumsValid_ = 0;
        return;
    }
    counts_.erase(counts_.begin() + first, counts_.begin() + lastOld + 1);
    counts_.insert(counts_.begin() + first, lastNew - first + 1, kUncounted);
    sumsValid_ = std::min(sumsValid_, first);
    // Counted now, while the text is at hand: the first question after a
    // flood then finds every count there.
    QTextBlock block = doc->findBlockByNumber(first);
    for (int i = first; i <= lastNew && block.isValid(); ++i, block = block.next())
        counts_[i] = countOf(block);
}

// Makes the offsets where the first paragraphs start right, up to that of paragraph upTo.
void CuttingTextEdit::countUpTo(int upTo) const
{
    const int blocks = document()->blockCount();
    if (static_cast<int>(counts_.size()) != blocks) {
        counts_.assign(blocks, kUncounted);
        sumsValid_ = 0;
    }
    sums_.resize(counts_.size() + 1);
    sums_[0] = 0;
    upTo = std::min(upTo, blocks);
    if (sumsValid_ >= upTo)
        return;
    QTextBlock block = document()->findBlockByNumber(sumsValid_);
    for (int i = sumsValid_; i < upTo; ++i, block = block.next()) {
        if (counts_[i] < 0)
            counts_[i] = countOf(block);
        sums_[i + 1] = sums_[i] + counts_[i];
    }
    sumsValid_ = upTo;
}

void CuttingTextEdit::replaceText(int startOffset, int endOffset, const QString &text)
{
    QTextCursor cursor(document());
    cursor.setPosition(positionOf(startOffset));
    cursor.setPosition(positionOf(endOffset), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    insertOperatorText(text);
    ensureCursorVisible();
}

// Typed or pasted text: line breaks are real ones whatever paragraph they
// land in, and a long paste is cut like received text.
void CuttingTextEdit::insertOperatorText(const QString &text)
{
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const bool cut = cursor.block().length() + text.size() > kPlainParagraph;
    bool pendingCr = false;
    insertText(cursor, text, placeOf(cursor), cut, &pendingCr);
    cursor.endEditBlock();
    // The box's own cursor has moved along with the text. Setting it again
    // lays the text out, which a drop must not have while its edit is open.
    if (textCursor() != cursor)
        setTextCursor(cursor);
}

void CuttingTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertOperatorText(source->text());
}

QMimeData *CuttingTextEdit::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

// A cut right before the position: a cut character or a joining paragraph's start.
bool CuttingTextEdit::cutBefore(int position) const
{
    if (position <= 0)
        return false;
    if (document()->characterAt(position - 1) == kLineCut)
        return true;
    const QTextBlock block = document()->findBlock(position);
    return block.position() == position && joinsPrevious(block);
}

bool CuttingTextEdit::cutAfter(int position) const
{
    if (document()->characterAt(position) == kLineCut)
        return true;
    const QTextBlock block = document()->findBlock(position);
    return block.position() + block.length() - 1 == position && block.next().isValid() &&
           joinsPrevious(block.next());
}

void CuttingTextEdit::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (!isReadOnly() && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
        (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
        // Enter breaks the line for real, in a cut paragraph too; Shift+Enter
        // would type the character used for the cuts.
        insertOperatorText(QStringLiteral("\n"));
        ensureCursorVisible();
        return;
    }
    if (!isReadOnly() && (key == Qt::Key_Backspace || key == Qt::Key_Delete) &&
        mods == Qt::NoModifier && !textCursor().hasSelection()) {
        // The cuts are invisible: a deletion takes the character beyond them.
        QTextCursor cursor = textCursor();
        if (key == Qt::Key_Backspace) {
            while (cutBefore(cursor.position()))
                cursor.setPosition(cursor.position() - 1);
        } else {
            while (cutAfter(cursor.position()))
                cursor.setPosition(cursor.position() + 1);
        }
        setTextCursor(cursor);
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CuttingTextEdit::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        advances_.clear();
        layOutWithoutShaping();
    }
}

// Data and hex need no ligatures or kerning, and a line laid out without
// shaping costs a fraction: the pane lays out the recent lines on every
// append. Widths measured per character then add up to the line's exactly.
void CuttingTextEdit::layOutWithoutShaping()
{
    QFont plain = document()->defaultFont();
    plain.setStyleStrategy(QFont::PreferNoShaping);
    document()->setDefaultFont(plain);
}
