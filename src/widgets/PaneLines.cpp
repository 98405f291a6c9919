#include "PaneLines.h"

#include "CharWidths.h"
#include "PaneText.h"

#include <algorithm>

namespace {

constexpr qreal kThin = 1; // narrower than this: a character without width
// A tail longer than this is not measured again after an edit: the lines
// appended after it start a line of their own until the table is right again.
constexpr qint64 kTailChars = 4 * PaneLines::kLineChars;

} // namespace

PaneLines::PaneLines(const PaneText &text, CharWidths &widths) : text_(text), widths_(widths)
{
    cleared();
}

qint64 PaneLines::textEnd() const
{
    return text_.base() + text_.size();
}

qint64 PaneLines::end(qint64 line) const
{
    return line + 1 < count() ? starts_[line + 1] : textEnd();
}

qint64 PaneLines::lineOf(qint64 absolute) const
{
    return std::max<qint64>(starts_.upperBound(absolute) - 1, 0);
}

template <typename OnStart> qint64 PaneLines::wrap(Wrap &s, qint64 from, qint64 to, OnStart onStart)
{
    const qreal limit = width_;
    qint64 stopped = to;
    const qint64 base = text_.base();
    // The character before was a high surrogate, also when that was before
    // from (a slice may end between the halves of a pair).
    bool afterHigh = from > base && text_.at(from - 1 - base).isHighSurrogate();
    text_.visit(from - base, to - base, [&](QStringView piece, qint64 at) {
        const QChar *chars = piece.data();
        const qsizetype n = piece.size();
        for (qsizetype i = 0; i < n; ++i) {
            const qint64 p = base + at + i;
            const char16_t c = chars[i].unicode();
            if (c == u'\n') {
                s = Wrap{p + 1};
                afterHigh = false;
                if (!onStart(p + 1)) {
                    stopped = p + 1;
                    return false;
                }
                continue;
            }
            if (afterHigh && QChar::isLowSurrogate(c)) {
                // Its width went with the high half; never a line start.
                afterHigh = false;
                ++s.chars;
                continue;
            }
            qreal w;
            if (c == u'\t')
                w = widths_.tab(s.x);
            else if (QChar::isHighSurrogate(c) && i + 1 < n && chars[i + 1].isLowSurrogate())
                w = widths_.ofPair(chars[i], chars[i + 1]);
            else if (QChar::isHighSurrogate(c) && i + 1 == n && p + 1 < textEnd() &&
                     text_.at(p + 1 - base).isLowSurrogate()) // its low half in the next block
                w = widths_.ofPair(chars[i], text_.at(p + 1 - base));
            else
                w = widths_.of(c);
            // Blanks past the edge hang there, as in a layout: the word before
            // them stays on the line, the next word starts the next one. Other
            // characters fit with their ink past their advance.
            const bool blank = c == u' ' || c == u'\t';
            const qreal ink = blank || QChar::isSurrogate(c) ? w : w + widths_.overhang(c);
            while ((!blank && s.x > 0 && s.x + ink > limit) || s.chars >= kLineChars ||
                   s.thin >= kThinChars) {
                Wrap next;
                if (s.blankEnd > s.lineStart) {
                    next.lineStart = s.blankEnd;
                    next.x = s.x - s.xAtBlank;
                    next.chars = s.chars - s.charsAtBlank;
                    next.thin = s.thin - s.thinAtBlank;
                } else {
                    next.lineStart = p;
                }
                s = next;
                if (c == u'\t')
                    w = widths_.tab(s.x);
                if (!onStart(s.lineStart)) {
                    stopped = s.lineStart;
                    return false;
                }
            }
            s.x += w;
            ++s.chars;
            s.thin += c != u'\t' && w < kThin;
            afterHigh = QChar::isHighSurrogate(c);
            if (blank) {
                s.blankEnd = p + 1;
                s.xAtBlank = s.x;
                s.charsAtBlank = s.chars;
                s.thinAtBlank = s.thin;
            }
        }
        return true;
    });
    return stopped;
}

