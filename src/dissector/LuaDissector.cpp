/*
 * Generates the Lua source of a Wireshark dissector: a header of comments, a CONFIG table and a
 * fixed runtime text. generate() turns the framing and each direction's frames into Lua tables;
 * frames() sends each entry to templateTable() or matchTable(), depending on whether it has a
 * template. What cannot be expressed does not stop the work: it is left out or simplified and
 * described in a shared list of notes, which ends up in the header. The tables must therefore be
 * built before the header is written.
 */
#include "LuaDissector.h"

#include "../frames/FrameSplitter.h"
#include "../frames/FrameTemplate.h"
#include "../platform/CodePage936.h"

#include <QRegularExpression>
#include <optional>

namespace LuaRuntime {
extern const char *const kText;
}

namespace {

using Op = FrameTemplate::Op;

// Makes a quoted Lua string. Control bytes become decimal escapes of exactly three digits, because
// Lua reads up to three: a line feed before the digit 5 is written \0105, while \105 would be the
// letter i. Bytes from 0x80 up pass through, so UTF-8 text stays as it is.
QByteArray lua(const QString &text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (u < 0x20 || u == 0x7F)
            out += "\\" + QByteArray::number(u).rightJustified(3, '0');
        else
            out += c;
    }
    return out + "\"";
}

// Hex digits need no escaping, so bytes of every value, zero included, fit in a Lua string this
// way.
QByteArray hex(const QByteArray &bytes)
{
    return "\"" + bytes.toHex() + "\"";
}

// A Lua comment ends at the line break, so one left inside the text would turn the rest into code.
QByteArray comment(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return "-- " + line.toUtf8() + "\n";
}

const char *checksumName(FrameTemplate::Checksum c)
{
    switch (c) {
    case FrameTemplate::Checksum::Crc16Modbus:
        return "crc16modbus";
    case FrameTemplate::Checksum::Crc16CcittFalse:
        return "crc16ccitt";
    case FrameTemplate::Checksum::Crc16Xmodem:
        return "crc16xmodem";
    case FrameTemplate::Checksum::Crc32:
        return "crc32";
    case FrameTemplate::Checksum::Sum8:
        return "sum8";
    case FrameTemplate::Checksum::Xor8:
        return "xor8";
    }
    return "sum8";
}

// The bytes an op takes in every frame; nullopt where the frame alone does
// not say (a value from a devices file).
std::optional<int> widthOf(const Op &op)
{
    switch (op.kind) {
    case Op::Bytes:
        return static_cast<int>(op.bytes.size());
    case Op::Device:
        return LuaDissector::kDeviceDigits;
    case Op::DeviceBcd:
        // Two digits to a byte, rounded up: 11 digits would take 6 bytes.
        return (LuaDissector::kDeviceDigits + 1) / 2;
    case Op::TimeUnix:
        return 4;
    case Op::TimeBcd6:
        return 6;
    case Op::TimeBcd7:
        return 7;
    case Op::Variable:
    case Op::Received: // as wide as the field of the frame it answers
        return std::nullopt;
    case Op::Counter:
    case Op::Length:
    case Op::Checksum:
        return op.width;
    // Span markers hold no bytes, yet they keep a place in the op list so that their position can
    // be looked up.
    case Op::SpanOpen:
    case Op::SpanClose:
        return 0;
    }
    return 0;
}

