#include "../../src/frames/FrameSplitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Frames = std::vector<std::string>;

struct Fed
{
    Frames frames;
    FrameSplitter::Tally tally;
};

// Feeds `stream` to the splitter cut at the given points (the reads), taking
// every frame it finds; with `gapsAt`, the line goes quiet after those bytes.
Fed feed(const FrameSplitter &splitter, const std::string &stream, std::vector<std::size_t> cuts,
         const std::vector<std::size_t> &gapsAt = {})
{
    for (std::size_t g : gapsAt)
        cuts.push_back(g);
    cuts.push_back(stream.size());
    std::sort(cuts.begin(), cuts.end());
    Fed out;
    FrameSplitter::State state;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        std::string_view in(stream.data() + from, cut - from);
        std::string_view frame;
        while (splitter.next(state, in, frame, out.tally))
            out.frames.emplace_back(frame);
        EXPECT_TRUE(in.empty());
        EXPECT_LE(state.buffer.size(), splitter.limit());
        from = cut;
        if (std::find(gapsAt.begin(), gapsAt.end(), cut) != gapsAt.end())
            while (splitter.flush(state, frame, out.tally))
                out.frames.emplace_back(frame);
    }
    return out;
}

std::string randomBytes(std::mt19937 &rng, std::size_t n)
{
    std::string s(n, '\0');
    for (char &c : s)
        c = char(rng() & 0xFF);
    return s;
}

std::vector<std::size_t> randomCuts(std::mt19937 &rng, std::size_t size)
{
    std::vector<std::size_t> cuts;
    const std::size_t n = size == 0 ? 0 : rng() % 12;
    for (std::size_t k = 0; k < n; ++k)
        cuts.push_back(rng() % (size + 1));
    return cuts;
}

// One kind of framing and how to make a random frame of it.
struct Kind
{
    const char *name;
    FrameSplitter splitter;
    std::string (*make)(std::mt19937 &rng, std::size_t body);
    bool gaps; // frames end where the line goes quiet
};

std::string headerLengthFrame(std::mt19937 &rng, std::size_t body)
{
    // 7E {len:1} [01 ...] ?? ??: the body may hold 7E bytes of its own.
    std::string f = "\x7E";
    f += char(body + 1);
    f += '\x01';
    f += randomBytes(rng, body);
    f += randomBytes(rng, 2);
    return f;
}

std::string bigLengthFrame(std::mt19937 &rng, std::size_t body)
{
    // [AA 55 {len:2le+2} ...]: the length counts the whole frame, plus 2.
    std::string f = "\xAA\x55";
    const std::size_t value = body + 4 + 2;
    f += char(value & 0xFF);
    f += char(value >> 8);
    f += randomBytes(rng, body);
    return f;
}

std::string delimitedFrame(std::mt19937 &rng, std::size_t body)
{
    std::string f = randomBytes(rng, body);
    for (std::size_t k = 0; k + 1 < f.size(); ++k)
        if (f[k] == '\r' && f[k + 1] == '\n')
            f[k + 1] = 'x';
    if (!f.empty() && f.back() == '\r')
        f.back() = 'x';
    return f + "\r\n";
}

std::string fixedFrame(std::mt19937 &rng, std::size_t)
{
    return randomBytes(rng, 9);
}

std::string gapFrame(std::mt19937 &rng, std::size_t body)
{
    return randomBytes(rng, body + 1);
}

std::vector<Kind> kinds(std::size_t limit)
{
    return {
        {"header and length",
         FrameSplitter::headerLength(u"7E {len:1} [01 ...] ?? ??", limit).value(),
         headerLengthFrame, false},
        {"length of the whole frame",
         FrameSplitter::headerLength(u"[AA 55 {len:2le+2} ...]", limit).value(), bigLengthFrame,
         false},
        {"delimiter", FrameSplitter::delimited(u"0D 0A", limit).value(), delimitedFrame, false},
        {"fixed size", FrameSplitter::fixedSize(9).value(), fixedFrame, false},
        {"idle gap", FrameSplitter::idleGap(limit), gapFrame, true},
    };
}

} // namespace

// Random frames of each kind, cut at random points into reads, come out as
// the same frames, each counted; the link never holds more than the limit.
TEST(FrameSplitter, RandomFramesCutAnywhereComeOutWhole)
{
    std::mt19937 rng(26);
    for (const Kind &kind : kinds(300)) {
        SCOPED_TRACE(kind.name);
        for (int round = 0; round < 300; ++round) {
            Frames sent;
            std::string stream;
            std::vector<std::size_t> gaps;
            const int n = int(rng() % 8);
            for (int k = 0; k < n; ++k) {
                sent.push_back(kind.make(rng, rng() % 200));
                stream += sent.back();
                gaps.push_back(stream.size());
            }
            const Fed got =
                feed(kind.splitter, stream, randomCuts(rng, stream.size()), kind.gaps ? gaps : std::vector<std::size_t>{});
            ASSERT_EQ(got.frames, sent) << "round " << round;
            EXPECT_EQ(got.tally.frames, sent.size());
            EXPECT_EQ(got.tally.oversized, 0u);
            EXPECT_EQ(got.tally.stray, 0u);
        }
    }
}