void PaneLines::setWidth(qreal width)
{
    if (width == width_)
        return;
    width_ = width;
    restartJob(0);
    consistentFrom_ = textEnd();
    fittedFrom_ = fittedTo_ = 0;
}

void PaneLines::widthsChanged()
{
    restartJob(0);
    consistentFrom_ = textEnd();
    tailKnown_ = false;
    fittedFrom_ = fittedTo_ = 0;
}

bool PaneLines::fits(qint64 line) const
{
    if (complete())
        return true;
    const qint64 job = static_cast<qint64>(exact_) - 1;
    if (line < job)
        return true;
    if (line == job)
        return end(line) <= done_;
    const qint64 from = start(line);
    return from > consistentFrom_ || (from >= fittedFrom_ && end(line) <= fittedTo_);
}

void PaneLines::fitLines(qint64 first, qint64 last)
{
    if (complete())
        return;
    first = std::clamp<qint64>(first, 0, count() - 1);
    last = std::clamp<qint64>(last, first + 1, count());
    const bool toEnd = last == count();
    const qint64 to = toEnd ? textEnd() : start(last);
    if (first < static_cast<qint64>(exact_)) {
        // The slices are among these lines: they go on to the lines' end.
        if (done_ < to)
            wrapSome(to - done_);
        return;
    }
    const qint64 from = start(first);
    Wrap state{from};
    std::vector<qint64> fresh;
    wrap(state, from, to, [&](qint64 s) {
        if (s < to || toEnd)
            fresh.push_back(s);
        return true;
    });
    starts_.replace(first + 1, last, fresh);
    if (fittedTo_ >= from && fittedFrom_ <= to) { // next to or over what was fitted before
        fittedFrom_ = std::min(fittedFrom_, from);
        fittedTo_ = std::max(fittedTo_, to);
    } else {
        fittedFrom_ = from;
        fittedTo_ = to;
    }
    if (toEnd) {
        // Wrapped at this width to the end: appends go on from here, and the
        // slices may stop when they meet these lines.
        tail_ = state;
        tailKnown_ = true;
        appendedFrom_ = to;
        if (consistentFrom_ > from)
            consistentFrom_ = from;
    }
}

void PaneLines::restartJob(size_t line)
{
    exact_ = line + 1;
    done_ = starts_[static_cast<qint64>(line)];
    job_ = Wrap{done_};
}

void PaneLines::appended()
{
    const qint64 to = textEnd();
    if (exact_ == static_cast<size_t>(starts_.size()) && done_ == appendedFrom_) { // all wrapped up to the old end
        // done_ is the old end: the usual case, only the new text is wrapped.
        wrap(job_, done_, to, [this](qint64 s) {
            starts_.pushBack(s);
            return true;
        });
        exact_ = static_cast<size_t>(starts_.size());
        done_ = to;
        tail_ = job_;
        tailKnown_ = true;
        appendedFrom_ = to;
        return;
    }
    // Wrapped with the lines that wait: from the last line, as it stands.
    const qint64 from = appendedFrom_;
    if (!tailKnown_)
        resetTail(from);
    wrap(tail_, from, to, [this](qint64 s) {
        starts_.pushBack(s);
        return true;
    });
    if (fittedTo_ == from)
        fittedTo_ = to;
    appendedFrom_ = to;
}

void PaneLines::resetTail(qint64 end)
{
    const qint64 last = starts_.back();
    tailKnown_ = true;
    if (end - last > kTailChars) {
        tail_ = Wrap{end};
        starts_.pushBack(end);
        return;
    }
    tail_ = Wrap{last};
    wrap(tail_, last, end, [this](qint64 s) {
        starts_.pushBack(s);
        return true;
    });
}

