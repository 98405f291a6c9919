#include "FrameDecoder.h"

#include <QVarLengthArray>

namespace {

using Op = FrameTemplate::Op;

// The bytes an op takes in a frame; -1 for a field of unknown width.
int widthOf(const Op &op, int deviceWidth)
{
    switch (op.kind) {
    case Op::Bytes:
        return int(op.bytes.size());
    case Op::Device:
        return deviceWidth;
    case Op::DeviceBcd:
        return (deviceWidth + 1) / 2;
    case Op::Counter:
    case Op::TimeUnix:
    case Op::Length:
    case Op::Checksum:
        return op.width;
    case Op::TimeBcd6:
        return 6;
    case Op::TimeBcd7:
        return 7;
    case Op::Variable:
    case Op::Received:
        return -1;
    case Op::SpanOpen:
    case Op::SpanClose:
        return 0;
    }
    return 0;
}

quint64 readNumber(const char *at, int width, bool bigEndian)
{
    quint64 v = 0;
    for (int i = 0; i < width; ++i) {
        const quint64 byte = static_cast<unsigned char>(at[i]);
        v |= byte << (bigEndian ? 8 * (width - 1 - i) : 8 * i);
    }
    return v;
}

QString hexOf(quint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width * 2, 16, QLatin1Char('0')).toUpper();
}

QString bcdDigits(QByteArrayView bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += QChar(u'0' + (b >> 4 <= 9 ? b >> 4 : 0));
        out += QChar(u'0' + ((b & 15) <= 9 ? b & 15 : 0));
    }
    return out;
}

// Printable ASCII as text, anything else as hex: received bytes are data.
QString shown(QByteArrayView bytes)
{
    bool printable = !bytes.isEmpty();
    for (const char c : bytes)
        printable = printable && c >= 0x20 && c < 0x7F;
    return printable ? QString::fromLatin1(bytes) : QString::fromLatin1(bytes.toByteArray().toHex(' ').toUpper());
}

} // namespace

