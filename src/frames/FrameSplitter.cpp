#include "FrameSplitter.h"

#include "HexDigit.h"

#include <algorithm>
#include <cstring>

namespace {

bool isBlank(QChar c)
{
    // Line breaks are not blanks here, so in a layout or delimiter they end up as an error.
    return c == u' ' || c == u'\t';
}

TemplateError error(qsizetype at, const QString &reason, const QString &english)
{
    return TemplateError{int(at), reason, english};
}

// Hex pairs and blanks, for a delimiter.
Parsed<QByteArray> hexBytes(QStringView text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size();) {
        if (isBlank(text[i])) {
            ++i;
            continue;
        }
        if (hexValue(text[i]) < 0 || i + 1 >= text.size() || hexValue(text[i + 1]) < 0)
            return error(i, QStringLiteral("十六进制数字须两个一组"),
                         QStringLiteral("hex digits come in pairs"));
        out.append(char(hexValue(text[i]) * 16 + hexValue(text[i + 1])));
        i += 2;
    }
    if (out.isEmpty())
        return error(0, QStringLiteral("分隔符为空"), QStringLiteral("empty delimiter"));
    return out;
}

} // namespace

// Resets a link to its starting state. clear() alone would keep the string's capacity, so
// shrink_to_fit() asks for the memory back as well; next() leaves that out because its buffer is
// about to be filled again.
void FrameSplitter::State::clear()
{
    buffer.clear();
    buffer.shrink_to_fit();
    skip = 0;
    discarding = false;
    emitted = false;
}

