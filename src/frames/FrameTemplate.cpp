#include "FrameTemplate.h"

#include "../platform/CodePage936.h"
#include "Checksums.h"
#include "HexDigit.h"

#include <QDateTime>
#include <QVarLengthArray>

namespace {

// Limits the brackets in one template, nested or not; render() keeps a start and an end for each.
constexpr int kMaxSpans = 64;
// Also the inline capacity of the parser's two stacks, so they never need the heap.
constexpr int kMaxDepth = 16;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Appends the low width bytes of the value and drops higher ones. 0x1234 in two bytes uses the
// shifts 8 and 0 for big-endian, giving 12 34, and 0 and 8 for little-endian, giving 34 12.
void appendNumber(QByteArray &out, quint64 value, int width, bool bigEndian)
{
    for (int i = 0; i < width; ++i) {
        const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
        out.append(char((value >> shift) & 0xFF));
    }
}

// The same byte order as appendNumber(), but over bytes that already exist; the caller must have
// reserved width bytes at that place.
void writeNumber(char *at, quint64 value, int width, bool bigEndian)
{
    for (int i = 0; i < width; ++i) {
        const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
        at[i] = char((value >> shift) & 0xFF);
    }
}

// Decimal digits packed two to a byte; anything that is not a digit counts as 0.
void appendBcd(QByteArray &out, QByteArrayView digits)
{
    // An odd count puts the first digit alone in a byte, as if a zero stood before it: "123"
    // becomes 01 23, and "1234" becomes 12 34.
    const bool odd = digits.size() % 2 != 0;
    auto digit = [&](qsizetype i) -> int {
        const char c = digits[i];
        return (c >= '0' && c <= '9') ? c - '0' : 0;
    };
    qsizetype i = 0;
    if (odd) {
        out.append(char(digit(0)));
        i = 1;
    }
    for (; i + 1 < digits.size(); i += 2)
        out.append(char((digit(i) << 4) | digit(i + 1)));
}

// Packs the last two decimal digits, so 59 becomes the byte 0x59 and hundreds are dropped.
void appendTwoDigits(QByteArray &out, int value)
{
    out.append(char(((value / 10 % 10) << 4) | (value % 10)));
}

} // namespace

// Reads one line left to right; each error names the character where it was
// noticed.
class TemplateParser
{
public:
    // Keeps a view and not a copy, so the text must outlive the parser. The parser is good for one
    // run, since the position is never set back.
    explicit TemplateParser(QStringView text) : s_(text) {}

    Parsed<FrameTemplate> run()
    {
        FrameTemplate t;
        t.text_ = s_.toString();
        QVarLengthArray<int, kMaxDepth> open;   // span indexes
        QVarLengthArray<int, kMaxDepth> openAt; // their '[' positions
        int justClosed = -1;                    // span whose ']' was the last token
        bool any = false;
        while (true) {
            skipBlanks();
            if (i_ >= s_.size())
                break;
            const QChar c = s_[i_];
            int closedNow = -1;
            if (hexValue(c) >= 0) {
                QByteArray bytes;
                while (i_ < s_.size() && hexValue(s_[i_]) >= 0) {
                    if (i_ + 1 >= s_.size() || hexValue(s_[i_ + 1]) < 0)
                        return err(i_, QStringLiteral("十六进制数字须两个一组"),
                                   QStringLiteral("hex digits come in pairs"));
                    bytes.append(char(hexValue(s_[i_]) * 16 + hexValue(s_[i_ + 1])));
                    i_ += 2;
                }
                appendBytes(t, bytes);
            } else if (c == u'"') {
                auto bytes = quoted();
                if (!bytes)
                    return *error_;
                appendBytes(t, *bytes);
            } else if (c == u'[') {
                if (open.size() >= kMaxDepth)
                    return err(
                        i_, QStringLiteral("[ ] 嵌套过深（最多 %1 层）").arg(kMaxDepth),
                        QStringLiteral("[ ] nested too deep (at most %1 levels)").arg(kMaxDepth));
                if (t.spanCount_ >= kMaxSpans)
                    return err(i_, QStringLiteral("[ ] 过多（最多 %1 个）").arg(kMaxSpans),
                               QStringLiteral("too many [ ] (at most %1)").arg(kMaxSpans));
                FrameTemplate::Op op;
                op.kind = FrameTemplate::Op::SpanOpen;
                op.span = t.spanCount_++;
                open.append(op.span);
                openAt.append(int(i_));
                t.ops_.append(op);
                ++i_;
            } else if (c == u']') {
                if (open.isEmpty())
                    return err(i_, QStringLiteral("“]”前面没有对应的“[”"),
                               QStringLiteral("\"]\" without a \"[\" before it"));
                FrameTemplate::Op op;
                op.kind = FrameTemplate::Op::SpanClose;
                op.span = open.back();
                open.pop_back();
                openAt.pop_back();
                closedNow = op.span;
                t.ops_.append(op);
                ++i_;
            } else if (c == u'{') {
                if (!field(t, justClosed, open.isEmpty() ? -1 : open.back()))
                    return *error_;
            } else {
                return err(i_, QStringLiteral("无法识别的字符“%1”").arg(c),
                           QStringLiteral("unexpected character \"%1\"").arg(c));
            }
            any = true;
            justClosed = closedNow;
        }
        if (!open.isEmpty())
            return err(openAt.back(), QStringLiteral("“[”没有对应的“]”"),
                       QStringLiteral("\"[\" without a matching \"]\""));
        if (!any)
            return err(0, QStringLiteral("模板为空"), QStringLiteral("empty template"));
        for (const FrameTemplate::Op &op : t.ops_)
            t.sizeHint_ += int(op.bytes.size()) + op.width +
                           (op.kind == FrameTemplate::Op::TimeBcd6 ? 6 : 0) +
                           (op.kind == FrameTemplate::Op::TimeBcd7 ? 7 : 0);
        return t;
    }

private:
    // A part of the line, named in both languages for the errors about it.
    struct Named
    {
        QString chinese;
        QString english;
    };

