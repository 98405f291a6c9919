#include "CharWidths.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kUnmeasured = -1;

} // namespace

CharWidths::CharWidths(const QFont &font) : font_(unshaped(font)), metrics_(font_)
{
    setFont(font);
}

QFont CharWidths::unshaped(QFont font)
{
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

void CharWidths::setFont(const QFont &font)
{
    font_ = unshaped(font);
    metrics_ = QFontMetricsF(font_);
    advances_.assign(0x10000, kUnmeasured);
    overhangs_.assign(0x10000, kUnmeasured);
}

// Measured as a string, so that a control character gets the width a
// layout gives it, not its bare glyph's.
qreal CharWidths::measure(char16_t c)
{
    const QChar ch(c);
    if (ch.isSurrogate())
        return metrics_.horizontalAdvance(QString(ch));
    const float w = static_cast<float>(metrics_.horizontalAdvance(QString(ch)));
    advances_[c] = w;
    return w;
}

qreal CharWidths::measureOverhang(char16_t c)
{
    const QChar ch(c);
    if (ch.isSurrogate())
        return 0;
    const float o = static_cast<float>(std::max<qreal>(0, -metrics_.rightBearing(ch)));
    overhangs_[c] = o;
    return o;
}

qreal CharWidths::ofPair(QChar high, QChar low) const
{
    const QChar pair[2] = {high, low};
    return metrics_.horizontalAdvance(QString(pair, 2));
}

// Tab stops count from where the line's text starts. A layout finds the
// next stop in 1/64 px, rounding x / stop to that: a tab within about
// stop / 128 before a stop goes on to the one after, as it is drawn.
qreal CharWidths::tab(qreal x) const
{
    const qint64 at = qRound64(x * 64);
    const qint64 stop = std::max<qint64>(qRound64(tabStop_ * 64), 1);
    const qint64 stops = (at * 64 + stop / 2) / stop / 64;
    return (stops + 1) * tabStop_ - x;
}