const FrameField *DecodedFrame::field(QStringView name) const
{
    for (const FrameField &f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

std::optional<TemplateError> FrameDecoder::undecodable(const FrameTemplate &t)
{
    int unknown = 0;
    for (const Op &op : t.ops())
        unknown += widthOf(op, 11) < 0 ? 1 : 0;
    if (unknown > 1)
        return TemplateError{0, QStringLiteral("接收的帧最多有一个宽度不定的字段（{var} 或 {rx}）"),
                             QStringLiteral("a received frame has at most one field of unknown "
                                            "width ({var} or {rx})")};
    return std::nullopt;
}

std::optional<int> FrameDecoder::fixedSize(const FrameTemplate &t, int deviceWidth)
{
    int size = 0;
    for (const Op &op : t.ops()) {
        const int w = widthOf(op, deviceWidth);
        if (w < 0)
            return std::nullopt;
        size += w;
    }
    return size;
}

DecodedFrame FrameDecoder::decode(const FrameTemplate &t, QByteArrayView frame, int deviceWidth,
                                  bool words)
{
    DecodedFrame d;
    const QVector<Op> &ops = t.ops();
    int known = 0;
    int unknown = 0;
    for (const Op &op : ops) {
        const int w = widthOf(op, deviceWidth);
        if (w < 0)
            ++unknown;
        else
            known += w;
        d.hasChecksum = d.hasChecksum || op.kind == Op::Checksum;
    }
    const int size = int(frame.size());
    const bool sizeFits = unknown == 0 ? size == known : (unknown == 1 && size >= known);
    const int rest = sizeFits && unknown == 1 ? size - known : 0;

    // Where each op starts; when the size is wrong, only up to the first
    // field of unknown width, and only what the frame holds.
    QVarLengthArray<int, 32> at(ops.size());
    QVarLengthArray<int, 8> spanStart(t.spanCount());
    QVarLengthArray<int, 8> spanEnd(t.spanCount());
    int pos = 0;
    int trusted = ops.size(); // ops before this have places that hold
    for (int k = 0; k < ops.size(); ++k) {
        at[k] = pos;
        const int w = widthOf(ops[k], deviceWidth);
        if (w < 0 && !sizeFits && trusted == ops.size())
            trusted = k;
        pos += w < 0 ? rest : w;
        if (ops[k].kind == Op::SpanOpen)
            spanStart[ops[k].span] = at[k];
        else if (ops[k].kind == Op::SpanClose)
            spanEnd[ops[k].span] = at[k];
    }

    // Fixed bytes first: they say whether this is the frame at all.
    for (int k = 0; k < trusted; ++k) {
        const Op &op = ops[k];
        if (op.kind != Op::Bytes)
            continue;
        for (int b = 0; b < op.bytes.size(); ++b) {
            const int p = at[k] + b;
            if (p >= size)
                break;
            if (frame[p] != op.bytes[b]) {
                d.failedField = QStringLiteral("bytes");
                d.failedAt = p;
                d.hasValues = true;
                d.width = 1;
                d.expected = static_cast<unsigned char>(op.bytes[b]);
                d.found = static_cast<unsigned char>(frame[p]);
                if (!words)
                    return d;
                d.reason = QStringLiteral("第 %1 字节应为 %2，实为 %3")
                               .arg(p + 1)
                               .arg(hexOf(d.expected, 1), hexOf(d.found, 1));
                d.english = QStringLiteral("byte %1 is %3, the template's %2")
                                .arg(p + 1)
                                .arg(hexOf(d.expected, 1), hexOf(d.found, 1));
                return d;
            }
        }
    }
    d.verdict = DecodedFrame::Verdict::Bad;
    if (!sizeFits) {
        d.failedField = QStringLiteral("size");
        d.failedAt = 0;
        d.hasValues = true;
        d.expected = quint64(known);
        d.found = quint64(size);
        if (!words)
            return d;
        const QString need = unknown ? QStringLiteral("至少 %1").arg(known) : QString::number(known);
        const QString needEn = unknown ? QStringLiteral("at least %1").arg(known) : QString::number(known);
        d.reason = QStringLiteral("帧长 %1 字节，应为 %2 字节").arg(size).arg(need);
        d.english = QStringLiteral("the frame is %1 bytes, the template's %2").arg(size).arg(needEn);
        return d;
    }

    // The fields, as they read.
    for (int k = 0; words && k < ops.size(); ++k) {
        const Op &op = ops[k];
        const char *p = frame.data() + at[k];
        const int w = widthOf(op, deviceWidth) < 0 ? rest : widthOf(op, deviceWidth);
        const QByteArrayView bytes(p, w);
        switch (op.kind) {
        case Op::Device:
            d.fields.append({QStringLiteral("dev"), bytes.toByteArray(), shown(bytes)});
            break;
        case Op::DeviceBcd: {
            QString digits = bcdDigits(bytes);
            if (digits.size() > deviceWidth)
                digits = digits.right(deviceWidth);
            d.fields.append({QStringLiteral("dev"), bytes.toByteArray(), digits});
            break;
        }
        case Op::Counter:
            d.fields.append({QStringLiteral("cnt"), bytes.toByteArray(),
                             QString::number(readNumber(p, w, op.bigEndian))});
            break;
        case Op::TimeUnix:
            d.fields.append({QStringLiteral("time"), bytes.toByteArray(),
                             QString::number(readNumber(p, w, op.bigEndian))});
            break;
        case Op::TimeBcd6:
        case Op::TimeBcd7:
            d.fields.append({QStringLiteral("time"), bytes.toByteArray(), bcdDigits(bytes)});
            break;
        case Op::Variable:
        case Op::Received:
            d.fields.append({op.name, bytes.toByteArray(), shown(bytes)});
            break;
        default:
            break;
        }
    }

    // Lengths, then checksums: each names what it should hold and what came.
    for (int k = 0; k < ops.size(); ++k) {
        const Op &op = ops[k];
        if (op.kind != Op::Length)
            continue;
        const quint64 found = readNumber(frame.data() + at[k], op.width, op.bigEndian);
        const qint64 want = spanEnd[op.span] - spanStart[op.span] + op.offset;
        if (want < 0 || found != quint64(want)) {
            d.failedField = QStringLiteral("len");
            d.failedAt = at[k];
            d.hasValues = true;
            d.width = op.width;
            d.expected = quint64(want);
            d.found = found;
            if (!words)
                return d;
            d.reason = QStringLiteral("长度错误：应为 %1，实为 %2").arg(want).arg(found);
            d.english = QStringLiteral("wrong length: %2, expected %1").arg(want).arg(found);
            return d;
        }
    }
    for (int k = 0; k < ops.size(); ++k) {
        const Op &op = ops[k];
        if (op.kind != Op::Checksum)
            continue;
        const int from = op.span >= 0 ? spanStart[op.span] : 0;
        const int to = op.span >= 0 ? spanEnd[op.span] : at[k];
        const quint64 want =
            FrameTemplate::checksumOf(op.checksum, QByteArrayView(frame.data() + from, to - from));
        const quint64 found = readNumber(frame.data() + at[k], op.width, op.bigEndian);
        if (want != found) {
            d.failedField = FrameTemplate::checksumName(op.checksum);
            d.failedAt = at[k];
            d.hasValues = true;
            d.width = op.width;
            d.expected = want;
            d.found = found;
            if (!words)
                return d;
            d.reason = QStringLiteral("校验错误：应为 %1，实为 %2")
                           .arg(hexOf(want, op.width), hexOf(found, op.width));
            d.english = QStringLiteral("wrong %1: %3, expected %2")
                            .arg(d.failedField, hexOf(want, op.width), hexOf(found, op.width));
            return d;
        }
    }
    d.verdict = DecodedFrame::Verdict::Match;
    return d;
}