// One template as the runtime's table: where each part lies, counted from the
// frame's start, or (after a part of unknown width) as -(bytes to the end) - 1.
QByteArray templateTable(const DissectorFrame &frame, const FrameTemplate &t, QStringList &notes)
{
    // Take two fixed bytes, one variable and one fixed byte. The first part lies at 0, the
    // variable is both the first and the last unknown, and the final byte lies at -2: one byte to
    // the end, less one. The extra one keeps the two countings apart, since 0 is the frame's start
    // and -1 its end. Here size is nil and min is 3.
    const QVector<Op> &ops = t.ops();
    const int n = static_cast<int>(ops.size());
    std::vector<std::optional<int>> at(static_cast<std::size_t>(n));
    int first = -1; // the first op of unknown width
    int last = -1;
    int pos = 0;
    for (int i = 0; i < n; ++i) {
        const std::optional<int> w = widthOf(ops[i]);
        if (!w) {
            if (first < 0)
                first = i;
            last = i;
        }
        // Positions from the start stop at the first unknown width; w holds a value here, because
        // first would be set otherwise.
        if (first < 0) {
            at[std::size_t(i)] = pos;
            pos += *w;
        }
    }
    QStringList variables;
    for (const Op &op : ops)
        if (op.kind == Op::Variable && !variables.contains(op.name))
            variables << op.name;
    if (first >= 0) {
        int back = 0;
        // Walks back from the end to the last unknown part, so each width read here is known.
        // Parts between two unknown ones keep no position.
        for (int i = n - 1; i > last; --i) {
            back += *widthOf(ops[i]);
            at[std::size_t(i)] = -back - 1;
        }
        notes << QStringLiteral("%1: {var:%2} comes from a devices file, and its width is not in the "
                                "frame: it is shown as the bytes between the parts before it and those after it%3.")
                     .arg(frame.name, variables.join(QStringLiteral("}, {var:")),
                          first == last ? QString()
                                        : QStringLiteral("; the parts between two such fields are not shown"));
    }
    // The total is known only when each width is; otherwise the fixed widths alone give the least
    // size.
    const std::optional<int> total = first < 0 ? std::optional<int>(pos) : std::nullopt;
    int fixed = 0;
    for (const Op &op : ops)
        fixed += widthOf(op).value_or(0);

    // Spans: from their opening to their closing op.
    std::vector<std::pair<std::optional<int>, std::optional<int>>> spans;
    for (int i = 0; i < n; ++i) {
        const Op &op = ops[i];
        if (op.kind != Op::SpanOpen && op.kind != Op::SpanClose)
            continue;
        if (op.span >= static_cast<int>(spans.size()))
            spans.resize(std::size_t(op.span) + 1);
        auto &s = spans[std::size_t(op.span)];
        // A span's end after the unknown part is its distance from the end.
        std::optional<int> p = at[std::size_t(i)];
        if (op.kind == Op::SpanOpen)
            s.first = p;
        else
            s.second = p;
    }

    QByteArray out = "  {name = " + lua(frame.name) + ", size = " +
                     (total ? QByteArray::number(*total) : QByteArray("nil")) +
                     ", min = " + QByteArray::number(fixed) + ", parts = {\n";
    bool dropped = false;
    for (int i = 0; i < n; ++i) {
        const Op &op = ops[i];
        if (op.kind == Op::SpanOpen || op.kind == Op::SpanClose)
            continue;
        const std::optional<int> p = at[std::size_t(i)];
        QByteArray part;
        const QByteArray w = QByteArray::number(widthOf(op).value_or(0));
        const QByteArray be = op.bigEndian ? "true" : "false";
        // Gives the range a length or checksum covers, and false when an end of it has no
        // position. A negative span number means everything from the frame's start up to the field
        // itself: a 2-byte checksum that ends a frame with one variable lies at -3, so it covers 0
        // to -3, all but the last two bytes.
        auto cover = [&](int span, QByteArray *from, QByteArray *to) {
            if (span < 0) {
                *from = "0";
                *to = p ? QByteArray::number(*p) : QByteArray();
                return p.has_value();
            }
            const auto &s = spans[std::size_t(span)];
            if (!s.first || !s.second)
                return false;
            *from = QByteArray::number(*s.first);
            *to = QByteArray::number(*s.second);
            return true;
        };
        // A variable is let through without a position because its range is worked out below.
        if (!p && op.kind != Op::Variable && op.kind != Op::Received) {
            dropped = true;
            continue;
        }
        switch (op.kind) {
        case Op::Bytes:
            part = "kind = \"fixed\", w = " + w + ", bytes = " + hex(op.bytes);
            break;
        case Op::Device:
            part = "kind = \"dev\", w = " + w;
            break;
        case Op::DeviceBcd:
            part = "kind = \"dev_bcd\", w = " + w;
            break;
        case Op::Counter:
            part = "kind = \"cnt\", w = " + w + ", be = " + be;
            break;
        case Op::TimeUnix:
            part = "kind = \"time_unix\", w = 4, be = " + be;
            break;
        case Op::TimeBcd6:
            part = "kind = \"time_bcd6\", w = 6";
            break;
        case Op::TimeBcd7:
            part = "kind = \"time_bcd7\", w = 7";
            break;
        case Op::Variable:
        case Op::Received: {
            // Between the part before it and the one after it, where both are known.
            std::optional<int> from;
            std::optional<int> to;
            // Only a lone unknown part can be bounded, by the fixed widths on both sides. With two
            // bytes before it and one after, from is 2 and to is -2, so in an 8-byte frame the
            // variable is bytes 2 to 6.
            if (i == first && first == last) {
                int before = 0;
                for (int k = 0; k < i; ++k)
                    before += widthOf(ops[k]).value_or(0);
                from = before;
                int after = 0;
                for (int k = i + 1; k < n; ++k)
                    after += widthOf(ops[k]).value_or(0);
                to = -after - 1;
            }
            if (!from) {
                dropped = true;
                continue;
            }
            part = "kind = \"var\", name = " + lua(op.name) + ", from = " +
                   QByteArray::number(*from) + ", to = " + QByteArray::number(*to);
            // Written here and not at the loop's end, as this part has a from and a to instead of
            // an at, and p is empty.
            out += "    {" + part + "},\n";
            continue;
        }
        case Op::Length: {
            QByteArray from, to;
            if (!cover(op.span, &from, &to)) {
                dropped = true;
                continue;
            }
            part = "kind = \"len\", w = " + w + ", be = " + be + ", from = " + from + ", to = " + to +
                   ", add = " + QByteArray::number(op.offset);
            break;
        }
        case Op::Checksum: {
            QByteArray from, to;
            if (!cover(op.span, &from, &to)) {
                dropped = true;
                continue;
            }
            part = "kind = \"sum\", algo = \"" + QByteArray(checksumName(op.checksum)) + "\", w = " + w +
                   ", be = " + be + ", from = " + from + ", to = " + to;
            break;
        }
        // Never reached, since markers are skipped above; listed so that the switch names each
        // kind.
        case Op::SpanOpen:
        case Op::SpanClose:
            break;
        }
        out += "    {at = " + QByteArray::number(*p) + ", " + part + "},\n";
    }
    if (dropped)
        notes << QStringLiteral("%1: parts whose place depends on more than one value of unknown width "
                                "are not shown or checked.").arg(frame.name);
    return out + "  }},\n";
}