Parsed<FrameSplitter> FrameSplitter::headerLength(QStringView layout, std::size_t limit)
{
    FrameSplitter s;
    s.kind_ = Kind::HeaderLength;
    s.limit_ = limit;
    bool haveLen = false, haveSpan = false, body = false, closed = false;
    for (qsizetype i = 0; i < layout.size();) {
        const QChar c = layout[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (closed) { // after the span: only the trailer's bytes
            if (c == u'?' && i + 1 < layout.size() && layout[i + 1] == u'?') {
                ++s.trailer_;
                i += 2;
                continue;
            }
            return error(i, QStringLiteral("“]”之后只可写 ??"),
                         QStringLiteral("only ?? may follow \"]\""));
        }
        if (body) {
            if (c != u']')
                return error(i, QStringLiteral("“...”之后须是“]”"),
                             QStringLiteral("\"...\" must be followed by \"]\""));
            closed = true;
            ++i;
            continue;
        }
        if (c == u'?') {
            if (i + 1 >= layout.size() || layout[i + 1] != u'?')
                return error(i, QStringLiteral("任意字节须写作“??”"),
                             QStringLiteral("write any byte as \"??\""));
            if (s.bytes_.isEmpty())
                return error(i, QStringLiteral("帧须以固定的字节开头"),
                             QStringLiteral("a frame must begin with fixed bytes"));
            s.bytes_.append('\0');
            s.mask_.append('\0');
            i += 2;
            continue;
        }
        if (c == u'[') {
            if (haveSpan)
                return error(i, QStringLiteral("只可有一个“[”"),
                             QStringLiteral("only one \"[\" is allowed"));
            haveSpan = true;
            s.spanAt_ = std::size_t(s.bytes_.size());
            ++i;
            continue;
        }
        if (c == u'.') {
            if (layout.sliced(i).startsWith(u"...") == false)
                return error(i, QStringLiteral("可变部分写作“...”"),
                             QStringLiteral("write the variable part as \"...\""));
            if (!haveSpan || !haveLen)
                return error(i, QStringLiteral("“...”之前须有 {len:…} 和“[”"),
                             QStringLiteral("\"...\" needs a {len:...} and a \"[\" before it"));
            body = true;
            i += 3;
            continue;
        }
        if (c == u'{') {
            const qsizetype close = layout.indexOf(u'}', i);
            if (close < 0)
                return error(i, QStringLiteral("缺少“}”"), QStringLiteral("missing \"}\""));
            const QStringView field = layout.sliced(i + 1, close - i - 1);
            if (!field.startsWith(u"len:"))
                return error(i, QStringLiteral("这里只可写长度字段 {len:…}"),
                             QStringLiteral("only a length field {len:...} may be here"));
            if (haveLen)
                return error(i, QStringLiteral("只可有一个长度字段"),
                             QStringLiteral("only one length field is allowed"));
            if (s.bytes_.isEmpty())
                return error(i, QStringLiteral("帧须以固定的字节开头"),
                             QStringLiteral("a frame must begin with fixed bytes"));
            QStringView width = field.sliced(4);
            qsizetype sign = width.indexOf(u'+');
            if (sign < 0)
                sign = width.indexOf(u'-');
            if (sign >= 0) {
                bool ok = false;
                const int adds = width.sliced(sign + 1).toInt(&ok);
                if (!ok || adds < 0 || adds > 65535)
                    return error(i, QStringLiteral("长度的加减数无效"),
                                 QStringLiteral("bad amount added to the length"));
                s.lenAdds_ = width[sign] == u'+' ? adds : -adds;
                width = width.first(sign);
            }
            if (width == u"1") {
                s.lenWidth_ = 1;
            } else if (width == u"2be" || width == u"2le" || width == u"4be" || width == u"4le") {
                s.lenWidth_ = width[0] == u'2' ? 2 : 4;
                s.lenBigEndian_ = width.endsWith(u"be");
            } else {
                return error(i,
                             QStringLiteral(
                                 "长度写作 {len:1}、{len:2be}、{len:2le}、{len:4be} 或 {len:4le}"),
                             QStringLiteral("write the length as {len:1}, {len:2be}, {len:2le}, "
                                            "{len:4be} or {len:4le}"));
            }
            haveLen = true;
            s.lenAt_ = std::size_t(s.bytes_.size());
            for (int k = 0; k < s.lenWidth_; ++k) {
                s.bytes_.append('\0');
                s.mask_.append('\0');
            }
            i = close + 1;
            continue;
        }
        if (hexValue(c) < 0)
            return error(i, QStringLiteral("无法识别的字符“%1”").arg(c),
                         QStringLiteral("unexpected character \"%1\"").arg(c));
        if (i + 1 >= layout.size() || hexValue(layout[i + 1]) < 0)
            return error(i, QStringLiteral("十六进制数字须两个一组"),
                         QStringLiteral("hex digits come in pairs"));
        s.bytes_.append(char(hexValue(c) * 16 + hexValue(layout[i + 1])));
        s.mask_.append(char(0xFF));
        i += 2;
    }
    if (!closed)
        return error(layout.size(), QStringLiteral("须写出长度所计的部分：[...]"),
                     QStringLiteral("write the part the length counts: [...]"));
    s.need_ = std::size_t(s.bytes_.size());
    if (s.need_ > limit)
        return error(0, QStringLiteral("帧的固定部分超过上限"),
                     QStringLiteral("the frame's fixed part is over the limit"));
    return s;
}

Parsed<FrameSplitter> FrameSplitter::delimited(QStringView hex, std::size_t limit)
{
    auto bytes = hexBytes(hex);
    if (!bytes)
        return bytes.error();
    FrameSplitter s;
    s.kind_ = Kind::Delimiter;
    s.limit_ = limit;
    s.bytes_ = bytes.value();
    if (std::size_t(s.bytes_.size()) > limit)
        return error(0, QStringLiteral("分隔符超过上限"),
                     QStringLiteral("the delimiter is over the limit"));
    return s;
}

Parsed<FrameSplitter> FrameSplitter::fixedSize(std::size_t size)
{
    if (size == 0)
        return error(0, QStringLiteral("帧长须至少 1 字节"),
                     QStringLiteral("a frame is at least 1 byte"));
    FrameSplitter s;
    s.kind_ = Kind::FixedSize;
    s.need_ = size;
    s.limit_ = size;
    return s;
}

FrameSplitter FrameSplitter::idleGap(std::size_t limit)
{
    FrameSplitter s;
    s.kind_ = Kind::IdleGap;
    s.limit_ = limit;
    return s;
}

// The default kind is PerRead, which uses none of the other settings; next() does not apply the
// limit to it.
FrameSplitter FrameSplitter::perRead()
{
    return FrameSplitter();
}

bool FrameSplitter::next(State &state, std::string_view &input, std::string_view &frame,
                         Tally &tally) const
{
    // The last frame was a view of the buffer, so it could not be cleared when it was returned.
    // This has to come before the dispatch, or the old frame's bytes would be taken for the start
    // of the next one.
    if (state.emitted) {
        state.buffer.clear();
        state.emitted = false;
    }
    switch (kind_) {
    case Kind::PerRead:
        if (input.empty())
            return false;
        frame = input;
        input = {};
        ++tally.frames;
        return true;
    case Kind::HeaderLength:
        return nextHeaderLength(state, input, frame, tally);
    case Kind::Delimiter:
        return nextDelimited(state, input, frame, tally);
    case Kind::FixedSize:
        return nextFixed(state, input, frame, tally);
    case Kind::IdleGap:
        // No frame can end here, because its end is a silence and not a byte. The input is stored
        // and the caller reports the gap through flush().
        takeGap(state, input, tally);
        return false;
    }
    return false;
}

bool FrameSplitter::flush(State &state, std::string_view &frame, Tally &tally) const
{
    // After one flush() the buffer still holds the frame it handed out. Clearing it here makes a
    // second gap with no bytes in between return false and not the same frame again.
    if (state.emitted) {
        state.buffer.clear();
        state.emitted = false;
    }
    // The frame that ended was too long and takeGap() has already counted it, so the gap just
    // makes room for the next one.
    if (state.discarding) {
        state.discarding = false;
        state.buffer.clear();
        return false;
    }
    if (state.buffer.empty())
        return false;
    frame = state.buffer;
    state.emitted = true;
    ++tally.frames;
    return true;
}

std::size_t FrameSplitter::syncAt(std::string_view bytes, std::size_t from) const
{
    if (from >= bytes.size())
        return std::string_view::npos;
    const void *hit = std::memchr(bytes.data() + from, bytes_[0], bytes.size() - from);
    return hit ? std::size_t(static_cast<const char *>(hit) - bytes.data())
               : std::string_view::npos;
}

// Compares the fixed bytes of the layout. The caller must supply at least need_ bytes, as there is
// no bounds check here.
bool FrameSplitter::headerMatches(std::string_view bytes) const
{
    for (std::size_t k = 0; k < need_; ++k)
        if ((bytes[k] & mask_[qsizetype(k)]) != bytes_[qsizetype(k)])
            return false;
    return true;
}

std::uint64_t FrameSplitter::frameSize(std::string_view head) const
{
    std::uint64_t value = 0;
    for (int k = 0; k < lenWidth_; ++k) {
        const int at = lenBigEndian_ ? k : lenWidth_ - 1 - k;
        value = (value << 8) | static_cast<unsigned char>(head[lenAt_ + std::size_t(at)]);
    }
    const std::int64_t span = std::int64_t(value) - lenAdds_;
    // The span holds at least the layout's own bytes within it.
    if (span < std::int64_t(need_ - spanAt_))
        return 0;
    return spanAt_ + std::uint64_t(span) + trailer_;
}

// Each turn of the loop is in one of three states: skipping an oversized frame, holding nothing,
// or holding the start of a frame. With nothing held the search runs on the input itself and
// copies only what is left incomplete at its end.
bool FrameSplitter::nextHeaderLength(State &s, std::string_view &in, std::string_view &frame,
                                     Tally &t) const
{
    for (;;) {
        // The skip may outlast several reads. With a 5000-byte frame and reads of 1500, it goes
        // 3500, 2000, 500, and the fourth read drops 500 and continues with its other 1000 bytes.
        if (s.skip > 0) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(s.skip, in.size()));
            in.remove_prefix(n);
            s.skip -= n;
            if (s.skip > 0)
                return false;
        }
        if (s.buffer.empty()) {
            if (in.empty())
                return false;
            const std::size_t at = syncAt(in, 0);
            if (at == std::string_view::npos) {
                t.stray += in.size();
                in = {};
                return false;
            }
            t.stray += at;
            in.remove_prefix(at);
            // Too short to judge the header, so the bytes wait for the next read. They are not
            // stray yet, as they may still prove to be a frame.
            if (in.size() < need_) {
                s.buffer.assign(in);
                in = {};
                return false;
            }
            const std::uint64_t total = headerMatches(in) ? frameSize(in) : 0;
            if (total == 0) { // not a frame's start after all
                // Drops one byte and not the whole header, since the true start may lie among the
                // bytes just compared.
                ++t.stray;
                in.remove_prefix(1);
                continue;
            }
            if (total > limit_) {
                ++t.oversized;
                s.skip = total;
                continue;
            }
            if (in.size() >= total) {
                frame = in.substr(0, std::size_t(total));
                in.remove_prefix(std::size_t(total));
                ++t.frames;
                return true;
            }
            s.buffer.assign(in);
            in = {};
            return false;
        }
        // Tops the buffer up to need_ and no further. If the header then proves false, the bytes
        // after it are still in the input and can be searched there.
        if (s.buffer.size() < need_) {
            const std::size_t n = std::min(need_ - s.buffer.size(), in.size());
            s.buffer.append(in.substr(0, n));
            in.remove_prefix(n);
            if (s.buffer.size() < need_)
                return false;
        }
        const std::uint64_t total = headerMatches(s.buffer) ? frameSize(s.buffer) : 0;
        if (total == 0) {
            // Held bytes that are no frame's start: look for one further on.
            const std::size_t at = syncAt(s.buffer, 1);
            // With "AA 55 {len:1} [...]" and AA AA 55 held, the header fails, the next AA is found
            // at 1, and one byte is dropped. AA 55 stays and the loop fetches one more byte for
            // the length.
            const std::size_t drop = at == std::string_view::npos ? s.buffer.size() : at;
            t.stray += drop;
            s.buffer.erase(0, drop);
            continue;
        }
        if (total > limit_) {
            ++t.oversized;
            // The bytes already held belong to the oversized frame, so they are taken off what
            // remains to be skipped.
            s.skip = total - s.buffer.size();
            s.buffer.clear();
            continue;
        }
        const std::size_t n = std::min(std::size_t(total) - s.buffer.size(), in.size());
        s.buffer.append(in.substr(0, n));
        in.remove_prefix(n);
        if (s.buffer.size() < total)
            return false;
        frame = s.buffer;
        s.emitted = true;
        ++t.frames;
        return true;
    }
}

