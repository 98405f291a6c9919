/*
 * Compiles a text or hex query into one byte set per position and finds the first place in a
 * buffer where each byte lies in its set. Both factories fill the sets and then run the
 * preparation, which picks the fastest usable strategy. A search tries vector blocks that test two
 * narrow positions at once, then memchr on a single-valued position, then a plain loop. Whatever
 * the filter lets through is confirmed by a full comparison, so the filters affect speed and not
 * the result.
 */
#include "SearchPattern.h"

#include "../platform/CodePage936.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VELKOR_SEARCH_SSE2 1
#endif
// Twice the width where the processor has it, chosen when the search runs
// (GCC and Clang only; elsewhere sixteen at a time).
#if defined(VELKOR_SEARCH_SSE2) && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
// The target attribute lets one function use AVX2 while the rest is built for the baseline, hence
// the check at run time before it is called.
#define VELKOR_SEARCH_AVX2 1
#endif

namespace {

#ifdef VELKOR_SEARCH_AVX2
// Returns the index of the first match, or -1 with *next set to the first start not yet tested.
// *next is left untouched on a hit. Only whole blocks of 32 starts are covered, and the caller
// handles the rest.
__attribute__((target("avx2"))) qsizetype scanAvx2(const char *data, qsizetype from, qsizetype to,
                                                   int offsetA, const unsigned char *a, int offsetB,
                                                   const unsigned char *b,
                                                   bool (*matches)(const void *, const char *),
                                                   const void *pattern, qsizetype *next)
{
    const __m256i a0 = _mm256_set1_epi8(static_cast<char>(a[0]));
    const __m256i a1 = _mm256_set1_epi8(static_cast<char>(a[1]));
    const __m256i b0 = _mm256_set1_epi8(static_cast<char>(b[0]));
    const __m256i b1 = _mm256_set1_epi8(static_cast<char>(b[1]));
    qsizetype i = from;
    for (; i + 32 <= to; i += 32) {
        // Each load is shifted by its position's offset, so lane k of both x and y speaks about
        // the same start, i + k.
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + offsetA));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + offsetB));
        // A start survives when its byte at offset A is one of two values and its byte at offset B
        // is one of two others.
        const __m256i hits =
            _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a0), _mm256_cmpeq_epi8(x, a1)),
                             _mm256_or_si256(_mm256_cmpeq_epi8(y, b0), _mm256_cmpeq_epi8(y, b1)));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
        while (mask) {
            // The lowest set bit is the earliest start, so the first confirmed one is the first
            // match. Clearing it moves on: mask 1010 in binary tries bit 1, then bit 3.
            const int bit = std::countr_zero(mask);
            if (matches(pattern, data + i + bit))
                return i + bit;
            mask &= mask - 1;
        }
    }
    *next = i;
    return -1;
}

bool hasAvx2()
{
    // Asked once and remembered. scanAvx2 must stay behind this check, since a processor without
    // AVX2 cannot run its instructions.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

} // namespace

std::optional<SearchPattern> SearchPattern::fromText(const QString &text, bool ignoreCase,
                                                     QString *error)
{
    // error is written without a null check, and only on failure, so callers pass a valid pointer
    // and look at it when nothing is returned.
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
        // Upper and lower case of a Latin letter differ in bit 0x20 alone: A is 0x41, a is 0x61.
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
    // Blanks go before pairing, so "7E 01" and "7E01" are the same pattern.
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
    // One more than a set can hold, so position 0 is taken even if it is a wildcard. The strict
    // comparison keeps the earliest of equals.
    std::size_t smallest = 257;
    for (int i = 0; i < size(); ++i) {
        const std::size_t n = sets_[static_cast<std::size_t>(i)].count();
        if (n < smallest) {
            smallest = n;
            anchor_ = i;
        }
    }
    // Stays -1 when even the narrowest set has several values, which sends find to its plain loop.
    anchorByte_ = -1;
    if (smallest == 1)
        for (int b = 0; b < 256; ++b)
            if (sets_[static_cast<std::size_t>(anchor_)].test(static_cast<std::size_t>(b)))
                anchorByte_ = b;
    preparePair();
}

void SearchPattern::preparePair()
{
    pair_ = false;
#ifdef VELKOR_SEARCH_SSE2
    // The two narrowest positions, the later one taken on a tie so that the
    // two lie apart where the pattern allows.
    std::vector<int> order(sets_.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return sets_[static_cast<std::size_t>(a)].count() < sets_[static_cast<std::size_t>(b)].count();
    });
    const int a = order.front();
    // A one-byte pattern uses its only position twice, so the block test needs no special case.
    const int b = order.size() > 1 ? order[1] : a;
    const auto take = [this](int offset, PairPosition *p) {
        const std::bitset<256> &set = sets_[static_cast<std::size_t>(offset)];
        if (set.count() > 2 || set.none())
            return false;
        p->offset = offset;
        int n = 0;
        for (int v = 0; v < 256; ++v)
            if (set.test(static_cast<std::size_t>(v)))
                p->bytes[n++] = static_cast<unsigned char>(v);
        // The single value is repeated, otherwise the second slot could let a different byte
        // through the filter.
        if (n == 1)
            p->bytes[1] = p->bytes[0];
        return true;
    };
    // If the second position is refused, first_ is already filled, so both are meaningful only
    // while pair_ is true.
    pair_ = take(a, &first_) && take(b, &second_);
