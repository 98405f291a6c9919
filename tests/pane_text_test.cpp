// The receive pane's text store and its line table against plain strings:
// seeded random appends, trims at the front, edits, clears and changes of
// width. A mismatch prints the seed.

#include "../src/widgets/CharWidths.h"
#include "../src/widgets/LineStarts.h"
#include "../src/widgets/PaneLines.h"
#include "../src/widgets/PaneText.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// Each test makes the same random changes to a class and to a plain model, then compares the two.
// PaneText is held against a QString, LineStarts against a sorted vector, and PaneLines against
// wrapped(), which wraps the whole text from scratch. PaneLines is told of a text change only
// after PaneText has made it, and wrapSome() then does the wrapping in slices. The first two tests
// number their seeds from 1, so a failing one can be replayed; the last draws a new seed each run
// and reports it in a trace.
int seedCount()
{
    // An unset or non-numeric variable reads as 0, so it falls back to 100 just as a negative one
    // does.
    const int fromEnvironment = qEnvironmentVariableIntValue("VELKOR_PROPERTY_SEEDS");
    return fromEnvironment > 0 ? fromEnvironment : 100;
}

QString randomText(QRandomGenerator &r)
{
    // Each half of the pair is a separate pick, so texts hold lone halves and, when the two land
    // in order, whole pairs.
    static const QString alphabet =
        QStringLiteral("abcdefghij KLMNOP 0123456789 中文数据终端\t\n\x0C") + QChar(0x200B) +
        QChar(0xD83D) + QChar(0xDE00); // a surrogate pair's halves, apart too
    QString text;
    // One text in four is long, 3000 to 11999 characters; the others have 0 to 299 and so may be
    // empty.
    const int length = r.bounded(4) == 0 ? r.bounded(3000, 12000) : r.bounded(0, 300);
    for (int i = 0; i < length; ++i)
        text += alphabet[r.bounded(static_cast<int>(alphabet.size()))];
    return text;
}

// Where lines start in text when wrapped to width, written plainly.
std::vector<qint64> wrapped(const QString &text, CharWidths &widths, qreal width)
{
    // Empty text still has one line, and text ending in a newline gets a last start equal to its
    // size.
    std::vector<qint64> starts = {0};
    qreal x = 0;
    int chars = 0;
    int thin = 0;
    qint64 blank = -1; // just after the line's last blank
    // These three keep the line's totals as they stood just after that blank, so a break there can
    // carry the rest of the line over by subtraction.
    qreal xBlank = 0;
    int charsBlank = 0;
    int thinBlank = 0;
    for (qsizetype p = 0; p < text.size(); ++p) {
        const QChar c = text[p];
        if (c == QLatin1Char('\n')) {
            starts.push_back(p + 1);
            x = 0, chars = 0, thin = 0, blank = -1;
            continue;
        }
        // The pair was measured whole at its high half, so the low half adds a character but no
        // width. Skipping the break test here keeps pairs unsplit, and lets a line go one past
        // kLineChars.
        if (c.isLowSurrogate() && p > 0 && text[p - 1].isHighSurrogate()) {
            ++chars;
            continue;
        }
        const bool pair =
            c.isHighSurrogate() && p + 1 < text.size() && text[p + 1].isLowSurrogate();
        // A tab's width depends on where it stands, so it is measured again after a break has
        // moved x.
        const auto widthOf = [&] {
            return c == QLatin1Char('\t') ? widths.tab(x)
                   : pair                 ? widths.ofPair(c, text[p + 1])
                                          : widths.of(c.unicode());
        };
        qreal w = widthOf();
        // Blanks hang past the width; other characters fit with their ink.
        const bool isBlank = c == QLatin1Char(' ') || c == QLatin1Char('\t');
        const qreal ink = isBlank || c.isSurrogate() ? w : w + widths.overhang(c.unicode());
        // The x > 0 test gives a character wider than the whole width a line of its own instead of
        // looping forever. It must loop, as the word carried over from a blank may still leave no
        // room; blank is then -1 and the next break falls right before this character.
        while ((!isBlank && x > 0 && x + ink > width) || chars >= PaneLines::kLineChars ||
               thin >= PaneLines::kThinChars) {
            if (blank > starts.back()) {
                starts.push_back(blank);
                // With width 50 and 10 per character, the second b of "aaa bbb" would reach 60:
                // the new line starts at 4 and x becomes 50 - 40 = 10, the b already carried over.
                x -= xBlank, chars -= charsBlank, thin -= thinBlank;
            } else {
                starts.push_back(p);
                x = 0, chars = 0, thin = 0;
            }
            blank = -1;
            w = widthOf();
        }
        x += w;
        ++chars;
        // Characters of no width never trip the width test, so they are counted apart to bound the
        // line.
        thin += c != QLatin1Char('\t') && w < 1;
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            blank = p + 1;
            xBlank = x, charsBlank = chars, thinBlank = thin;
        }
    }
    return starts;
}

