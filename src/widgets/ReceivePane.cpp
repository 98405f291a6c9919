/*
 * Changes the pane's text and brings what depends on it back in step: the line table, the top
 * line, the scroll bar, the caret and assistive technology. Arriving text comes in through
 * appendText() and leaves through trimFront(), while the operator's changes pass through
 * insertOperatorText() to edit(). Each change goes to text_ first and then to lines_, which works
 * from the text as it now stands. Where the view must hold still, the top line is remembered by
 * its absolute offset, since its number may change.
 */
#include "ReceivePane.h"
#include "ReceivePaneParts.h"

#include "ReceivePaneAccessible.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QScrollBar>

using namespace receivepane;

// lines_ keeps references to text_ and widths_, so both must stay declared before it.
ReceivePane::ReceivePane(QWidget *parent)
    : QAbstractScrollArea(parent), widths_(font()), lines_(text_, widths_)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    wrapWidthChanged();
    // Screen readers and automation read the text from the store.
    static const bool accessible = [] {
        // The static's initialiser runs once in the process, so the factory goes in with the first
        // pane and not again with each one.
        QAccessible::installFactory(&ReceivePaneAccessible::create);
        return true;
    }();
    Q_UNUSED(accessible);
}

ReceivePane::~ReceivePane() = default;

bool ReceivePane::accessibilityListens() const
{
    return QAccessible::isActive();
}

void ReceivePane::tellAccessibility(QAccessibleEvent *event)
{
    QAccessible::updateAccessibility(event);
}

// ---- the text --------------------------------------------------------------

void ReceivePane::appendText(const QString &text)
{
    if (text.isEmpty())
        return;
    const QString shown = breaksAsLf(text, endsInCr_);
    // Set before the early return below: after a CR, an append of just LF shows nothing but must
    // still clear the flag, or the next LF would be lost as well.
    endsInCr_ = text.back() == QLatin1Char('\r');
    if (shown.isEmpty())
        return;
    // The old end: where the new text starts, and what tells below whether the caret or the anchor
    // stood at the end.
    const qint64 at = text_.size();
    text_.append(shown);
    lines_.appended();
    updateScrollBar();
    if (following_)
        scrollToLine(lines_.count());
    else
        fitView();
    viewport()->update();
    if (accessibilityListens()) {
        QAccessibleTextInsertEvent inserted(this, static_cast<int>(at), shown);
        tellAccessibility(&inserted);
    }
    // A caret (and a selection's end) at the end stays at the end, as in a
    // text box where text goes in before it.
    if (cursor_ == at || anchor_ == at) {
        const qint64 oldCursor = cursor_;
        const qint64 oldAnchor = anchor_;
        if (cursor_ == at)
            cursor_ = text_.size();
        if (anchor_ == at)
            anchor_ = text_.size();
        caretChanged(oldCursor, oldAnchor);
    }
}

void ReceivePane::endStream()
{
    endsInCr_ = false;
}

int ReceivePane::trimFront(int chars)
{
    if (chars <= 0 || text_.isEmpty())
        return 0;
    // Whole paragraphs when one ends soon after chars; otherwise (a long
    // text without line breaks, such as hex) whole lines: the first line
    // starting at or after chars. Never the last line.
    const qint64 wanted = std::min<qint64>(chars, text_.size());
    // The search starts one before wanted so that a break ending exactly there counts: for 10
    // characters, a LF at offset 9 lets exactly 10 go.
    const qint64 lf = text_.indexOf(QLatin1Char('\n'), wanted - 1, wanted - 1 + kParagraphSearch);
    qint64 line = lineOfOffset(lf >= 0 ? lf + 1 : wanted);
    // Without a break, the line holding wanted may start before it, which would remove too few.
    // With lines at 0, 100, 200 and 300, asking for 150 finds the line at 100 and steps on to 200.
    if (lf < 0 && lines_.start(line) < absolute(wanted))
        ++line;
    // Keeping the last line can mean that fewer than chars go, or none when there is only one
    // line.
    line = std::min(line, lines_.count() - 1);
    const qint64 removed = lines_.start(line) - text_.base();
    if (removed <= 0)
        return 0;
    // An absolute offset survives the trim, unlike the line's number, so the same line can be
    // found again afterwards.
    const qint64 topStart = lines_.start(std::min(top_, lines_.count() - 1));
    // Told to assistive technology as the deletion it is, before it goes.
    if (accessibilityListens()) {
        QAccessibleTextRemoveEvent event(this, 0, text_.mid(0, removed));
        tellAccessibility(&event);
    }
    // The text goes first, because trimmed() takes the new front from base().
    text_.removeFront(removed);
    lines_.trimmed();
    const qint64 oldCursor = cursor_;
    const qint64 oldAnchor = anchor_;
    // A caret or anchor inside the removed part lands on the new front.
    cursor_ = std::max<qint64>(cursor_ - removed, 0);
    anchor_ = std::max<qint64>(anchor_ - removed, 0);
    // The line at the top stays there, when it is still in the pane.
    top_ = lines_.lineOf(std::max(topStart, text_.base()));
    updateScrollBar();
    if (following_)
        scrollToLine(lines_.count());
    viewport()->update();
    caretChanged(oldCursor, oldAnchor);
    return static_cast<int>(removed);
}