QByteArray matchTable(const DissectorFrame &frame, QStringList &notes)
{
    QByteArray bytes;
    QByteArray mask;
    if (frame.matchKind == QLatin1String("text")) {
        bytes = CodePage936::fromText(frame.matchPattern);
        mask = QByteArray(bytes.size(), '\xFF');
    } else if (frame.matchKind == QLatin1String("hex") || frame.matchKind == QLatin1String("hex_any")) {
        QString digits = frame.matchPattern;
        // White space is removed first, so that stepping by two stays on byte boundaries.
        digits.remove(QRegularExpression(QStringLiteral("\\s")));
        for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
            const QString pair = digits.mid(i, 2);
            if (pair == QLatin1String("??")) {
                bytes += '\0';
                mask += '\0';
            } else {
                bytes += static_cast<char>(pair.toUInt(nullptr, 16));
                mask += '\xFF';
            }
        }
    } else {
        notes << QStringLiteral("%1: the regular expression %2 cannot be tested by the dissector: "
                                "the frames it matches are not named.")
                     .arg(frame.name, frame.matchPattern);
        return {};
    }
    // Only hex is tied to the frame's start; text and hex_any may match further in.
    const QByteArray where = frame.matchKind == QLatin1String("hex") ? "start" : "any";
    return "  {name = " + lua(frame.name) + ", match = {where = \"" + where + "\", bytes = " + hex(bytes) +
           ", mask = " + hex(mask) + "}},\n";
}

// Keeps the order of the list, which decides the name when several frames fit. A template that
// does not parse costs only its own entry: a note is added and the rest still go in.
QByteArray frames(const std::vector<DissectorFrame> &list, QStringList &notes)
{
    QByteArray out = "{\n";
    for (const DissectorFrame &f : list) {
        if (f.frame.isEmpty()) {
            out += matchTable(f, notes);
            continue;
        }
        const Parsed<FrameTemplate> t = FrameTemplate::parse(f.frame);
        if (!t) {
            notes << QStringLiteral("%1: the frame does not parse (position %2: %3) and is left out.")
                         .arg(f.name)
                         .arg(t.error().position)
                         .arg(t.error().english);
            continue;
        }
        out += templateTable(f, t.value(), notes);
    }
    return out + "}";
}

