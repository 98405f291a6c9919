// Frame templates: what each good line renders to and where each bad one fails.

#include "../../src/frames/FrameTemplate.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

const QByteArray kDevice = "12345678910";
constexpr qint64 kNow = 1700000000123; // 2023-11-14 22:13:20.123 UTC; 1700000000 = 0x6553F100

struct Good
{
    const char *text;
    quint64 counter;
    QByteArray expected; // as hex
};

QByteArray bcdNow(const char *format)
{
    // The local time's digits read as hex are its BCD bytes.
    return QDateTime::fromMSecsSinceEpoch(kNow).toString(QString::fromLatin1(format)).toLatin1();
}

} // namespace

TEST(FrameTemplate, GoodLinesRender)
{
    const QHash<QString, QByteArray> values{{QStringLiteral("NAME"), "AB"},
                                            {QStringLiteral("区"), "\x01\x02"}};
    const TemplateContext ctx{kDevice, kNow, &values};
    const Good cases[] = {
        {"7E 01 01", 0, "7E0101"},
        {"7e0101", 0, "7E0101"},
        {"7E\t01  01 ", 0, "7E0101"},
        {R"("AB" 0D 0A)", 0, "41420D0A"},
        {R"("中文")", 0, "D6D0CEC4"},
        {R"("a\"b\\c\r\n\t\0")", 0, "6122625C630D0A0900"},
        {R"("")", 0, ""},
        {"FF 0D 09 01 {dev}", 0, "FF0D0901" + kDevice.toHex().toUpper()},
        {"{dev:bcd}", 0, "012345678910"},
        {"{cnt}", 0x1234, "34"},
        {"{cnt:1}", 0x1FF, "FF"},
        {"{cnt:2be}", 0x1234, "1234"},
        {"{cnt:2le}", 0x1234, "3412"},
        {"{cnt:2be}", 0x12345, "2345"},
        {"{cnt:4le}", 0x01020304, "04030201"},
        {"{cnt:8be}", 0x0102030405060708, "0102030405060708"},
        {"{time:be}", 0, "6553F100"},
        {"{time:le}", 0, "00F15365"},
        {"{time:bcd}", 0, bcdNow("yyMMddHHmmss")},
        {"{time:bcd7}", 0, bcdNow("yyyyMMddHHmmss")},
        {"01 {var:NAME} 02", 0, "01414202"},
        {"{var:区}", 0, "0102"},
        {"01 {var:MISSING} 02", 0, "0102"},
        // A length before a span counts the span.
        {"7E {len:1} [01 02 03] {sum8}", 0, "7E0301020306"},
        // A checksum not right after a span covers every byte before it:
        // 7E + 03 + 01 + 02 + 03 + 04 = 8B.
        {"7E {len:1}[01 02 03] 04 {sum8}", 0, "7E03010203048B"},
        // A length inside a span, not before one, counts the span around it.
        {"[7E {len:2be} 01]", 0, "7E000401"},
        {"[7E {len:2le} 01]", 0, "7E040001"},
        {"{len:1+2}[AA BB]", 0, "04AABB"},
        {"{len:1-1}[01 02]", 0, "010102"},
        // Lengths keep their low bytes.
        {"{len:1+255}[01 02]", 0, "010102"},
        {"{len:4be}[]", 0, "00000000"},
        // Nested: the inner span's length and XOR, then the outer span's sum.
        {"7E [ {len:1} [ 01 02 ] {xor8} ] {sum8}", 0, "7E0201020308"},
        {"{CRC16MODBUS:LE}", 0, "FFFF"},
        {"{Cnt:2LE}", 1, "0100"},
        {"{ cnt : 2be }", 1, "0001"},
        {"7E {sum8} {sum8}", 0, "7E7EFC"},
        // The README's example: 00^02^01^23^45^67^89^10 = 9B.
        {"7E [{cnt:2be} {dev:bcd}]{xor8}", 2, "7E00020123456789109B"},
    };
    for (const Good &c : cases) {
        const auto t = FrameTemplate::parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(t.ok()) << c.text << ": at " << t.error().position << " "
                            << t.error().reason.toStdString();
        EXPECT_EQ(t->render(ctx, c.counter).toHex().toUpper(), c.expected) << c.text;
    }
}