void PaneLines::trimmed()
{
    const qint64 base = text_.base();
    const size_t gone = static_cast<size_t>(starts_.upperBound(base - 1));
    starts_.erase(0, static_cast<qint64>(gone));
    const bool added = starts_.empty() || starts_.front() != base;
    if (added)
        starts_.pushFront(base);
    if (exact_ > gone) {
        exact_ = exact_ - gone + (added ? 1 : 0);
    } else {
        restartJob(0);
    }
    if (tail_.lineStart < base)
        tailKnown_ = false;
    fittedFrom_ = std::max(fittedFrom_, base);
    appendedFrom_ = std::max(appendedFrom_, base);
}

void PaneLines::replaced(qint64 from, qint64 to, qint64 added)
{
    const qint64 delta = added - (to - from);
    fittedFrom_ = fittedTo_ = 0;
    // The line before the change may take text from the changed one.
    const size_t changed = static_cast<size_t>(lineOf(from));
    const size_t first = changed > 0 ? changed - 1 : 0;
    // Starts after the first line up to the change's end lose their meaning;
    // those after it move with the text.
    const qint64 gone = std::max(static_cast<qint64>(first) + 1, starts_.upperBound(to - 1));
    starts_.erase(static_cast<qint64>(first) + 1, gone);
    starts_.shiftFrom(static_cast<qint64>(first) + 1, delta);
    const size_t open = std::min(exact_, first + 1) - 1;
    restartJob(open);
    if (consistentFrom_ >= to)
        consistentFrom_ += delta;
    else if (consistentFrom_ >= from)
        consistentFrom_ = from + added;
    if (tail_.lineStart >= to && tailKnown_) {
        tail_.lineStart += delta;
        if (tail_.blankEnd >= 0)
            tail_.blankEnd += delta;
    } else {
        tailKnown_ = false;
    }
    appendedFrom_ = textEnd();
}

void PaneLines::cleared()
{
    const qint64 base = text_.base();
    starts_.reset(base);
    exact_ = 1;
    done_ = textEnd();
    job_ = Wrap{base};
    tail_ = job_;
    tailKnown_ = true;
    consistentFrom_ = -1;
    appendedFrom_ = textEnd();
    fittedFrom_ = fittedTo_ = 0;
    if (!text_.isEmpty()) { // a text given whole: wrapped in slices like a new width
        done_ = base;
        consistentFrom_ = textEnd();
    }
}

bool PaneLines::wrapSome(qint64 budget)
{
    if (complete())
        return false;
    const qint64 end = textEnd();
    const qint64 to = std::min(end, done_ + std::max<qint64>(budget, 1));
    qint64 passed = static_cast<qint64>(exact_); // the first old start not passed yet
    std::vector<qint64> fresh;
    bool met = false;
    const qint64 stopped = wrap(job_, done_, to, [&](qint64 s) {
        while (passed < starts_.size() && starts_[passed] < s)
            ++passed;
        if (passed < starts_.size() && starts_[passed] == s) {
            if (s > consistentFrom_) {
                met = true;
                return false;
            }
            ++passed; // the same start, from an earlier wrap: replaced by this one
        }
        fresh.push_back(s);
        return true;
    });
    if (!met) {
        while (passed < starts_.size() && starts_[passed] < stopped)
            ++passed;
        if (stopped >= end)
            passed = starts_.size();
    }
    starts_.replace(static_cast<qint64>(exact_), passed, fresh);
    exact_ += fresh.size();
    done_ = stopped;
    if (met || stopped >= end) {
        // Right to the end: the last line is measured again for the appends.
        exact_ = static_cast<size_t>(starts_.size());
        tail_ = Wrap{starts_.back()};
        wrap(tail_, starts_.back(), end, [](qint64) { return true; });
        job_ = tail_;
        done_ = end;
        tailKnown_ = true;
        consistentFrom_ = -1;
        appendedFrom_ = end;
        return false;
    }
    return true;
}
