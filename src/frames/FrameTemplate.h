#pragma once

#include "Parsed.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

// What a template needs from the terminal it is rendered for. Everything that
// changes per terminal lives here or with the caller (the counter), so one
// parsed template serves any number of terminals.
struct TemplateContext
{
    QByteArray deviceNumber;
    qint64 nowMsecsSinceEpoch = 0;
    const QHash<QString, QByteArray> *values = nullptr; // for {var:NAME}
    // For {rx:NAME}: the fields of the frame being answered, as its template read them.
    const QHash<QString, QByteArray> *received = nullptr;
};

// One frame as a person types it on one line: hex bytes, quoted text (sent as
// code page 936), fields ({dev}, {cnt:2be}, {time:bcd}, {var:NAME}), spans in
// [ ] with their lengths ({len:1}) and checksums ({crc16modbus:le}, {sum8}).
// The README describes the syntax with examples.
class FrameTemplate
{
public:
    static Parsed<FrameTemplate> parse(QStringView text);

    // The frame's bytes. counter is the caller's count for this template
    // (the first send is usually 0); a counter field takes its low bytes.
    QByteArray render(const TemplateContext &ctx, quint64 counter) const;

    bool usesCounter() const { return usesCounter_; }

    // The names {var:NAME} asks for, in order of first use, so a caller can
    // check its table before anything is sent.
    QStringList variables() const;
    // The fields of an answered frame that {rx:NAME} copies, in order of first use.
    QStringList receivedFields() const;

    const QString &text() const { return text_; }

    enum class Checksum : quint8 { Crc16Modbus, Crc16CcittFalse, Crc16Xmodem, Crc32, Sum8, Xor8 };
    static quint64 checksumOf(Checksum kind, QByteArrayView bytes);
    static QString checksumName(Checksum kind); // as the template writes it: crc16modbus, sum8, …

    // Internal: one step of the rendering, public only so the parser's helpers
    // can build it.
    struct Op
    {
        enum Kind : quint8 {
            Bytes,
            Device,
            DeviceBcd,
            Counter,
            TimeUnix,
            TimeBcd6,
            TimeBcd7,
            Variable,
            Received, // {rx:NAME}: a field of the frame answered
            Length,
            Checksum,
            SpanOpen,
            SpanClose,
        };
        Kind kind = Bytes;
        quint8 width = 0;
        bool bigEndian = true;
        FrameTemplate::Checksum checksum = FrameTemplate::Checksum::Sum8;
        int span = -1;     // Length, Checksum (-1: every byte before it), SpanOpen/Close
        qint64 offset = 0; // Length: added to the span's size
        QByteArray bytes;  // Bytes
        QString name;      // Variable, Received
    };

    // The steps in order, for the decoder that reads frames by the same template
    // and for a dissector that describes them elsewhere.
    const QVector<Op> &ops() const { return ops_; }
    int spanCount() const { return spanCount_; }

private:
    FrameTemplate() = default;
    friend class TemplateParser;

    QString text_;
    QVector<Op> ops_;
    int spanCount_ = 0;
    int sizeHint_ = 0; // the bytes every rendering has, besides device numbers and values
    bool usesCounter_ = false;
};