    TemplateError err(qsizetype at, QString reason, QString english)
    {
        return TemplateError{int(at), std::move(reason), std::move(english)};
    }

    bool fail(qsizetype at, QString reason, QString english)
    {
        error_ = err(at, std::move(reason), std::move(english));
        return false;
    }

    void skipBlanks()
    {
        while (i_ < s_.size() && isBlank(s_[i_]))
            ++i_;
    }

    static void appendBytes(FrameTemplate &t, const QByteArray &bytes)
    {
        // Neighbouring literals are joined, so 7E "AB" becomes one operation of three bytes and
        // rendering copies them in one go.
        if (!t.ops_.isEmpty() && t.ops_.back().kind == FrameTemplate::Op::Bytes) {
            t.ops_.back().bytes += bytes;
            return;
        }
        FrameTemplate::Op op;
        op.kind = FrameTemplate::Op::Bytes;
        op.bytes = bytes;
        t.ops_.append(op);
    }

    // "text" with \" \\ \r \n \t; encoded whole so that code page 936 sees
    // each character once.
    std::optional<QByteArray> quoted()
    {
        const qsizetype start = i_++;
        QByteArray bytes;
        QString run;
        qsizetype runStart = i_;
        auto flush = [&]() -> bool {
            if (run.isEmpty())
                return true;
            auto encoded = CodePage936::fromTextExactly(run);
            if (!encoded) {
                // Name the first character that code page 936 lacks.
                for (qsizetype k = 0; k < run.size(); ++k) {
                    const qsizetype len = run[k].isHighSurrogate() && k + 1 < run.size() ? 2 : 1;
                    if (!CodePage936::fromTextExactly(run.mid(k, len)))
                        return fail(
                            runStart + k,
                            QStringLiteral("“%1”无法用代码页 936（GBK）表示").arg(run.mid(k, len)),
                            QStringLiteral("\"%1\" has no code page 936 (GBK) form")
                                .arg(run.mid(k, len)));
                    k += len - 1;
                }
                return fail(runStart, QStringLiteral("文字无法用代码页 936（GBK）表示"),
                            QStringLiteral("the text has no code page 936 (GBK) form"));
            }
            bytes += *encoded;
            run.clear();
            return true;
        };
        while (true) {
            if (i_ >= s_.size()) {
                fail(start, QStringLiteral("引号没有闭合"), QStringLiteral("unclosed quote"));
                return std::nullopt;
            }
            const QChar c = s_[i_];
            if (c == u'"') {
                if (!flush())
                    return std::nullopt;
                ++i_;
                return bytes;
            }
            if (c == u'\\') {
                if (i_ + 1 >= s_.size()) {
                    fail(start, QStringLiteral("引号没有闭合"), QStringLiteral("unclosed quote"));
                    return std::nullopt;
                }
                const QChar e = s_[i_ + 1];
                char raw = 0;
                if (e == u'"' || e == u'\\') {
                    if (run.isEmpty())
                        runStart = i_ + 1;
                    run.append(e);
                    i_ += 2;
                    continue;
                }
                if (e == u'r')
                    raw = '\r';
                else if (e == u'n')
                    raw = '\n';
                else if (e == u't')
                    raw = '\t';
                else if (e == u'0')
                    raw = '\0';
                else {
                    fail(
                        i_,
                        QStringLiteral("未知的转义“\\%1”（可用 \\\" \\\\ \\r \\n \\t \\0）").arg(e),
                        QStringLiteral("unknown escape \"\\%1\" (use \\\" \\\\ \\r \\n \\t \\0)")
                            .arg(e));
                    return std::nullopt;
                }
                if (!flush())
                    return std::nullopt;
                bytes.append(raw);
                i_ += 2;
                runStart = i_;
                continue;
            }
            if (run.isEmpty())
                runStart = i_;
            run.append(c);
            ++i_;
        }
    }

