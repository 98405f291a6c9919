#include "FrameMatcher.h"

#include "../platform/CodePage936.h"
#include "HexDigit.h"

Parsed<FrameMatcher> FrameMatcher::parse(Kind kind, QStringView pattern)
{
    FrameMatcher m;
    m.kind_ = kind;
    m.pattern_ = pattern.toString();
    switch (kind) {
    case Kind::HexAtStart:
    case Kind::HexAnywhere: {
        qsizetype i = 0;
        while (i < pattern.size()) {
            const QChar c = pattern[i];
            if (c == u' ' || c == u'\t') {
                ++i;
                continue;
            }
            if (c == u'?') {
                if (i + 1 >= pattern.size() || pattern[i + 1] != u'?')
                    return TemplateError{int(i), QStringLiteral("任意字节须写作“??”"),
                                         QStringLiteral("write any byte as \"??\"")};
                m.bytes_.append('\0');
                m.mask_.append('\0');
                m.wild_ = true;
                i += 2;
                continue;
            }
            if (hexValue(c) < 0)
                return TemplateError{
                    int(i), QStringLiteral("无法识别的字符“%1”（只可写十六进制数字和 ??）").arg(c),
                    QStringLiteral(
                        "unexpected character \"%1\" (only hex digits and ?? are allowed)")
                        .arg(c)};
            if (i + 1 >= pattern.size() || hexValue(pattern[i + 1]) < 0)
                return TemplateError{int(i), QStringLiteral("十六进制数字须两个一组"),
                                     QStringLiteral("hex digits come in pairs")};
            m.bytes_.append(char(hexValue(c) * 16 + hexValue(pattern[i + 1])));
            m.mask_.append(char(0xFF));
            i += 2;
        }
        if (m.bytes_.isEmpty())
            return TemplateError{0, QStringLiteral("匹配内容为空"),
                                 QStringLiteral("nothing to match")};
        break;
    }
    case Kind::TextContains: {
        if (pattern.isEmpty())
            return TemplateError{0, QStringLiteral("匹配内容为空"),
                                 QStringLiteral("nothing to match")};
        const auto bytes = CodePage936::fromTextExactly(pattern.toString());
        if (!bytes) {
            for (qsizetype k = 0; k < pattern.size(); ++k) {
                const qsizetype len =
                    pattern[k].isHighSurrogate() && k + 1 < pattern.size() ? 2 : 1;
                if (!CodePage936::fromTextExactly(pattern.sliced(k, len).toString()))
                    return TemplateError{int(k),
                                         QStringLiteral("“%1”无法用代码页 936（GBK）表示")
                                             .arg(pattern.sliced(k, len)),
                                         QStringLiteral("\"%1\" has no code page 936 (GBK) form")
                                             .arg(pattern.sliced(k, len))};
                k += len - 1;
            }
            return TemplateError{0, QStringLiteral("文字无法用代码页 936（GBK）表示"),
                                 QStringLiteral("the text has no code page 936 (GBK) form")};
        }
        m.bytes_ = *bytes;
        break;
    }
    case Kind::Regex: {
        if (pattern.isEmpty())
            return TemplateError{0, QStringLiteral("正则表达式为空"),
                                 QStringLiteral("empty regular expression")};
        m.regex_ = QRegularExpression(m.pattern_);
        if (!m.regex_.isValid())
            return TemplateError{
                int(m.regex_.patternErrorOffset()),
                QStringLiteral("正则表达式无法编译：%1").arg(m.regex_.errorString()),
                QStringLiteral("regular expression does not compile: %1")
                    .arg(m.regex_.errorString())};
        m.regex_.optimize();
        break;
    }
    case Kind::ProtocolMessage:
        if (pattern.trimmed().isEmpty())
            return TemplateError{0, QStringLiteral("消息名为空（协议文件中 center: 下的名称）"),
                                 QStringLiteral("empty message name (a name under center: in the protocol file)")};
        m.pattern_ = pattern.trimmed().toString();
        break;
    }
    return m;
}

// The caller must make sure that at plus the pattern's length stays within the frame, as no bounds
// are checked here.
bool FrameMatcher::hexAt(QByteArrayView frame, qsizetype at) const
{
    for (qsizetype k = 0; k < bytes_.size(); ++k)
        if ((frame[at + k] & mask_[k]) != bytes_[k])
            return false;
    return true;
}