#endif
}

bool SearchPattern::matchesAt(const char *data) const
{
    // Reads size() bytes from data with no bounds check, so the caller must guarantee them.
    for (std::size_t i = 0; i < sets_.size(); ++i)
        if (!sets_[i].test(static_cast<unsigned char>(data[i])))
            return false;
    return true;
}

qsizetype SearchPattern::find(const char *data, qsizetype from, qsizetype to) const
{
    if (pair_) {
        const qsizetype hit = findByPair(data, from, to);
        if (hit != -2)
            return hit;
        // The block loop stops past to - 16, so no untested start is skipped, though some may be
        // tested twice. From 0 to 40, blocks cover 0 to 31 and the search resumes at 24. The max
        // keeps a range shorter than 16 from starting before from.
        from = std::max(from, to - 16); // the last few positions one by one
    }
    if (anchorByte_ >= 0) {
        // The rarest position found with memchr, the rest checked around it.
        const char *p = data + from + anchor_;
        // p and end point at anchor bytes, not at starts. Shifting both by anchor_ keeps every
        // start found within [from, to).
        const char *end = data + to + anchor_;
        while (p < end) {
            const void *hit = std::memchr(p, anchorByte_, static_cast<std::size_t>(end - p));
            if (!hit)
                return -1;
            const char *start = static_cast<const char *>(hit) - anchor_;
            if (matchesAt(start))
                return start - data;
            // A rejected hit moves on by one byte only, since the next start may overlap it.
            p = static_cast<const char *>(hit) + 1;
        }
        return -1;
    }
    const std::bitset<256> &first = sets_[static_cast<std::size_t>(anchor_)];
    // Reached when no position has a single value and no pair was usable. The anchor's set is
    // tested first, as it turns away the most starts cheaply.
    for (qsizetype i = from; i < to; ++i)
        if (first.test(static_cast<unsigned char>(data[i + anchor_])) && matchesAt(data + i))
            return i;
    return -1;
}

// The first match in whole blocks of sixteen starting positions; -2 when
// none was found there and the positions from to - 16 on are still to look at.
qsizetype SearchPattern::findByPair(const char *data, qsizetype from, qsizetype to) const
{
#ifdef VELKOR_SEARCH_SSE2
    const __m128i a0 = _mm_set1_epi8(static_cast<char>(first_.bytes[0]));
    const __m128i a1 = _mm_set1_epi8(static_cast<char>(first_.bytes[1]));
    const __m128i b0 = _mm_set1_epi8(static_cast<char>(second_.bytes[0]));
    const __m128i b1 = _mm_set1_epi8(static_cast<char>(second_.bytes[1]));
    qsizetype i = from;
#ifdef VELKOR_SEARCH_AVX2
    if (hasAvx2()) {
        // Captures nothing, so it converts to the plain function pointer scanAvx2 takes. The
        // pattern travels as the void pointer.
        const auto matches = [](const void *p, const char *at) {
            return static_cast<const SearchPattern *>(p)->matchesAt(at);
        };
        // i comes back at the first untested start. Fewer than 32 are then left, so the loop below
        // runs at most once after it.
        const qsizetype hit = scanAvx2(data, from, to, first_.offset, first_.bytes, second_.offset,
                                       second_.bytes, matches, this, &i);
        if (hit >= 0)
            return hit;
    }
#endif
    // A block reads up to 15 bytes past its last starting position plus the
    // offset, which the buffer holds while that position is below to.
    for (; i + 16 <= to; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + first_.offset));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + second_.offset));
        const __m128i hits = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a0), _mm_cmpeq_epi8(x, a1)),
                                           _mm_or_si128(_mm_cmpeq_epi8(y, b0), _mm_cmpeq_epi8(y, b1)));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        while (mask) {
            const int bit = std::countr_zero(mask);
            if (matchesAt(data + i + bit))
                return i + bit;
            mask &= mask - 1;
        }
    }
    // Whole blocks covered the range exactly, or it was empty, so there is nothing left for find
    // to look at.
    if (i >= to)
        return -1;
    return -2;
#else
    // Without SSE2 pair_ stays false and find does not come here. The body only has to compile.
    Q_UNUSED(data);
    Q_UNUSED(from);
    Q_UNUSED(to);
    return -2;
#endif
}
