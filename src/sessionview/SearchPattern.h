#pragma once

#include <QByteArray>
#include <QString>
#include <bitset>
#include <optional>
#include <vector>

// What a search looks for: one set of byte values per position, so that hex
// wildcards and Latin letters in either case are one kind of pattern.
class SearchPattern
{
public:
    // Text, encoded to code page 936; with ignoreCase a Latin letter also
    // matches its other case. Nothing when code page 936 cannot hold it.
    static std::optional<SearchPattern> fromText(const QString &text, bool ignoreCase,
                                                 QString *error);
    // Hex byte pairs, blanks between them optional; "??" matches any byte.
    static std::optional<SearchPattern> fromHex(const QString &text, QString *error);

    int size() const { return static_cast<int>(sets_.size()); }
    bool matchesAt(const char *data) const;
    // The first match starting in [data + from, data + to), where the buffer
    // holds at least size() bytes past to - 1; -1 when there is none.
    qsizetype find(const char *data, qsizetype from, qsizetype to) const;

private:
    void prepare();
    void preparePair();

    qsizetype findByPair(const char *data, qsizetype from, qsizetype to) const;

    std::vector<std::bitset<256>> sets_;
    int anchor_ = 0;      // the position whose set is smallest
    int anchorByte_ = -1; // its one byte, when it has one: found with memchr
    // Two positions of at most two bytes each, tested sixteen positions at a
    // time where the processor can: one byte alone stops far too often in
    // text made of few distinct bytes.
    struct PairPosition
    {
        int offset = 0;
        unsigned char bytes[2] = {0, 0};
    };
    bool pair_ = false;
    PairPosition first_, second_;
};