bool FrameSplitter::nextDelimited(State &s, std::string_view &in, std::string_view &frame,
                                  Tally &t) const
{
    const std::string_view delim(bytes_.constData(), std::size_t(bytes_.size()));
    for (;;) {
        if (in.empty())
            return false;
        // Past the delimiter in `in`: one that began in the bytes held first.
        std::size_t end = std::string_view::npos;
        // Looks for a delimiter split between the held bytes and the input. With 0D 0A, 41 0D held
        // and 0A 42 arriving, k = 1 matches and end is 1, so the frame is 41 0D 0A. The longest
        // held part is tried first because it gives the earliest end. Such an end also comes
        // before anything find() could return, as it uses less than a whole delimiter of the
        // input.
        for (std::size_t k = std::min(delim.size() - 1, s.buffer.size()); k >= 1; --k) {
            if (in.size() >= delim.size() - k &&
                std::string_view(s.buffer).substr(s.buffer.size() - k) == delim.substr(0, k) &&
                in.substr(0, delim.size() - k) == delim.substr(k)) {
                end = delim.size() - k;
                break;
            }
        }
        if (end == std::string_view::npos) {
            const std::size_t at = in.find(delim);
            if (at != std::string_view::npos)
                end = at + delim.size();
        }
        if (end != std::string_view::npos) {
            const std::size_t size = s.buffer.size() + end;
            // The size includes the delimiter. A frame being discarded was counted when it passed
            // the limit, so here its end is merely consumed and the search goes on behind it.
            if (s.discarding || size > limit_) {
                if (!s.discarding)
                    ++t.oversized;
                s.discarding = false;
                s.buffer.clear();
                in.remove_prefix(end);
                continue;
            }
            if (s.buffer.empty()) {
                frame = in.substr(0, end);
                in.remove_prefix(end);
            } else {
                s.buffer.append(in.substr(0, end));
                in.remove_prefix(end);
                frame = s.buffer;
                s.emitted = true;
            }
            ++t.frames;
            return true;
        }
        // No delimiter has ended the frame yet, so it is already longer than the limit whatever
        // follows. The flag keeps later reads from counting it again.
        if (!s.discarding && s.buffer.size() + in.size() > limit_) {
            ++t.oversized;
            s.discarding = true;
        }
        s.buffer.append(in);
        in = {};
        if (s.discarding && s.buffer.size() >= delim.size())
            s.buffer.erase(0, s.buffer.size() - (delim.size() - 1)); // enough to meet its end
        return false;
    }
}