    // Width and byte order: "1", "2be", "4le", ...; widths from allowed.
    bool widthAndOrder(QStringView arg, qsizetype at, std::initializer_list<int> allowed,
                       const Named &what, quint8 &width, bool &bigEndian, QStringView &rest)
    {
        qsizetype k = 0;
        while (k < arg.size() && arg[k].isDigit())
            ++k;
        QStringList widths;
        for (int w : allowed)
            widths << QString::number(w);
        const QString allowedText = widths.join(QStringLiteral("、"));
        const QString allowedEnglish =
            widths.size() < 2 ? widths.join(QString())
                              : widths.first(widths.size() - 1).join(QStringLiteral(", ")) +
                                    QStringLiteral(" or ") + widths.back();
        if (k == 0)
            return fail(
                at, QStringLiteral("%1须写明宽度（%2 字节）").arg(what.chinese, allowedText),
                QStringLiteral("%1 needs its width (%2 bytes)").arg(what.english, allowedEnglish));
        const int w = arg.first(k).toInt();
        if (std::find(allowed.begin(), allowed.end(), w) == allowed.end())
            return fail(at, QStringLiteral("%1的宽度须为 %2 字节").arg(what.chinese, allowedText),
                        QStringLiteral("%1 is %2 bytes wide").arg(what.english, allowedEnglish));
        width = quint8(w);
        QStringView tail = arg.sliced(k);
        bigEndian = true;
        if (tail.startsWith(u"be", Qt::CaseInsensitive)) {
            tail = tail.sliced(2);
        } else if (tail.startsWith(u"le", Qt::CaseInsensitive)) {
            bigEndian = false;
            tail = tail.sliced(2);
        } else if (w > 1) {
            return fail(at + k,
                        QStringLiteral("%1须写明字节序：be（高字节在前）或 le（低字节在前）")
                            .arg(what.chinese),
                        QStringLiteral(
                            "%1 needs its byte order: be (high byte first) or le (low byte first)")
                            .arg(what.english));
        }
        rest = tail;
        return true;
    }

    bool byteOrder(QStringView arg, qsizetype at, const Named &what, bool &bigEndian)
    {
        if (arg.compare(u"be", Qt::CaseInsensitive) == 0)
            bigEndian = true;
        else if (arg.compare(u"le", Qt::CaseInsensitive) == 0)
            bigEndian = false;
        else
            return fail(at,
                        QStringLiteral("%1须写明字节序：be（高字节在前）或 le（低字节在前）")
                            .arg(what.chinese),
                        QStringLiteral(
                            "%1 needs its byte order: be (high byte first) or le (low byte first)")
                            .arg(what.english));
        return true;
    }

    // Looks ahead without moving i_, so the bracket is still there for run() to read as the next
    // token.
    bool nextIsSpanOpen() const
    {
        qsizetype k = i_;
        while (k < s_.size() && isBlank(s_[k]))
            ++k;
        return k < s_.size() && s_[k] == u'[';
    }

