#pragma once

#include "FrameTemplate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVector>

#include <optional>

// A field read out of a received frame.
struct FrameField
{
    QString name;     // dev, cnt, time, or a {var:NAME}'s name
    QByteArray bytes; // as they came, which {rx:NAME} copies
    QString value;    // as a person reads it: a number, digits, text or hex
};

// What a frame says when read by a template: it is one (Match), it is one but
// a length or checksum is wrong (Bad: every fixed byte matches), or it is
// something else (NoMatch). A failure names its field and why, in the window's
// words and the command line's.
struct DecodedFrame
{
    enum class Verdict : quint8 { Match, Bad, NoMatch };
    Verdict verdict = Verdict::NoMatch;
    QVector<FrameField> fields;
    bool hasChecksum = false; // the template checks one, so a Match has it right

    QString failedField; // the checksum's or length's name, "bytes" or "size"
    int failedAt = -1;   // the failed part's first byte in the frame
    bool hasValues = false; // expected and found below mean something
    quint64 expected = 0;
    quint64 found = 0;
    int width = 0;       // bytes of expected and found, for hex
    QString reason;      // Chinese
    QString english;

    bool ok() const { return verdict == Verdict::Match; }
    const FrameField *field(QStringView name) const;
};

// Reads frames by the same templates that write them. Fixed bytes must match;
// fields are read at their places; a {len} must equal its span's size and a
// checksum what its bytes give. One field of unknown width ({var}, {rx}) takes
// what the frame has beyond the rest.
class FrameDecoder
{
public:
    // Why a template cannot read frames (two fields of unknown width), if so.
    static std::optional<TemplateError> undecodable(const FrameTemplate &t);
    // deviceWidth: the digits of a device number, {dev}'s bytes. Words: the
    // fields and the reason in words too; without, the verdict alone (and
    // the failed place and values), for the receive path.
    static DecodedFrame decode(const FrameTemplate &t, QByteArrayView frame, int deviceWidth = 11,
                               bool words = true);
    // The frame's size when every field's width is known, else nullopt.
    static std::optional<int> fixedSize(const FrameTemplate &t, int deviceWidth = 11);
};
