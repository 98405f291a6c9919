#include "SearchPattern.h"

#include "../platform/CodePage936.h"

#include <cstring>

std::optional<SearchPattern> SearchPattern::fromText(const QString &text, bool ignoreCase,
                                                     QString *error)
{
    if (text.isEmpty()) {
        *error = QStringLiteral("请输入要查找的内容");
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = CodePage936::fromTextExactly(text);
    if (!bytes) {
        *error = QStringLiteral("查找内容含有GBK（代码页936）无法表示的字符");
        return std::nullopt;
    }
    SearchPattern p;
    for (const char c : *bytes) {
        std::bitset<256> set;
        const auto b = static_cast<unsigned char>(c);
        set.set(b);
        if (ignoreCase && ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')))
            set.set(b ^ 0x20);
        p.sets_.push_back(set);
    }
    p.prepare();
    return p;
}

std::optional<SearchPattern> SearchPattern::fromHex(const QString &text, QString *error)
{
    SearchPattern p;
    QString digits;
    for (const QChar c : text)
        if (!c.isSpace())
            digits += c;
    if (digits.isEmpty()) {
        *error = QStringLiteral("请输入要查找的16进制字节");
        return std::nullopt;
    }
    if (digits.size() % 2 != 0) {
        *error = QStringLiteral("16进制字节须成对书写，如 7E 01 ?? 02");
        return std::nullopt;
    }
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const QString pair = digits.mid(i, 2);
        std::bitset<256> set;
        if (pair == QLatin1String("??")) {
            set.set();
        } else {
            bool ok = false;
            const uint value = pair.toUInt(&ok, 16);
            if (!ok) {
                *error = QStringLiteral("“%1”不是16进制字节").arg(pair);
                return std::nullopt;
            }
            set.set(value);
        }
        p.sets_.push_back(set);
    }
    p.prepare();
    return p;
}

void SearchPattern::prepare()
{
    std::size_t smallest = 257;
    for (int i = 0; i < size(); ++i) {
        const std::size_t n = sets_[static_cast<std::size_t>(i)].count();
        if (n < smallest) {
            smallest = n;
            anchor_ = i;
        }
    }
    anchorByte_ = -1;
    if (smallest == 1)
        for (int b = 0; b < 256; ++b)
            if (sets_[static_cast<std::size_t>(anchor_)].test(static_cast<std::size_t>(b)))
                anchorByte_ = b;
}

bool SearchPattern::matchesAt(const char *data) const
{
    for (std::size_t i = 0; i < sets_.size(); ++i)
        if (!sets_[i].test(static_cast<unsigned char>(data[i])))
            return false;
    return true;
}

qsizetype SearchPattern::find(const char *data, qsizetype from, qsizetype to) const
{
    if (anchorByte_ >= 0) {
        // The rarest position found with memchr, the rest checked around it.
        const char *p = data + from + anchor_;
        const char *end = data + to + anchor_;
        while (p < end) {
            const void *hit = std::memchr(p, anchorByte_, static_cast<std::size_t>(end - p));
            if (!hit)
                return -1;
            const char *start = static_cast<const char *>(hit) - anchor_;
            if (matchesAt(start))
                return start - data;
            p = static_cast<const char *>(hit) + 1;
        }
        return -1;
    }
    const std::bitset<256> &first = sets_[static_cast<std::size_t>(anchor_)];
    for (qsizetype i = from; i < to; ++i)
        if (first.test(static_cast<unsigned char>(data[i + anchor_])) && matchesAt(data + i))
            return i;
    return -1;
}
