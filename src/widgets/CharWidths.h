#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <vector>

// The advances of a font's characters, measured once each: wrapping a line
// adds them up instead of laying the line out. The font is used without
// shaping (data and hex need no ligatures or kerning), so that a line's
// width is the sum of its characters' advances.
class CharWidths
{
public:
    explicit CharWidths(const QFont &font = QFont());

    void setFont(const QFont &font);
    const QFont &font() const { return font_; }

    // The advance of a character of the basic plane other than a tab.
    qreal of(char16_t c)
    {
        const float known = advances_[c];
        return known >= 0 ? qreal(known) : measure(c);
    }
    // How far a character of the basic plane draws past its advance (a
    // negative right bearing, as an italic f's); a layout keeps that inside
    // the line too.
    qreal overhang(char16_t c)
    {
        const float known = overhangs_[c];
        return known >= 0 ? qreal(known) : measureOverhang(c);
    }
    // The advance of a character outside the basic plane.
    qreal ofPair(QChar high, QChar low) const;
    // A tab at x, in a line starting at 0.
    qreal tab(qreal x) const;
    qreal tabStop() const { return tabStop_; }

    // The font without shaping.
    static QFont unshaped(QFont font);

private:
    qreal measure(char16_t c);
    qreal measureOverhang(char16_t c);

    QFont font_;
    QFontMetricsF metrics_;
    qreal tabStop_ = 80;          // a text box's default
    std::vector<float> advances_; // per character, <0 until measured
    std::vector<float> overhangs_; // per character, <0 until measured
};