    // {name} or {name:arg}
    bool field(FrameTemplate &t, int justClosed, int innermostOpen)
    {
        const qsizetype open = i_;
        const qsizetype close = s_.indexOf(u'}', open);
        if (close < 0)
            return fail(open, QStringLiteral("“{”没有对应的“}”"),
                        QStringLiteral("\"{\" without a matching \"}\""));
        const QStringView inside = s_.sliced(open + 1, close - open - 1);
        const qsizetype colon = inside.indexOf(u':');
        const QStringView name = (colon < 0 ? inside : inside.first(colon)).trimmed();
        const QStringView arg = colon < 0 ? QStringView() : inside.sliced(colon + 1).trimmed();
        const qsizetype nameAt = open + 1;
        qsizetype argAt = colon < 0 ? close : open + 1 + colon + 1;
        while (argAt < close && isBlank(s_[argAt]))
            ++argAt;
        i_ = close + 1;
        const QString n = name.toString().toLower();
        FrameTemplate::Op op;

        auto noArg = [&]() {
            if (colon >= 0)
                return fail(argAt, QStringLiteral("字段 {%1} 不带参数").arg(n),
                            QStringLiteral("field {%1} takes no argument").arg(n));
            return true;
        };

        if (n == u"dev") {
            if (colon < 0 || arg.isEmpty()) {
                op.kind = FrameTemplate::Op::Device;
            } else if (arg.compare(u"bcd", Qt::CaseInsensitive) == 0) {
                op.kind = FrameTemplate::Op::DeviceBcd;
            } else {
                return fail(argAt, QStringLiteral("{dev} 的参数只能是 bcd"),
                            QStringLiteral("the only argument {dev} takes is bcd"));
            }
        } else if (n == u"cnt") {
            op.kind = FrameTemplate::Op::Counter;
            op.width = 1;
            if (colon >= 0) {
                QStringView rest;
                if (!widthAndOrder(arg, argAt, {1, 2, 4, 8},
                                   Named{QStringLiteral("计数器"), QStringLiteral("a counter")},
                                   op.width, op.bigEndian, rest))
                    return false;
                if (!rest.isEmpty())
                    return fail(argAt, QStringLiteral("计数器的参数形如 1、2be、4le"),
                                QStringLiteral("a counter's argument looks like 1, 2be, 4le"));
            }
            t.usesCounter_ = true;
        } else if (n == u"time") {
            if (arg.compare(u"bcd", Qt::CaseInsensitive) == 0) {
                op.kind = FrameTemplate::Op::TimeBcd6;
            } else if (arg.compare(u"bcd7", Qt::CaseInsensitive) == 0) {
                op.kind = FrameTemplate::Op::TimeBcd7;
            } else if (arg.compare(u"be", Qt::CaseInsensitive) == 0 ||
                       arg.compare(u"le", Qt::CaseInsensitive) == 0) {
                op.kind = FrameTemplate::Op::TimeUnix;
                op.width = 4;
                op.bigEndian = arg.compare(u"be", Qt::CaseInsensitive) == 0;
            } else {
                return fail(argAt,
                            QStringLiteral("时间字段须为 {time:be}、{time:le}（Unix 秒，4 字节）、"
                                           "{time:bcd}（年月日时分秒）或 {time:bcd7}（四位年份）"),
                            QStringLiteral("a time field is {time:be}, {time:le} (Unix seconds, 4 "
                                           "bytes), {time:bcd} (YYMMDDhhmmss) or {time:bcd7} "
                                           "(four-digit year)"));
            }
        } else if (n == u"var") {
            if (arg.isEmpty())
                return fail(argAt, QStringLiteral("变量名为空，应写作 {var:名称}"),
                            QStringLiteral("empty variable name; write {var:NAME}"));
            op.kind = FrameTemplate::Op::Variable;
            op.name = arg.toString();
        } else if (n == u"rx") {
            if (arg.isEmpty())
                return fail(argAt, QStringLiteral("字段名为空，应写作 {rx:名称}"),
                            QStringLiteral("empty field name; write {rx:NAME}"));
            op.kind = FrameTemplate::Op::Received;
            op.name = arg.toString();
        } else if (n == u"len") {
            op.kind = FrameTemplate::Op::Length;
            QStringView rest;
            if (colon < 0)
                return fail(close, QStringLiteral("长度须写明宽度，如 {len:1} 或 {len:2be}"),
                            QStringLiteral("a length needs its width, as in {len:1} or {len:2be}"));
            if (!widthAndOrder(arg, argAt, {1, 2, 4},
                               Named{QStringLiteral("长度"), QStringLiteral("a length")}, op.width,
                               op.bigEndian, rest))
                return false;
            if (!rest.isEmpty()) {
                bool okNumber = false;
                const qint64 offset =
                    rest.sliced(rest.startsWith(u'+') ? 1 : 0).toLongLong(&okNumber);
                if (!okNumber || !(rest.startsWith(u'+') || rest.startsWith(u'-')) ||
                    offset > 65535 || offset < -65535)
                    return fail(
                        argAt, QStringLiteral("长度的修正值须写作 +N 或 -N，如 {len:1+2}"),
                        QStringLiteral("write a length's adjustment as +N or -N, as in {len:1+2}"));
                op.offset = offset;
            }
            if (nextIsSpanOpen())
                op.span = t.spanCount_; // the span about to open
            else if (innermostOpen >= 0)
                op.span = innermostOpen;
            else
                return fail(
                    open, QStringLiteral("长度字段须紧接在“[”之前，或位于 [ ] 之内"),
                    QStringLiteral("a length field goes right before a \"[\" or inside [ ]"));
        } else if (const auto sum = checksumByName(n)) {
            op.kind = FrameTemplate::Op::Checksum;
            op.checksum = *sum;
            if (*sum == FrameTemplate::Checksum::Sum8 || *sum == FrameTemplate::Checksum::Xor8) {
                op.width = 1;
                if (!noArg())
                    return false;
            } else {
                op.width = *sum == FrameTemplate::Checksum::Crc32 ? 4 : 2;
                if (!byteOrder(arg, argAt,
                               Named{QStringLiteral("校验 {%1}").arg(n),
                                     QStringLiteral("checksum {%1}").arg(n)},
                               op.bigEndian))
                    return false;
            }
            op.span = justClosed;
        } else {
            return fail(nameAt,
                        QStringLiteral("未知字段“%1”（可用 dev、cnt、time、var、len、crc16modbus、"
                                       "crc16ccitt、crc16xmodem、crc32、sum8、xor8）")
                            .arg(name.toString()),
                        QStringLiteral("unknown field \"%1\" (use dev, cnt, time, var, rx, len, "
                                       "crc16modbus, crc16ccitt, crc16xmodem, crc32, sum8, xor8)")
                            .arg(name.toString()));
        }
        t.ops_.append(op);
        return true;
    }