TEST(PaneText, FollowsAStringThroughAppendsTrimsAndEdits)
{
    for (int seed = 1; seed <= seedCount(); ++seed) {
        QRandomGenerator r(static_cast<quint32>(seed));
        PaneText text;
        QString model;
        // Counts every character that has left at the front, which base() must equal; replacements
        // leave it alone.
        qint64 trimmed = 0;
        for (int step = 0; step < 60; ++step) {
            // 0 to 4 append, 5 and 6 trim, 7 and 8 replace, and 9 clears one time in four;
            // otherwise the text stays as it is and is checked again.
            const int roll = r.bounded(10);
            if (roll < 5) {
                const QString more = randomText(r);
                text.append(more);
                model += more;
            } else if (roll < 7) {
                const qint64 n = r.bounded(static_cast<int>(model.size()) + 1);
                text.removeFront(n);
                model.remove(0, n);
                trimmed += n;
            } else if (roll < 9) {
                const int a = r.bounded(static_cast<int>(model.size()) + 1);
                const int b = r.bounded(static_cast<int>(model.size()) + 1);
                const QString with = r.bounded(2) ? randomText(r) : QString();
                // PaneText takes the end of the range, QString its length; both count from the
                // current front, not from base().
                text.replace(std::min(a, b), std::max(a, b), with);
                model.replace(std::min(a, b), std::abs(a - b), with);
            } else if (r.bounded(4) == 0) {
                // A clear counts as trimming everything, so the size is added before the model is
                // emptied.
                trimmed += model.size();
                text.clear();
                model.clear();
            }
            ASSERT_EQ(text.size(), model.size()) << "seed " << seed << " step " << step;
            ASSERT_EQ(text.base(), trimmed) << "seed " << seed << " step " << step;
            ASSERT_TRUE(text.text() == model) << "seed " << seed << " step " << step;
            if (model.isEmpty())
                continue;
            const int a = r.bounded(static_cast<int>(model.size()));
            const int b = r.bounded(a, static_cast<int>(model.size()) + 1);
            ASSERT_EQ(text.at(a), model[a]) << "seed " << seed;
            ASSERT_TRUE(text.mid(a, b) == model.mid(a, b - a)) << "seed " << seed;
            // The result counts from the text's front, not from a: with a = 10 and a newline 3
            // into the range, it is 13.
            ASSERT_EQ(text.indexOf(QLatin1Char('\n'), a, b),
                      model.mid(a, b - a).indexOf(QLatin1Char('\n')) < 0
                          ? -1
                          : a + model.mid(a, b - a).indexOf(QLatin1Char('\n')))
                << "seed " << seed;
        }
    }
}

// After every step the table holds sorted starts from the text's front, and
// once the slices are done it is the plain wrap of the whole text.
TEST(PaneLines, WrapLikeTheWholeTextThroughAppendsTrimsEditsAndWidths)
{
    // The table and wrapped() measure with the same object, so a mismatch comes from where lines
    // break, not from the widths.
    CharWidths widths;
    for (int seed = 1; seed <= seedCount(); ++seed) {
        QRandomGenerator r(static_cast<quint32>(seed) ^ 0x11u);
        PaneText text;
        PaneLines lines(text, widths);
        lines.setWidth(r.bounded(40, 600));
        QString model;
        for (int step = 0; step < 60; ++step) {
            const int roll = r.bounded(12);
            if (roll < 5) {
                const QString more = randomText(r);
                text.append(more);
                model += more;
                lines.appended();
            } else if (roll < 7 && lines.count() > 1) {
                // Trims go to a line start, as the pane's do.
                const qint64 line = r.bounded(static_cast<int>(lines.count()));
                // Line starts are positions that keep counting across trims: with base 100 and a
                // start at 130, 30 characters go.
                const qint64 n = lines.start(line) - text.base();
                text.removeFront(n);
                model.remove(0, n);
                lines.trimmed();
            } else if (roll < 9) {
                // Rolls 5 and 6 also land here while the table has a single line.
                const int a = r.bounded(static_cast<int>(model.size()) + 1);
                const int b = r.bounded(static_cast<int>(model.size()) + 1);
                const QString with = r.bounded(3) == 0 ? randomText(r) : QStringLiteral("x y");
                const qint64 from = std::min(a, b);
                const qint64 to = std::max(a, b);
                text.replace(from, to, with);
                model.replace(from, to - from, with);
                // The range is given in positions of the old text, with the new length beside it;
                // replace() does not move base(), so reading it afterwards is fine.
                lines.replaced(text.base() + from, text.base() + to, with.size());
            } else if (roll < 11) {
                lines.setWidth(r.bounded(40, 600));
            } else {
                text.clear();
                model.clear();
                lines.cleared();
            }
            // Some slices, not always all of them.
            for (int i = r.bounded(4); i > 0; --i)
                lines.wrapSome(r.bounded(1, 5000));
            ASSERT_EQ(lines.start(0), text.base()) << "seed " << seed << " step " << step;
            for (qint64 i = 1; i < lines.count(); ++i) {
                ASSERT_LT(lines.start(i - 1), lines.start(i))
                    << "seed " << seed << " step " << step << " line " << i;
                // Equality is allowed because text ending in a newline has an empty last line.
                ASSERT_LE(lines.start(i), text.base() + text.size())
                    << "seed " << seed << " step " << step;
            }
        }
        // wrapSome() returns true while there is more to wrap, so this runs the table to its end.
        while (lines.wrapSome(r.bounded(1, 50000))) {
        }
        const std::vector<qint64> expected = wrapped(model, widths, lines.width());
        std::vector<qint64> got;
        for (qint64 i = 0; i < lines.count(); ++i)
            got.push_back(lines.start(i) - text.base());
        ASSERT_EQ(got, expected) << "seed " << seed;
        // Appends after that go on like the plain wrap.
        const QString more = randomText(r) + QStringLiteral(" tail of words ") + randomText(r);
        text.append(more);
        model += more;
        lines.appended();
        // Once the table is complete, an append must be wrapped within appended() itself; no
        // slices run before the comparison.
        EXPECT_FALSE(lines.pending());
        got.clear();
        for (qint64 i = 0; i < lines.count(); ++i)
            got.push_back(lines.start(i) - text.base());
        ASSERT_EQ(got, wrapped(model, widths, lines.width())) << "seed " << seed;
    }
}

} // namespace

