#include "CodePage936.h"

#include <vector>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <QStringDecoder>
#include <QStringEncoder>
#endif

// Linux converts with Qt's GBK codec (ICU's windows-936). Qt for Windows is
// built without ICU and has no such codec there, so Windows converts with its
// own code page 936, which ICU's table follows; where the two would treat a
// byte differently (an invalid second byte, a surrogate), the Windows code
// below does what ICU does, and tests/platform compares both with a table made
// on Linux.

namespace CodePage936 {

#if defined(Q_OS_WIN)

namespace {

constexpr UINT kCodePage = 936;

bool isLeadByte(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

bool isTrailByte(unsigned char b)
{
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// Bytes Windows can convert without a fault, or false.
bool decodeStrictly(const char *bytes, int size, QString *out)
{
    if (size == 0)
        return true;
    const int units = ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0);
    if (units <= 0)
        return false;
    const qsizetype at = out->size();
    out->resize(at + units);
    ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, size,
                          reinterpret_cast<wchar_t *>(out->data() + at), units);
    return true;
}

// Characters of the basic plane without surrogates, converted in one call;
// true when every one had bytes of its own.
bool encodePlain(const QChar *text, qsizetype size, QByteArray *out)
{
    if (size == 0)
        return true;
    const auto *wide = reinterpret_cast<const wchar_t *>(text);
    const int length = static_cast<int>(size);
    BOOL replaced = FALSE;
    const int bytes = ::WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0,
                                            nullptr, &replaced);
    const qsizetype at = out->size();
    out->resize(at + bytes);
    ::WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide, length, out->data() + at, bytes,
                          nullptr, &replaced);
    return !replaced;
}

// The bytes of text, '?' for each character code page 936 lacks; exact tells
// whether there was none.
QByteArray encode(const QString &text, bool *exact)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    *exact = true;
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text[i].isSurrogate())
            continue;
        *exact = encodePlain(text.constData() + plainFrom, i - plainFrom, &bytes) && *exact;
        // Nothing beyond the basic plane is in code page 936: one '?' a character.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        bytes.append('?');
        *exact = false;
        plainFrom = i + 1;
    }
    *exact = encodePlain(text.constData() + plainFrom, text.size() - plainFrom, &bytes) && *exact;
    return bytes;
}

// One character at a time, the way ICU does it: a lead byte followed by a byte
// that cannot be second is U+FFFD and that byte starts the next character.
QString decodeEach(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        qsizetype length = 1;
        if (isLeadByte(b)) {
            if (i + 1 == n)
                break; // as Qt's GBK codec, which drops a lead byte at the end
            if (!isTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
                text += QChar(QChar::ReplacementCharacter);
                ++i;
                continue;
            }
            length = 2;
        }
        if (b == 0xFF) // Windows maps it to U+F8F5 as ICU does; Wine's table lacks it
            text += QChar(0xF8F5);
        else if (!decodeStrictly(bytes.constData() + i, static_cast<int>(length), &text))
            text += QChar(QChar::ReplacementCharacter);
        i += length;
    }
    return text;
}

} // namespace

QByteArray fromText(const QString &text)
{
    bool exact = true;
    return encode(text, &exact);
}

std::optional<QByteArray> fromTextExactly(const QString &text)
{
    bool exact = true;
    QByteArray bytes = encode(text, &exact);
    if (!exact)
        return std::nullopt;
    return bytes;
}

QString toText(const QByteArray &bytes)
{
    // Whole, when every byte is part of a character (the usual case)...
    QString text;
    if (bytes.size() <= INT_MAX && decodeStrictly(bytes.constData(), static_cast<int>(bytes.size()), &text))
        return text;
    // ...else character by character.
    return decodeEach(bytes);
}

#else

QByteArray fromText(const QString &text)
{
    // The encoder replaces what GBK lacks with '?', one per character.
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

std::optional<QByteArray> fromTextExactly(const QString &text)
{
    QStringEncoder encoder("GBK");
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

QString toText(const QByteArray &bytes)
{
    QStringDecoder decoder("GBK", QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

#endif

bool isCharacter(unsigned char lead, unsigned char trail)
{
    // Asked for every byte of a stream: each pair is decoded once, on first use.
    static const std::vector<bool> table = [] {
        std::vector<bool> t(256 * 256, false);
        for (int l = 0x81; l <= 0xFE; ++l) {
            for (int r = 0x40; r <= 0xFE; ++r) {
                if (r == 0x7F)
                    continue;
                const char pair[2] = {static_cast<char>(l), static_cast<char>(r)};
                const QString c = toText(QByteArray(pair, 2));
                const char16_t u = c.size() == 1 ? c[0].unicode() : char16_t(0xFFFD);
                t[static_cast<std::size_t>(l * 256 + r)] =
                    u != 0xFFFD && !(u >= 0xE000 && u <= 0xF8FF);
            }
        }
        return t;
    }();
    return table[static_cast<std::size_t>(lead * 256 + trail)];
}

} // namespace CodePage936