void ReceivePane::clear()
{
    const qint64 removed = text_.size();
    // Copied before the text goes, and only when somebody listens, as it is the whole text.
    const QString gone = accessibilityListens() ? text_.text() : QString();
    text_.clear();
    lines_.cleared();
    cursor_ = anchor_ = 0;
    preedit_.clear();
    preeditFormats_.clear();
    top_ = 0;
    // An emptied pane follows the end again, even if it had been scrolled away from it. endsInCr_
    // is left alone, so a LF completing a CR from before the clear adds no break.
    following_ = true;
    updateScrollBar();
    viewport()->update();
    if (removed > 0) {
        emit edited(0, static_cast<int>(removed), 0);
        if (accessibilityListens()) {
            QAccessibleTextRemoveEvent event(this, 0, gone);
            tellAccessibility(&event);
        }
    }
}

// An operator's change: [from, to) became text.
void ReceivePane::edit(qint64 from, qint64 to, const QString &text)
{
    from = std::clamp<qint64>(from, 0, text_.size());
    to = std::clamp<qint64>(to, from, text_.size());
    if (from == to && text.isEmpty())
        return;
    const QString removed = accessibilityListens() ? text_.mid(from, to) : QString();
    const qint64 topStart = lines_.start(std::min(top_, lines_.count() - 1));
    text_.replace(from, to, text);
    // replace() leaves base() as it was, so these are still the offsets from before the change, as
    // replaced() expects.
    lines_.replaced(absolute(from), absolute(to), text.size());
    // A bounded part is wrapped at once; the timer sees to whatever still waits, so a large paste
    // does not hold up the key press.
    lines_.wrapSome(kEditBudget);
    if (lines_.pending() && !wrapping_.isActive())
        wrapping_.start(0, this);
    const qint64 delta = text.size() - (to - from);
    // Keeps the top line on the same text. If it starts at 500 and 10 characters before it become
    // 30, it is looked for at 520; if its start was itself replaced, the view goes to the start of
    // the change.
    const qint64 shifted = topStart >= absolute(to)    ? topStart + delta
                           : topStart > absolute(from) ? absolute(from)
                                                       : topStart;
    top_ = lines_.lineOf(shifted);
    updateScrollBar();
    if (following_)
        scrollToLine(lines_.count());
    fitView();
    viewport()->update();
    emit edited(static_cast<int>(from), static_cast<int>(to - from), static_cast<int>(text.size()));
    if (accessibilityListens()) {
        QAccessibleTextUpdateEvent event(this, static_cast<int>(from), removed, text);
        tellAccessibility(&event);
    }
}

void ReceivePane::replaceText(int from, int to, const QString &text)
{
    // Going through the selection gives this the same read-only check, line break conversion and
    // caret placement as typing.
    setSelection(from, to);
    insertOperatorText(text);
}

void ReceivePane::insertOperatorText(const QString &text)
{
    if (readOnly_)
        return;
    // The operator's text never continues a CR from the stream, so endsInCr_ is neither used nor
    // changed.
    const QString shown = breaksAsLf(text, false);
    const qint64 from = selectionStart();
    const qint64 oldCursor = cursor_;
    const qint64 oldAnchor = anchor_;
    edit(from, selectionEnd(), shown);
    // edit() does not set the caret or the anchor. Both go after the text as shown, which may be
    // shorter than what was passed: CR LF counts as one.
    cursor_ = anchor_ = from + shown.size();
    goalX_ = -1;
    caretChanged(oldCursor, oldAnchor);
    ensureCursorVisible();
}

void ReceivePane::deleteSelection()
{
    // Replacing the selection by nothing deletes it; without a selection, even the caret's goal
    // column is left as it was.
    if (hasSelection())
        insertOperatorText({});
}