// Frames past the limit are counted and skipped, whatever the cuts; the
// frames around them still come out, and nothing is held past the limit.
TEST(FrameSplitter, CountsAndSkipsFramesPastTheLimit)
{
    std::mt19937 rng(7);
    for (const Kind &kind : kinds(120)) {
        if (std::string(kind.name) == "fixed size")
            continue; // every frame is its size
        SCOPED_TRACE(kind.name);
        for (int round = 0; round < 200; ++round) {
            Frames kept;
            std::uint64_t big = 0;
            std::string stream;
            std::vector<std::size_t> gaps;
            for (int k = 0; k < 6; ++k) {
                const bool tooLong = rng() % 3 == 0;
                const std::string f = kind.make(rng, tooLong ? 130 + rng() % 120 : rng() % 100);
                if (tooLong)
                    ++big;
                else
                    kept.push_back(f);
                stream += f;
                gaps.push_back(stream.size());
            }
            const Fed got = feed(kind.splitter, stream, randomCuts(rng, stream.size()),
                                 kind.gaps ? gaps : std::vector<std::size_t>{});
            ASSERT_EQ(got.frames, kept) << "round " << round;
            EXPECT_EQ(got.tally.oversized, big);
        }
    }
}

// Bytes before a header are no frame: counted as stray, and the frame after
// them is found; a length that cannot be is passed over the same way.
TEST(FrameSplitter, CountsBytesOutsideFrames)
{
    const FrameSplitter s = FrameSplitter::headerLength(u"7E {len:1} [01 ...] ?? ??").value();
    const std::string frame("\x7E\x02\x01\x55\xAA\xBB", 6);
    struct Case
    {
        const char *name;
        std::string stream;
        std::size_t frames;
        std::uint64_t stray;
    };
    const Case cases[] = {
        {"noise first", std::string("\x11\x22\x33", 3) + frame, 1, 3},
        {"a 7E whose length is too short", std::string("\x7E\x00\x01", 3) + frame, 1, 3},
        {"a 7E not followed by 01", std::string("\x7E\x05\x02", 3) + frame, 1, 3},
        {"two frames, noise between", frame + "zz" + frame, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            const Fed got = feed(s, c.stream, {cut});
            EXPECT_EQ(got.frames.size(), c.frames) << cut;
            EXPECT_EQ(got.tally.stray, c.stray) << cut;
            for (const std::string &f : got.frames)
                EXPECT_EQ(f, frame);
        }
    }
}

// A read is one frame where the file says nothing.
TEST(FrameSplitter, PerReadGivesEachReadWhole)
{
    const Fed got = feed(FrameSplitter::perRead(), "abcdef", {2, 3});
    EXPECT_EQ(got.frames, (Frames{"ab", "c", "def"}));
}

// Layouts that cannot find a frame are refused with the place.
TEST(FrameSplitter, RefusesLayoutsItCannotFollow)
{
    struct Case
    {
        const char16_t *layout;
        int position;
        const char16_t *reason; // as the window shows it
        const char *english;    // as the fleet's command line says it
    };
    const Case cases[] = {
        // no header byte to find a frame by
        {u"{len:1} [...]", 0, u"帧须以固定的字节开头", "a frame must begin with fixed bytes"},
        {u"7E [...]", 4, u"“...”之前须有", "\"...\" needs a {len:...}"}, // no length
        {u"7E {len:3} [...]", 3, u"长度写作", "write the length as"},    // no such width
        {u"7E {len:1} [01 ...", 18, u"须写出长度所计的部分", "write the part the length counts"},
        // fixed bytes after the span
        {u"7E {len:1} [...] 03", 17, u"“]”之后只可写 ??", "only ?? may follow \"]\""},
        {u"7E {len:1} [...] ?? ?", 20, u"“]”之后只可写 ??", "only ?? may follow \"]\""},
        {u"7G {len:1} [...]", 0, u"十六进制数字须两个一组", "hex digits come in pairs"},
    };
    for (const Case &c : cases) {
        const auto parsed = FrameSplitter::headerLength(c.layout);
        const std::string layout = QString::fromUtf16(c.layout).toStdString();
        ASSERT_FALSE(parsed.ok()) << layout;
        EXPECT_EQ(parsed.error().position, c.position) << layout;
        EXPECT_TRUE(parsed.error().reason.startsWith(QString::fromUtf16(c.reason)))
            << layout << ": " << parsed.error().reason.toStdString();
        EXPECT_TRUE(parsed.error().english.startsWith(QString::fromUtf8(c.english)))
            << layout << ": " << parsed.error().english.toStdString();
    }
    EXPECT_FALSE(FrameSplitter::delimited(u"").ok());
    EXPECT_FALSE(FrameSplitter::fixedSize(0).ok());
}