// A checksum over a span covers the length inside it, filled in first.
TEST(FrameTemplate, ChecksumCoversTheLengthInsideIt)
{
    const auto t = FrameTemplate::parse(u"[{len:1}[{dev}]]{crc16modbus:le}");
    ASSERT_TRUE(t.ok());
    // Worked the long way, bit by bit: 0B, the number, then MODBUS over both,
    // low byte first.
    const QByteArray body = "\x0B" + kDevice;
    quint16 crc = 0xFFFF;
    for (char b : body) {
        crc ^= quint8(b);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    EXPECT_EQ(t->render({kDevice, kNow, nullptr}, 0), body + char(crc & 0xFF) + char(crc >> 8));
}

TEST(FrameTemplate, BadLinesNameThePlaceAndTheReason)
{
    struct Bad
    {
        const char *text;
        int position;
        const char *reasonStart;  // as the window shows it
        const char *englishStart; // as the fleet's command line says it
    };
    const Bad cases[] = {
        {"", 0, "模板为空", "empty template"},
        {"   ", 0, "模板为空", "empty template"},
        {"7E 0", 3, "十六进制数字须两个一组", "hex digits come in pairs"},
        {"7E 0G", 3, "十六进制数字须两个一组", "hex digits come in pairs"},
        {"7E 012", 5, "十六进制数字须两个一组", "hex digits come in pairs"},
        {"7E zz", 3, "无法识别的字符“z”", "unexpected character \"z\""},
        {"7E, 01", 2, "无法识别的字符“,”", "unexpected character \",\""},
        {R"(01 "abc)", 3, "引号没有闭合", "unclosed quote"},
        {R"("ab\)", 0, "引号没有闭合", "unclosed quote"},
        {R"("a\q")", 2, "未知的转义“\\q”", "unknown escape \"\\q\""},
        {"01 {dev", 3, "“{”没有对应的“}”", "\"{\" without a matching \"}\""},
        {"{foo}", 1, "未知字段“foo”", "unknown field \"foo\""},
        {"{dev:hex}", 5, "{dev} 的参数只能是 bcd", "the only argument {dev} takes is bcd"},
        {"{cnt:3be}", 5, "计数器的宽度须为 1、2、4、8 字节",
         "a counter is 1, 2, 4 or 8 bytes wide"},
        {"{cnt:2}", 6, "计数器须写明字节序", "a counter needs its byte order"},
        {"{cnt:be}", 5, "计数器须写明宽度", "a counter needs its width"},
        {"{cnt:2bex}", 5, "计数器的参数形如", "a counter's argument looks like"},
        {"{time}", 5, "时间字段须为", "a time field is"},
        {"{time:ms}", 6, "时间字段须为", "a time field is"},
        {"{var:}", 5, "变量名为空", "empty variable name"},
        {"{len}", 4, "长度须写明宽度", "a length needs its width"},
        {"{len:2}[01]", 6, "长度须写明字节序", "a length needs its byte order"},
        {"{len:8be}[01]", 5, "长度的宽度须为 1、2、4 字节", "a length is 1, 2 or 4 bytes wide"},
        {"{len:1*2}[01]", 5, "长度的修正值", "write a length's adjustment"},
        {"{len:1} 01", 0, "长度字段须紧接在“[”之前", "a length field goes right before a \"[\""},
        {"{crc16modbus}", 12, "校验 {crc16modbus}须写明字节序",
         "checksum {crc16modbus} needs its byte order"},
        {"{crc32:x}", 7, "校验 {crc32}须写明字节序", "checksum {crc32} needs its byte order"},
        {"{sum8:le}", 6, "字段 {sum8} 不带参数", "field {sum8} takes no argument"},
        {"01 ] 02", 3, "“]”前面没有对应的“[”", "\"]\" without a \"[\" before it"},
        {"[01 [02]", 0, "“[”没有对应的“]”", "\"[\" without a matching \"]\""},
        {"[[[[[[[[[[[[[[[[[01]]]]]]]]]]]]]]]]]", 16, "[ ] 嵌套过深", "[ ] nested too deep"},
    };
    for (const Bad &c : cases) {
        const auto t = FrameTemplate::parse(QString::fromUtf8(c.text));
        ASSERT_FALSE(t.ok()) << c.text;
        EXPECT_EQ(t.error().position, c.position)
            << c.text << ": " << t.error().reason.toStdString();
        EXPECT_TRUE(t.error().reason.startsWith(QString::fromUtf8(c.reasonStart)))
            << c.text << ": " << t.error().reason.toStdString();
        EXPECT_TRUE(t.error().english.startsWith(QString::fromUtf8(c.englishStart)))
            << c.text << ": " << t.error().english.toStdString();
    }
}

TEST(FrameTemplate, TextOutsideCodePage936IsRefusedWhereItStands)
{
    // U+0E01 (Thai) has no code page 936 form.
    const auto t = FrameTemplate::parse(u"01 \"ab\u0E01c\"");
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().position, 6);
    EXPECT_TRUE(t.error().reason.contains(QStringLiteral("代码页 936")))
        << t.error().reason.toStdString();
}

TEST(FrameTemplate, CounterAndVariablesAreReported)
{
    struct Case
    {
        const char *text;
        bool counter;
        QStringList variables;
    };
    const Case cases[] = {
        {"7E 01 01", false, {}},
        {"7E {cnt:2be} {dev}", true, {}},
        {"{var:A} {cnt} {var:B} {var:A}", true, {QStringLiteral("A"), QStringLiteral("B")}},
    };
    for (const Case &c : cases) {
        const auto t = FrameTemplate::parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(t.ok()) << c.text;
        EXPECT_EQ(t->usesCounter(), c.counter) << c.text;
        EXPECT_EQ(t->variables(), c.variables) << c.text;
        EXPECT_EQ(t->text(), QString::fromUtf8(c.text));
    }
}

// One parsed template renders for many terminals: the bytes depend only on
// the context and the counter passed in.
TEST(FrameTemplate, OneTemplateServesManyTerminals)
{
    const auto t = FrameTemplate::parse(u"FF {dev} [{cnt:2be}]{xor8}");
    ASSERT_TRUE(t.ok());
    const TemplateContext a{"00000000001", 0, nullptr};
    const TemplateContext b{"00000000002", 0, nullptr};
    const QByteArray a0 = t->render(a, 0);
    const QByteArray b5 = t->render(b, 5);
    EXPECT_EQ(t->render(a, 0), a0);
    EXPECT_EQ(a0, "\xFF"
                  "00000000001" +
                      QByteArray::fromHex("000000"));
    EXPECT_EQ(b5, "\xFF"
                  "00000000002" +
                      QByteArray::fromHex("000505"));
}