    // Expects a name already in lower case, as field() passes it. No result means the name is no
    // checksum, and field() then reports an unknown field.
    static std::optional<FrameTemplate::Checksum> checksumByName(const QString &n)
    {
        if (n == u"crc16modbus")
            return FrameTemplate::Checksum::Crc16Modbus;
        if (n == u"crc16ccitt")
            return FrameTemplate::Checksum::Crc16CcittFalse;
        if (n == u"crc16xmodem")
            return FrameTemplate::Checksum::Crc16Xmodem;
        if (n == u"crc32")
            return FrameTemplate::Checksum::Crc32;
        if (n == u"sum8")
            return FrameTemplate::Checksum::Sum8;
        if (n == u"xor8")
            return FrameTemplate::Checksum::Xor8;
        return std::nullopt;
    }

    QStringView s_;
    qsizetype i_ = 0;
    std::optional<TemplateError> error_;
};

Parsed<FrameTemplate> FrameTemplate::parse(QStringView text)
{
    return TemplateParser(text).run();
}

// Gives the names in order of first appearance, and a name used several times once.
QStringList FrameTemplate::variables() const
{
    QStringList names;
    for (const Op &op : ops_)
        if (op.kind == Op::Variable && !names.contains(op.name))
            names << op.name;
    return names;
}

QStringList FrameTemplate::receivedFields() const
{
    QStringList names;
    for (const Op &op : ops_)
        if (op.kind == Op::Received && !names.contains(op.name))
            names << op.name;
    return names;
}

quint64 FrameTemplate::checksumOf(Checksum kind, QByteArrayView covered)
{
    switch (kind) {
    case Checksum::Crc16Modbus:
        return Checksums::crc16Modbus(covered);
    case Checksum::Crc16CcittFalse:
        return Checksums::crc16CcittFalse(covered);
    case Checksum::Crc16Xmodem:
        return Checksums::crc16Xmodem(covered);
    case Checksum::Crc32:
        return Checksums::crc32(covered);
    case Checksum::Sum8:
        return Checksums::sum8(covered);
    case Checksum::Xor8:
        return Checksums::xor8(covered);
    }
    return 0;
}

