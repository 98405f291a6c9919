// Frames read by the templates that write them: what matches, what is the
// frame with a wrong length or checksum, and what is another frame.

#include "../../src/frames/FrameDecoder.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

FrameTemplate parsed(const char *text)
{
    // EXPECT_TRUE rather than ASSERT_TRUE, as gtest's fatal assertions need a function returning
    // void.
    auto t = FrameTemplate::parse(QString::fromUtf8(text));
    EXPECT_TRUE(t.ok()) << text;
    return t.value();
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

} // namespace

TEST(FrameDecoder, ReadsFieldsAndNamesWhatFailed)
{
    using V = DecodedFrame::Verdict;
    struct Case
    {
        const char *frameTemplate;
        const char *frame; // hex
        V verdict;
        const char *failed; // the failed field's name, or the fields read
        const char *reason; // a part of the Chinese reason
    };
    // 7E 03 90 12 34 + CRC-16/MODBUS of 90 12 34, low byte first.
    const char *ack = "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}";
    // In the ack frames len counts the three bracketed bytes, 90 12 34, and the CRC covers just
    // those, so len 04 fails alone while the CRC still fits. A wrong fixed byte outranks a
    // checksum: 91 for 90 also spoils the CRC, yet the verdict is NoMatch. Without brackets a
    // checksum covers all before it: 7E+01+23+45+67+89+10 = 1E7, so sum8 is E7. A var takes what
    // the fixed parts leave: 9 bytes less 1, 4 and 1 gives the three of "ABC".
    const Case cases[] = {
        {ack, "7E039012347C9A", V::Match, "cnt=4660", ""},
        {ack, "7E039012347C9B", V::Bad, "crc16modbus", "校验错误：应为 9A7C，实为 9B7C"},
        {ack, "7E049012347C9A", V::Bad, "len", "长度错误：应为 3，实为 4"},
        {ack, "7E039112347C9A", V::NoMatch, "bytes", "第 3 字节应为 90，实为 91"},
        {ack, "7E039012", V::Bad, "size", "帧长 4 字节，应为 7 字节"},
        {ack, "7E039012347C9AFF", V::Bad, "size", "帧长 8 字节"},
        {"FF 0D 09 01 {dev}", "FF0D09013132333435363738393130", V::Match, "dev=12345678910", ""},
        {"7E {dev:bcd} {sum8}", "7E012345678910E7", V::Match, "dev=12345678910", ""},
        {"7E {time:bcd}", "7E250104213800", V::Match, "time=250104213800", ""},
        {"7E {cnt:4le} {var:text} {xor8}", "7E010000004142433F", V::Match, "cnt=1 text=ABC", ""},
        {"7E {var:raw} 0D", "7E01020D", V::Match, "raw=01 02", ""},
        {"7E {var:raw} 0D", "7E0D", V::Match, "raw=", ""},
        {"7E {var:raw} 0D", "7E01020E", V::NoMatch, "bytes", "应为 0D"},
        {"\"OK\" {crc32:be}", "4F4B00000000", V::Bad, "crc32", "校验错误"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.frameTemplate) + " / " + c.frame);
        const FrameTemplate t = parsed(c.frameTemplate);
        const DecodedFrame d = FrameDecoder::decode(t, hex(c.frame));
        EXPECT_EQ(d.verdict, c.verdict);
        if (c.verdict == V::Match) {
            QStringList fields;
            for (const FrameField &f : d.fields)
                fields << f.name + u'=' + f.value;
            // The whole list is compared, in order, so len and the checksums must not turn up
            // among the fields: the ack frame gives cnt alone.
            EXPECT_EQ(fields.join(u' ').toStdString(), c.failed);
        } else {
            EXPECT_EQ(d.failedField.toStdString(), c.failed);
            EXPECT_TRUE(d.reason.contains(QString::fromUtf8(c.reason))) << d.reason.toStdString();
            EXPECT_FALSE(d.english.isEmpty());
        }
    }
}

// Whatever a template writes it reads back, fields and all; one byte changed
// under a checksum makes it bad, never a match.
TEST(FrameDecoder, ReadsBackWhatItWritesAndCatchesAnyByteChanged)
{
    const char *templates[] = {
        "7E {len:1} [90 {cnt:2be}] {crc16modbus:le}",
        "68 {len:2le} [{dev:bcd} {cnt:4be} {var:v}] {crc16ccitt:be} 16",
        "AA [{dev} {cnt:1}] {crc16xmodem:le} {sum8}",
        "{cnt:8le} {crc32:le}",
    };
    // A fixed seed, so a failing round comes back on the next run.
    QRandomGenerator rng(32);
    for (const char *text : templates) {
        SCOPED_TRACE(text);
        const FrameTemplate t = parsed(text);
        for (int round = 0; round < 200; ++round) {
            // From 10000000000 to 18999999800, so always eleven digits, whatever is drawn.
            QByteArray device = QByteArray::number(10000000000ULL + quint64(rng.bounded(89999999)) * 100);
            // Zero to five bytes, so the empty value is covered too; only the template with
            // {var:v} uses it.
            QHash<QString, QByteArray> values{{QStringLiteral("v"), QByteArray(rng.bounded(6), 'x')}};
            const quint64 counter = rng.generate64();
            // The context points at values, which must outlive the render call.
            const TemplateContext ctx{device, 0, &values};
            const QByteArray frame = t.render(ctx, counter);
            const DecodedFrame d = FrameDecoder::decode(t, frame);
            ASSERT_EQ(d.verdict, DecodedFrame::Verdict::Match) << d.english.toStdString();
            const FrameField *cnt = d.field(u"cnt");
            ASSERT_NE(cnt, nullptr);
            const int width = int(cnt->bytes.size());
            // The frame keeps only the low bytes of the counter: in two bytes 0x12345 reads back
            // as 0x2345. Width 8 is apart because shifting a 64-bit value by 64 is undefined.
            const quint64 mask = width == 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
            EXPECT_EQ(cnt->value.toULongLong(), counter & mask);
            // One byte of the checked part changed.
            QByteArray changed = frame;
            // Any position may be drawn, fixed bytes, length and checksum included, so the result
            // may be Bad or NoMatch.
            const int at = int(rng.bounded(frame.size()));
            // The XOR value is 1 to 255, never 0, so the byte really changes.
            changed[at] = char(changed[at] ^ (1 + rng.bounded(255)));
            EXPECT_NE(FrameDecoder::decode(t, changed).verdict, DecodedFrame::Verdict::Match)
                << "byte " << at;
        }
    }
}

TEST(FrameDecoder, TwoFieldsOfUnknownWidthCannotBeRead)
{
    // 01 00 02 00 03 could be split at either 00.
    EXPECT_TRUE(FrameDecoder::undecodable(parsed("{var:a} 00 {var:b}")).has_value());
    EXPECT_FALSE(FrameDecoder::undecodable(parsed("{var:a} 00 {cnt:2be}")).has_value());
    // 1 for 7E, 1 for len, 3 in the brackets and 2 of CRC.
    EXPECT_EQ(FrameDecoder::fixedSize(parsed("7E {len:1} [90 {cnt:2be}] {crc16modbus:le}")), 7);
    EXPECT_EQ(FrameDecoder::fixedSize(parsed("7E {var:a}")), std::nullopt);
}
