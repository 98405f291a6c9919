#pragma once

#include "LineStarts.h"

#include <QtGlobal>
#include <vector>

class CharWidths;
class PaneText;

// Where the lines of a PaneText start when wrapped to a width: after each
// line break, after the blanks before the first word that does not fit
// (blanks hang past the width, as in a layout; before the first character
// that does not fit when the line has no blank), and after a bounded
// number of characters (or of characters without width), whatever their width.
//
// Appending wraps only what was appended. After a change of width or font
// or an edit, the table is made right again from the first line that may
// differ, in slices of bounded work (wrapSome), until its new lines meet the
// old ones again or the end; lines beyond those already wrapped keep their
// old starts meanwhile, so the pane always has lines to show. Starts are
// absolute offsets of the text (PaneText::base()), so a trim at the front
// removes only the starts it passed.
class PaneLines
{
public:
    PaneLines(const PaneText &text, CharWidths &widths);

    // The width lines must fit; a change wraps the whole text again, in slices.
    void setWidth(qreal width);
    qreal width() const { return width_; }
    // The font's advances changed: the whole text is wrapped again, in slices.
    void widthsChanged();

    qint64 count() const { return starts_.size(); }
    // The absolute offset where a line starts, and where the next one does
    // (the end of the text after the last).
    qint64 start(qint64 line) const { return starts_[line]; }
    qint64 end(qint64 line) const;
    // The line holding an absolute offset (the last line for the end).
    qint64 lineOf(qint64 absolute) const;

    // The text grew at its end by what was appended.
    void appended();
    // The text's front moved to PaneText::base(), a line start or past every line.
    void trimmed();
    // [from, to) (absolute, before the change) became added characters.
    void replaced(qint64 from, qint64 to, qint64 added);
    // The text was emptied.
    void cleared();

    // Whether some lines still wait to be wrapped again.
    bool pending() const { return !complete(); }
    // Whether a line fits the width now: wrapped already, or fitted ahead.
    bool fits(qint64 line) const;
    // Makes the lines [first, last) fit the width at once, ahead of the
    // slices: wrapped exactly when the slices are among them, otherwise
    // wrapped afresh from the first one's start (the slices redo them when
    // they get there). Lines after them keep their starts.
    void fitLines(qint64 first, qint64 last);
    // Wraps about budget characters of what waits; answers whether more waits.
    bool wrapSome(qint64 budget);

    // Characters per line at most, and characters without width per line.
    static constexpr int kLineChars = 1024;
    static constexpr int kThinChars = 128;

private:
    // The state of wrapping a line: where it starts and what it holds so far.
    struct Wrap
    {
        qint64 lineStart = 0;
        qreal x = 0;
        int chars = 0;
        int thin = 0;
        qint64 blankEnd = -1; // just after the line's last blank, -1 without one
        qreal xAtBlank = 0;
        int charsAtBlank = 0;
        int thinAtBlank = 0;
    };

    bool complete() const { return exact_ == static_cast<size_t>(starts_.size()) && done_ >= textEnd(); }
    qint64 textEnd() const;
    // Wraps [from, to) on from state; each new line start goes to onStart, which
    // answers false to stop there. Answers where it stopped.
    template <typename OnStart> qint64 wrap(Wrap &state, qint64 from, qint64 to, OnStart onStart);
    void restartJob(size_t line);
    void resetTail(qint64 end);

    const PaneText &text_;
    CharWidths &widths_;
    qreal width_ = 200;

    LineStarts starts_;
    // The first exact_ starts are right for the text, width and font; the
    // last of them is the line being wrapped, up to done_, in job_. Starts
    // after them are from an earlier wrap; those past consistentFrom_ came
    // from wrapping the text as it is at this width, so meeting one ends the job.
    size_t exact_ = 1;
    qint64 done_ = 0;
    Wrap job_;
    qint64 consistentFrom_ = 0;
    // The last line, wrapped up to the end: appends go on from it.
    Wrap tail_;
    bool tailKnown_ = true;
    // Lines wrapped afresh ahead of the slices: those starting in [fittedFrom_, fittedTo_).
    qint64 fittedFrom_ = 0;
    qint64 fittedTo_ = 0;
    qint64 appendedFrom_ = 0; // where the text ended when tail_ last wrapped it
};