bool FrameMatcher::matches(QByteArrayView frame) const
{
    switch (kind_) {
    case Kind::HexAtStart:
        return frame.size() >= bytes_.size() && hexAt(frame, 0);
    case Kind::HexAnywhere:
        if (!wild_)
            return frame.indexOf(bytes_) >= 0;
        for (qsizetype at = 0; at + bytes_.size() <= frame.size(); ++at)
            if (hexAt(frame, at))
                return true;
        return false;
    case Kind::TextContains:
        return frame.indexOf(bytes_) >= 0;
    case Kind::Regex:
        return regex_.match(CodePage936::toText(frame.toByteArray())).hasMatch();
    case Kind::ProtocolMessage:
        break;
    }
    return false;
}

int FrameMatcher::count(QByteArrayView frame, int limit) const
{
    int n = 0;
    switch (kind_) {
    case Kind::HexAtStart:
        return limit > 0 && matches(frame) ? 1 : 0;
    case Kind::HexAnywhere:
        for (qsizetype at = 0; n < limit && at + bytes_.size() <= frame.size();) {
            if (hexAt(frame, at)) {
                ++n;
                at += bytes_.size();
            } else {
                ++at;
            }
        }
        return n;
    case Kind::TextContains:
        for (qsizetype at = frame.indexOf(bytes_); n < limit && at >= 0;
             at = frame.indexOf(bytes_, at + bytes_.size()))
            ++n;
        return n;
    case Kind::Regex: {
        const QString text = CodePage936::toText(frame.toByteArray());
        auto it = regex_.globalMatch(text);
        while (n < limit && it.hasNext()) {
            it.next();
            ++n;
        }
        return n;
    }
    case Kind::ProtocolMessage:
        break;
    }
    return 0;
}

QVector<FrameMatcher::Occurrence> FrameMatcher::occurrences(QByteArrayView bytes, int limit) const
{
    QVector<Occurrence> out;
    switch (kind_) {
    case Kind::HexAtStart:
    case Kind::HexAnywhere:
        for (qsizetype at = 0; out.size() < limit && at + bytes_.size() <= bytes.size();) {
            if (hexAt(bytes, at)) {
                out.append({at, bytes_.size()});
                at += std::max<qsizetype>(bytes_.size(), 1);
            } else {
                ++at;
            }
        }
        break;
    case Kind::TextContains:
        for (qsizetype at = bytes.indexOf(bytes_); out.size() < limit && at >= 0;
             at = bytes.indexOf(bytes_, at + std::max<qsizetype>(bytes_.size(), 1)))
            out.append({at, bytes_.size()});
        break;
    case Kind::Regex: {
        // Offsets in the text are mapped back to bytes through its encoding.
        const QString text = CodePage936::toText(bytes.toByteArray());
        auto it = regex_.globalMatch(text);
        while (out.size() < limit && it.hasNext()) {
            const auto m = it.next();
            const qsizetype from = CodePage936::fromText(text.left(m.capturedStart())).size();
            const qsizetype size = CodePage936::fromText(m.captured()).size();
            out.append({std::min(from, bytes.size()), size});
        }
        break;
    }
    case Kind::ProtocolMessage:
        break;
    }
    return out;
}

QString FrameMatcher::kindName(Kind kind)
{
    switch (kind) {
    case Kind::HexAtStart:
        return QStringLiteral("hex-start");
    case Kind::HexAnywhere:
        return QStringLiteral("hex-any");
    case Kind::TextContains:
        return QStringLiteral("text");
    case Kind::Regex:
        return QStringLiteral("regex");
    case Kind::ProtocolMessage:
        return QStringLiteral("message");
    }
    return {};
}

std::optional<FrameMatcher::Kind> FrameMatcher::kindFromName(QStringView name)
{
    for (Kind k : {Kind::HexAtStart, Kind::HexAnywhere, Kind::TextContains, Kind::Regex,
                   Kind::ProtocolMessage})
        if (name == kindName(k))
            return k;
    return std::nullopt;
}

QString FrameMatcher::kindCaption(Kind kind)
{
    switch (kind) {
    case Kind::HexAtStart:
        return QStringLiteral("十六进制（开头）");
    case Kind::HexAnywhere:
        return QStringLiteral("十六进制（任意位置）");
    case Kind::TextContains:
        return QStringLiteral("包含文字");
    case Kind::Regex:
        return QStringLiteral("正则表达式");
    case Kind::ProtocolMessage:
        return QStringLiteral("协议消息");
    }
    return {};
}