// The chunked table of line starts against a plain vector, through random
// appends, front removals and insertions, replacements and shifts.
TEST(LineStarts, FollowsAVectorThroughEveryChange)
{
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator r(seed);
    LineStarts starts;
    std::vector<qint64> model;
    starts.reset(0);
    model.assign(1, 0);
    qint64 next = 1;
    for (int step = 0; step < 4000; ++step) {
        const int op = r.bounded(6);
        const qint64 n = static_cast<qint64>(model.size());
        if (op <= 1) { // appends, many at a time
            // Replacements can leave the last start above next, and appended starts must stay in
            // ascending order.
            next = model.empty() ? next : std::max(next, model.back());
            const int count = r.bounded(1, 3000);
            for (int i = 0; i < count; ++i) {
                next += r.bounded(1, 50);
                starts.pushBack(next);
                model.push_back(next);
            }
        } else if (op == 2 && n > 1) { // the front goes, a new first start may come
            const qint64 gone = r.bounded(static_cast<int>(n));
            starts.erase(0, gone);
            model.erase(model.begin(), model.begin() + gone);
            // One below the front keeps the order; it can be -1 when the front is still 0.
            const qint64 first = model.empty() ? next : model.front() - 1;
            if (model.empty() || r.bounded(2)) {
                starts.pushFront(first);
                model.insert(model.begin(), first);
            }
        } else if (op == 3 && n > 1) { // starts replaced by others between the same neighbours
            const qint64 from = r.bounded(1, static_cast<int>(n));
            // When to equals from nothing is removed and the call is a pure insertion.
            const qint64 to = std::min<qint64>(n, from + r.bounded(0, 2500));
            const qint64 low = model[from - 1];
            const qint64 high = to < n ? model[to] : low + 100000;
            std::vector<qint64> fresh;
            // The new values lie strictly between the neighbours; for neighbours 10 and 11 there
            // are none, and the call only erases.
            for (qint64 v = low + 1; v < high && fresh.size() < 3000; v += r.bounded(1, 40))
                fresh.push_back(v);
            starts.replace(from, to, fresh);
            model.erase(model.begin() + from, model.begin() + to);
            model.insert(model.begin() + from, fresh.begin(), fresh.end());
        } else if (op == 4 && n > 1) { // an edit moves what is after it
            const qint64 from = r.bounded(1, static_cast<int>(n));
            // How far this start can move down and stay above the one before: for 10 and 15 that
            // is 4, so the lowest result is 11.
            const qint64 room = model[from] - model[from - 1] - 1;
            const qint64 delta = r.bounded(0, 1000) - std::min<qint64>(room, 500);
            starts.shiftFrom(from, delta);
            for (qint64 i = from; i < n; ++i)
                model[i] += delta;
            next = std::max(next, model.back());
        } else {
            ASSERT_EQ(starts.size(), static_cast<qint64>(model.size()));
            for (int probe = 0; probe < 50 && !model.empty(); ++probe) {
                // Values run from 5 below the first start to 4 above the last, so answers of 0 and
                // of size() are probed too.
                const qint64 value = model.front() - 5 + r.bounded(static_cast<int>(model.back() - model.front() + 10));
                const auto after = std::upper_bound(model.begin(), model.end(), value) - model.begin();
                ASSERT_EQ(starts.upperBound(value), after) << "value " << value << " step " << step;
            }
        }
        ASSERT_EQ(starts.size(), static_cast<qint64>(model.size())) << "step " << step;
        // Large tables are compared in full only every 50 steps, to keep the run short.
        if (step % 50 == 0 || starts.size() < 5000) {
            for (qint64 i = 0; i < starts.size(); ++i)
                ASSERT_EQ(starts[i], model[static_cast<size_t>(i)]) << "index " << i << " step " << step;
        }
        // Keeps the table from growing without end; the last 1000 starts stay.
        if (model.size() > 200000) {
            const qint64 gone = static_cast<qint64>(model.size()) - 1000;
            starts.erase(0, gone);
            model.erase(model.begin(), model.begin() + gone);
        }
    }
}