// Each kind that can be expressed returns its own table. A layout or delimiter that fails to
// parse, a gap and an unknown kind fall through to the last return, where each segment is one
// frame; the parse failures and the gap leave a note as well.
QByteArray framing(const DissectorFraming &f, QStringList &notes)
{
    const QByteArray limit = QByteArray::number(f.limit);
    if (f.kind == QLatin1String("header_length")) {
        const Parsed<FrameSplitter> s = FrameSplitter::headerLength(f.text, f.limit);
        if (s) {
            const FrameSplitter::Layout l = s->layout();
            return "{kind = \"header_length\", limit = " + limit + ", bytes = " + hex(l.bytes) +
                   ", mask = " + hex(l.mask) + ", need = " + QByteArray::number(qulonglong(l.need)) +
                   ", len_at = " + QByteArray::number(qulonglong(l.lenAt)) + ", len_w = " +
                   QByteArray::number(l.lenWidth) + ", len_be = " + (l.lenBigEndian ? "true" : "false") +
                   ", len_adds = " + QByteArray::number(qlonglong(l.lenAdds)) + ", span_at = " +
                   QByteArray::number(qulonglong(l.spanAt)) + ", trailer = " +
                   QByteArray::number(qulonglong(l.trailer)) + "}";
        }
        notes << QStringLiteral("The framing's layout does not parse (%1): each segment is read as one frame.")
                     .arg(s.error().english);
    } else if (f.kind == QLatin1String("delimiter")) {
        const Parsed<FrameSplitter> s = FrameSplitter::delimited(f.text, f.limit);
        if (s)
            return "{kind = \"delimiter\", limit = " + limit + ", bytes = " + hex(s->layout().bytes) + "}";
        notes << QStringLiteral("The framing's delimiter does not parse (%1): each segment is read as one frame.")
                     .arg(s.error().english);
    } else if (f.kind == QLatin1String("size")) {
        return "{kind = \"size\", limit = " + limit + ", size = " + QByteArray::number(f.size) + "}";
    } else if (f.kind == QLatin1String("gap")) {
        notes << QStringLiteral("The framing ends a frame at a quiet gap, which a capture's segments do not "
                                "keep: each segment is read as one frame.");
    }
    return "{kind = \"read\", limit = " + limit + "}";
}

} // namespace

namespace LuaDissector {

QByteArray generate(const DissectorProtocol &protocol)
{
    // A copy, because the protocol is const and the three calls below append to the notes; they
    // must run before the header is written, or what they add would not appear in it.
    QStringList notes = protocol.notes;
    const QByteArray framingTable = framing(protocol.framing, notes);
    const QByteArray to = frames(protocol.toCenter, notes);
    const QByteArray from = frames(protocol.fromCenter, notes);

    QByteArray out;
    out += "-- A Wireshark dissector for the device protocol of " + protocol.source.toUtf8() + ",\n";
    out += "-- made by Velkor终端模拟 / velkor-fleet. Install: copy it into Wireshark's personal\n";
    out += "-- Lua plugins folder (~/.local/lib/wireshark/plugins/ on Linux, see Help > About >\n";
    out += "-- Folders), or run tshark -X lua_script:velkor.lua. The center's port is the\n";
    out += "-- preference velkor.port (Edit > Preferences > Protocols > VELKOR).\n";
    out += "--\n";
    out += "-- Each frame is named by the first named frame of its direction that fits it:\n";
    out += "-- its size, its fixed bytes; device numbers are taken to have " +
           QByteArray::number(kDeviceDigits) + " characters.\n";
    if (!notes.isEmpty()) {
        out += "--\n-- What this dissector does not express:\n";
        for (const QString &note : notes)
            out += comment(QStringLiteral("- ") + note);
    }
    out += "\nlocal CONFIG = {\n";
    out += "  port = " + QByteArray::number(protocol.port) + ",\n";
    out += "  framing = " + framingTable + ",\n";
    out += "  to_center = " + to + ",\n";
    out += "  from_center = " + from + ",\n";
    out += "}\n\n";
    // A Lua local is visible only to the code after it, so CONFIG has to come before the runtime
    // text.
    out += LuaRuntime::kText;
    return out;
}

} // namespace LuaDissector
