#pragma once

#include "Parsed.h"

#include <QByteArray>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Finds a device's frames in the byte stream of one link, across reads: by a
// header and a length field, by a delimiter, by a fixed size, by an idle gap
// (the caller's clock says when the line went quiet), or one frame per read.
// One splitter serves any number of links; each link keeps its own State.
// A frame longer than the limit is counted and skipped: a link never holds
// more than the limit.
class FrameSplitter
{
public:
    enum class Kind { PerRead, HeaderLength, Delimiter, FixedSize, IdleGap };

    // A link's bytes of a frame still coming.
    struct State
    {
        std::string buffer;
        std::uint64_t skip = 0; // bytes still to drop of an oversized frame
        bool discarding = false; // delimiter and gap: dropping up to the frame's end
        bool emitted = false;    // the buffer was handed out whole last time
        void clear();
    };

    // What the splitter did with the bytes it was given, summed by the caller.
    struct Tally
    {
        std::uint64_t frames = 0;
        std::uint64_t oversized = 0; // frames past the limit, skipped
        std::uint64_t stray = 0;     // bytes in no frame: before a header, or a bad length
    };

    static constexpr std::size_t kDefaultLimit = 4096;

    // A layout in the frame templates' words: the bytes before the length
    // ("??" for any byte), the length field ({len:1}, {len:2be}, {len:4le},
    // {len:2le+3}: the value is the span's size plus 3), the span it counts
    // ("[" … "...]": the bytes the span holds before its variable part, then
    // "..."), and the bytes after the span as "??". For example
    // "7E {len:1} [...] ?? ??" is 7E, a one-byte length of what follows it,
    // that many bytes, then a two-byte checksum.
    static Parsed<FrameSplitter> headerLength(QStringView layout, std::size_t limit = kDefaultLimit);
    // Frames end with these hex bytes (included in the frame).
    static Parsed<FrameSplitter> delimited(QStringView hex, std::size_t limit = kDefaultLimit);
    static Parsed<FrameSplitter> fixedSize(std::size_t size);
    static FrameSplitter idleGap(std::size_t limit = kDefaultLimit);
    static FrameSplitter perRead();

    Kind kind() const { return kind_; }
    std::size_t limit() const { return limit_; }

    // What the splitter looks for, for those who describe it elsewhere (a
    // dissector): the header's bytes and mask and the length field, the
    // delimiter (bytes), or the size (need).
    struct Layout
    {
        QByteArray bytes;
        QByteArray mask; // header-length: 0 where the layout has ??
        std::size_t need = 0;
        std::size_t lenAt = 0;
        int lenWidth = 1;
        bool lenBigEndian = true;
        std::int64_t lenAdds = 0;
        std::size_t spanAt = 0;
        std::size_t trailer = 0;
    };
    Layout layout() const
    {
        return {bytes_, mask_, need_, lenAt_, lenWidth_, lenBigEndian_, lenAdds_, spanAt_, trailer_};
    }

    // The next whole frame among `input` and what the link held, taking from
    // `input` what it uses; false when `input` is used up without one. The
    // frame stays valid until the next call with this state.
    bool next(State &state, std::string_view &input, std::string_view &frame, Tally &tally) const;
    // The idle gap came: what the link holds is a frame, if anything.
    bool flush(State &state, std::string_view &frame, Tally &tally) const;

private:
    FrameSplitter() = default;

    bool nextHeaderLength(State &s, std::string_view &in, std::string_view &frame, Tally &t) const;
    bool nextDelimited(State &s, std::string_view &in, std::string_view &frame, Tally &t) const;
    bool nextFixed(State &s, std::string_view &in, std::string_view &frame, Tally &t) const;
    void takeGap(State &s, std::string_view &in, Tally &t) const;
    // Where a frame may start in `bytes`, from `from`: its first header byte.
    std::size_t syncAt(std::string_view bytes, std::size_t from) const;
    bool headerMatches(std::string_view bytes) const; // bytes.size() >= need_
    // The whole frame's size from its first need_ bytes; 0 when the length is impossible.
    std::uint64_t frameSize(std::string_view head) const;

    Kind kind_ = Kind::PerRead;
    std::size_t limit_ = kDefaultLimit;
    QByteArray bytes_;       // header and fixed bytes of the layout, or the delimiter
    QByteArray mask_;        // 0 where the layout has ??
    std::size_t need_ = 0;   // header-length: bytes before the variable part; fixed: the size
    std::size_t lenAt_ = 0;  // the length field's offset
    int lenWidth_ = 1;
    bool lenBigEndian_ = true;
    std::int64_t lenAdds_ = 0;  // the value is the span's size plus this
    std::size_t spanAt_ = 0;    // where the counted span starts
    std::size_t trailer_ = 0;   // bytes after the span
};
