#pragma once

#include "Parsed.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>
#include <QStringView>
#include <QVector>

// Decides whether a received frame is one a rule answers.
class FrameMatcher
{
public:
    enum class Kind {
        HexAtStart,   // hex bytes, ?? for any byte, at the frame's start
        HexAnywhere,  // the same anywhere in the frame
        TextContains, // the frame, as code page 936 bytes, contains the text
        Regex,        // a regular expression finds a match in the frame's text
        // A frame of the protocol in force by its name: the caller reads the
        // frame by the protocol's templates; alone it matches nothing.
        ProtocolMessage,
    };

    static Parsed<FrameMatcher> parse(Kind kind, QStringView pattern);

    bool matches(QByteArrayView frame) const;

    // How many times the pattern occurs in the frame, without overlap, up to
    // limit: a hex pattern at the start occurs once at most, the other kinds
    // once for each frame of theirs that arrived in one piece.
    int count(QByteArrayView frame, int limit) const;

    // Where the pattern occurs in what one read brought, without overlap, up
    // to limit: each frame of its kind that came coalesced with others is one.
    // A hex pattern "at the start" is sought at every offset, as each may be
    // where a frame starts.
    struct Occurrence
    {
        qsizetype at = 0;
        qsizetype size = 0;
    };
    QVector<Occurrence> occurrences(QByteArrayView bytes, int limit) const;

    Kind kind() const { return kind_; }
    const QString &pattern() const { return pattern_; }

    // Stable names for files ("hex-start", "hex-any", "text", "regex") and the
    // captions the window shows.
    static QString kindName(Kind kind);
    static std::optional<Kind> kindFromName(QStringView name);
    static QString kindCaption(Kind kind);

private:
    FrameMatcher() = default;

    bool hexAt(QByteArrayView frame, qsizetype at) const;

    Kind kind_ = Kind::HexAtStart;
    QString pattern_;
    QByteArray bytes_; // hex and text: the bytes sought
    QByteArray mask_;  // hex: 0 where the pattern has ??
    bool wild_ = false;
    QRegularExpression regex_;
};