// Since a size of 0 is refused on creation, every frame returned here uses up input. A whole frame
// in the input is viewed in place; otherwise the buffer is filled to exactly need_ bytes and the
// rest stays for the next call.
bool FrameSplitter::nextFixed(State &s, std::string_view &in, std::string_view &frame,
                              Tally &t) const
{
    if (s.buffer.empty()) {
        if (in.size() >= need_) {
            frame = in.substr(0, need_);
            in.remove_prefix(need_);
            ++t.frames;
            return true;
        }
        s.buffer.assign(in);
        in = {};
        return false;
    }
    const std::size_t n = std::min(need_ - s.buffer.size(), in.size());
    s.buffer.append(in.substr(0, n));
    in.remove_prefix(n);
    if (s.buffer.size() < need_)
        return false;
    frame = s.buffer;
    s.emitted = true;
    ++t.frames;
    return true;
}

// Collects until flush(). Once the limit is passed the held bytes go and further input is dropped,
// so the frame is counted as oversized once, however many reads it takes.
void FrameSplitter::takeGap(State &s, std::string_view &in, Tally &t) const
{
    if (!s.discarding && s.buffer.size() + in.size() > limit_) {
        ++t.oversized;
        s.discarding = true;
        s.buffer.clear();
    }
    if (!s.discarding)
        s.buffer.append(in);
    in = {};
}