QString FrameTemplate::checksumName(Checksum kind)
{
    switch (kind) {
    case Checksum::Crc16Modbus:
        return QStringLiteral("crc16modbus");
    case Checksum::Crc16CcittFalse:
        return QStringLiteral("crc16ccitt");
    case Checksum::Crc16Xmodem:
        return QStringLiteral("crc16xmodem");
    case Checksum::Crc32:
        return QStringLiteral("crc32");
    case Checksum::Sum8:
        return QStringLiteral("sum8");
    case Checksum::Xor8:
        return QStringLiteral("xor8");
    }
    return {};
}

QByteArray FrameTemplate::render(const TemplateContext &ctx, quint64 counter) const
{
    QByteArray out;
    // One allocation for the usual frame: the fixed part and a device number or two.
    out.reserve(sizeHint_ + 2 * ctx.deviceNumber.size() + 16);
    QVarLengthArray<int, 8> spanStart(spanCount_);
    QVarLengthArray<int, 8> spanEnd(spanCount_);
    struct Fixup
    {
        int at;
        const Op *op;
    };
    QVarLengthArray<Fixup, 8> lengths;
    QVarLengthArray<Fixup, 8> sums;

    const auto localTime = [&] { return QDateTime::fromMSecsSinceEpoch(ctx.nowMsecsSinceEpoch); };

    for (const Op &op : ops_) {
        switch (op.kind) {
        case Op::Bytes:
            out += op.bytes;
            break;
        case Op::Device:
            out += ctx.deviceNumber;
            break;
        case Op::DeviceBcd:
            appendBcd(out, ctx.deviceNumber);
            break;
        case Op::Counter:
            appendNumber(out, counter, op.width, op.bigEndian);
            break;
        case Op::TimeUnix:
            appendNumber(out, quint64(ctx.nowMsecsSinceEpoch / 1000), op.width, op.bigEndian);
            break;
        case Op::TimeBcd6:
        case Op::TimeBcd7: {
            const QDateTime t = localTime();
            const QDate d = t.date();
            const QTime h = t.time();
            if (op.kind == Op::TimeBcd7)
                appendTwoDigits(out, d.year() / 100);
            appendTwoDigits(out, d.year() % 100);
            appendTwoDigits(out, d.month());
            appendTwoDigits(out, d.day());
            appendTwoDigits(out, h.hour());
            appendTwoDigits(out, h.minute());
            appendTwoDigits(out, h.second());
            break;
        }
        case Op::Variable:
            if (ctx.values) {
                const auto it = ctx.values->constFind(op.name);
                if (it != ctx.values->constEnd())
                    out += *it;
            }
            break;
        case Op::Received:
            if (ctx.received) {
                const auto it = ctx.received->constFind(op.name);
                if (it != ctx.received->constEnd())
                    out += *it;
            }
            break;
        case Op::Length:
            lengths.append({int(out.size()), &op});
            out.append(op.width, '\0');
            break;
        case Op::Checksum:
            sums.append({int(out.size()), &op});
            out.append(op.width, '\0');
            break;
        case Op::SpanOpen:
            spanStart[op.span] = int(out.size());
            break;
        case Op::SpanClose:
            spanEnd[op.span] = int(out.size());
            break;
        }
    }

    // Lengths first: a checksum may cover a length, never the other way round
    // (a length counts bytes, whatever their values).
    for (const Fixup &f : lengths) {
        const qint64 size = spanEnd[f.op->span] - spanStart[f.op->span] + f.op->offset;
        writeNumber(out.data() + f.at, quint64(size), f.op->width, f.op->bigEndian);
    }
    // Each checksum covers bytes before it only, so in order of position every
    // one it covers is already final.
    for (const Fixup &f : sums) {
        const int from = f.op->span >= 0 ? spanStart[f.op->span] : 0;
        const int to = f.op->span >= 0 ? spanEnd[f.op->span] : f.at;
        const QByteArrayView covered(out.constData() + from, to - from);
        const quint64 value = checksumOf(f.op->checksum, covered);
        writeNumber(out.data() + f.at, value, f.op->width, f.op->bigEndian);
    }
    return out;
}
