// Exact bytes of the packets the client sends and the parsing of those it receives.
#include "mqtt/codec/connack.h"
#include "mqtt/codec/connect.h"
#include "mqtt/codec/ping.h"
#include "mqtt/codec/publish.h"
#include "mqtt/codec/remaining_length.h"
#include "mqtt/codec/subscribe.h"
#include "mqtt/codec/unsubscribe.h"
#include "platform/textcodec.h"

#include <gtest/gtest.h>

using namespace posshell::mqtt::codec;

namespace {

// Spaces are stripped before decoding, so "30 07" and "3007" give the same two bytes 0x30 0x07; an
// empty text gives an empty array.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Failure messages show bytes as spaced hex, so a mismatch can be read against the expected text
// byte by byte.
std::string show(const QByteArray& b)
{
    return b.toHex(' ').toStdString();
}

// Splits a whole packet into header byte, remaining-length bytes and body, the way a parser
// receives it. The loop walks bytes while their top bit is set: for "30 CC 01 ..." index 1 (0xCC)
// continues, index 2 (0x01) stops, so remainingLength is CC 01 and the body starts at index 3. The
// length bytes are not checked against the body, so a packet that announces more than it carries
// reaches the parser as written. The text must hold a length byte without its top bit.
TMQTTMessage message(const char* hexBytes)
{
    QByteArray all = hex(hexBytes);
    TMQTTMessage m;
    m.header = static_cast<quint8>(all[0]);
    qsizetype i = 1;
    while (static_cast<quint8>(all[i]) & 0x80)
        ++i;
    m.remainingLength = all.mid(1, i);
    m.body = all.mid(i + 1);
    return m;
}

} // namespace

// Each value is the largest or smallest that fits its number of bytes. For example, 128 becomes 80
// 01: the low seven bits are 0 with the continuation bit set, then 1 × 128.
TEST(MqttRemainingLength, EncodesAndDecodesTheBoundaries)
{
    struct Case {
        quint64 length;
        const char* bytes;
    };
    const Case cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7F"},
        {128, "80 01"},
        {16383, "FF 7F"},
        {16384, "80 80 01"},
        {2097151, "FF FF 7F"},
        {2097152, "80 80 80 01"},
        {268435455, "FF FF FF 7F"},
    };
    for (const Case& c : cases) {
        QByteArray out;
        ASSERT_EQ(encodeRemainingLength(c.length, out), Result::Ok);
        EXPECT_EQ(out, hex(c.bytes)) << c.length << ": " << show(out);
        quint32 back = 0;
        // Decoding what was just encoded must give back the same value.
        ASSERT_EQ(decodeRemainingLength(out, back), Result::Ok) << c.length;
        EXPECT_EQ(back, c.length);
    }
}

// 268435456 is one past FF FF FF 7F, the most four bytes can hold. A refused encode leaves the
// output as it was.
TEST(MqttRemainingLength, RefusesWhatFourBytesCannotHold)
{
    QByteArray out = "x";
    EXPECT_EQ(encodeRemainingLength(268435456, out), Result::PacketTooLarge);
    EXPECT_EQ(out, "x");
    // "80" promises a byte that never comes. Four bytes that all carry the continuation bit are
    // refused at once, whatever follows. "05 05" is a complete length followed by a stray byte,
    // and the decoder refuses it.
    const std::pair<const char*, Result> bad[] = {
        {"", Result::Truncated},
        {"80", Result::Truncated},
        {"FF FF FF", Result::Truncated},
        {"FF FF FF FF", Result::RemainingLengthTooLong},
        {"FF FF FF FF 01", Result::RemainingLengthTooLong},
        {"05 05", Result::OutOfRange},
    };
    for (const auto& [bytes, expected] : bad) {
        // 42 is a sentinel: a failed decode must not write the output.
        quint32 length = 42;
        EXPECT_EQ(decodeRemainingLength(hex(bytes), length), expected) << bytes;
        EXPECT_EQ(length, 42u);
    }
}

// The fields are client ID, user, password, keep-alive and a flag that sets bit 1 of the connect
// flags (C2 against C0). Empty user and password still go out as two zero-length fields, which is
// why the defaults end in 00 00 00 00. Keep-alive 60 is 00 3C and 300 is 01 2C.
TEST(MqttConnect, DefaultComponentAndOptions)
{
    struct Case {
        ConnectOptions options;
        const char* bytes;
    };
    const Case cases[] = {
        {{QStringLiteral("ShowTestID"), {}, {}, 60, true},
         "10 1A 00 04 4D 51 54 54 04 C2 00 3C 00 0A 53 68 6F 77 54 65 73 74 49 44 00 00 00 00"},
        {{QStringLiteral("a"), QStringLiteral("u"), QStringLiteral("p"), 300, false},
         "10 13 00 04 4D 51 54 54 04 C0 01 2C 00 01 61 00 01 75 00 01 70"},
        {{{}, {}, {}, 0, true}, "10 10 00 04 4D 51 54 54 04 C2 00 00 00 00 00 00 00 00"},
        // Client ID, user name and password go out as GBK.
        {{QStringLiteral("收银"), {}, {}, 65535, true},
         "10 14 00 04 4D 51 54 54 04 C2 FF FF 00 04 CA D5 D2 F8 00 00 00 00"},
    };
    for (const Case& c : cases) {
        QByteArray out;
        ASSERT_EQ(encodeConnect(c.options, out), Result::Ok);
        EXPECT_EQ(out, hex(c.bytes)) << show(out);
    }
}

// Keep-alive must fit in 16 unsigned bits, and each text in 65535 bytes.
TEST(MqttConnect, RefusesFieldsThatDoNotFit)
{
    QByteArray out;
    ConnectOptions o;
    o.keepAlive = 65536;
    EXPECT_EQ(encodeConnect(o, out), Result::OutOfRange);
    o.keepAlive = -1;
    EXPECT_EQ(encodeConnect(o, out), Result::OutOfRange);
    o.keepAlive = 60;
    o.pwd = QString(65536, QLatin1Char('p'));
    EXPECT_EQ(encodeConnect(o, out), Result::TextTooLong);
    o.pwd = QString(65535, QLatin1Char('p'));
    EXPECT_EQ(encodeConnect(o, out), Result::Ok);
    // A body of 10 + 6 + 65535 bytes is over 16383, so its remaining length takes three bytes.
    EXPECT_EQ(out.size(), 1 + 3 + 10 + 2 + 2 + 2 + 65535); // empty client ID and user
}

// A non-empty payload gets a closing zero byte and an empty one gets none. In "abc", remaining
// length 07 is 2 for the topic length, 1 for the topic, 3 for the payload and 1 for the zero.
TEST(MqttPublish, Bytes)
{
    struct Case {
        QString topic;
        QString payload;
        const char* bytes;
    };
    const Case cases[] = {
        {QStringLiteral("t"), QStringLiteral("abc"), "30 07 00 01 74 61 62 63 00"},
        {QStringLiteral("t"), QString(), "30 03 00 01 74"},
        {QString(), QStringLiteral("a"), "30 04 00 00 61 00"},
        // Topic in GBK, payload in UTF-8 with the closing zero.
        {QStringLiteral("门店"), QStringLiteral("好"), "30 0A 00 04 C3 C5 B5 EA E5 A5 BD 00"},
    };
    for (const Case& c : cases) {
        QByteArray out;
        ASSERT_EQ(encodePublish(c.topic, c.payload, out), Result::Ok);
        EXPECT_EQ(out, hex(c.bytes)) << show(out);
    }
    QByteArray out;
    EXPECT_EQ(encodePublish(QString(65536, QLatin1Char('t')), QStringLiteral("x"), out),
              Result::TextTooLong);
    // 200 bytes of payload plus the zero: a two-byte remaining length.
    ASSERT_EQ(encodePublish(QStringLiteral("t"), QString(200, QLatin1Char('x')), out), Result::Ok);
    // 200 + 1 + 3 = 204; 204 % 128 = 0x4C, which is sent with the continuation bit as CC, then 204
    // / 128 = 1.
    EXPECT_EQ(out.left(3), hex("30 CC 01"));
}

// The closing zero is kept in the parsed payload. QoS bits in the header are not looked at.
TEST(MqttPublish, Parses)
{
    struct Case {
        const char* packet;
        Result result;
        QString topic;
        QString payload;
    };
    const Case cases[] = {
        {"30 07 00 01 74 61 62 63 00", Result::Ok, QStringLiteral("t"),
         QString::fromUtf8("abc\0", 4)},
        {"30 03 00 01 74", Result::Ok, QStringLiteral("t"), QString()},
        {"30 0A 00 01 74 E4 BD A0 E5 A5 BD 21", Result::Ok, QStringLiteral("t"),
         QStringLiteral("你好!")},
        // GBK bytes are not UTF-8: empty texts, the packet still counts.
        {"30 08 00 02 C3 C5 C4 E3 BA C3", Result::Ok, QString(), QString()},
        // QoS 1: the identifier is read as the start of the payload.
        {"32 07 00 01 74 00 05 68 69", Result::Ok, QStringLiteral("t"),
         QString::fromUtf8("\0\x05hi", 4)},
        {"30 01 00", Result::Truncated, {}, {}},
        {"30 00", Result::Truncated, {}, {}},
        {"30 03 00 05 61", Result::Truncated, {}, {}},
    };
    for (const Case& c : cases) {
        // "unset" checks that a truncated packet leaves both outputs untouched.
        QString topic = QStringLiteral("unset"), payload = QStringLiteral("unset");
        EXPECT_EQ(parsePublish(message(c.packet), topic, payload), c.result) << c.packet;
        if (c.result == Result::Ok) {
            EXPECT_EQ(topic, c.topic) << c.packet;
            EXPECT_EQ(payload, c.payload) << c.packet;
        } else {
            EXPECT_EQ(topic, QStringLiteral("unset"));
        }
    }
}

// SUBSCRIBE ends with a requested-QoS byte of 00; UNSUBSCRIBE has none. Both carry the identifier
// big-endian.
TEST(MqttSubscribe, BytesAndIdentifiers)
{
    QByteArray out;
    ASSERT_EQ(encodeSubscribe(1, QStringLiteral("shop/1"), out), Result::Ok);
    EXPECT_EQ(out, hex("82 0B 00 01 00 06 73 68 6F 70 2F 31 00")) << show(out);
    ASSERT_EQ(encodeSubscribe(0x1234, QStringLiteral("门"), out), Result::Ok);
    EXPECT_EQ(out, hex("82 07 12 34 00 02 C3 C5 00")) << show(out);
    ASSERT_EQ(encodeUnsubscribe(3, QStringLiteral("shop/1"), out), Result::Ok);
    EXPECT_EQ(out, hex("A2 0A 00 03 00 06 73 68 6F 70 2F 31")) << show(out);
    ASSERT_EQ(encodeUnsubscribe(65535, QStringLiteral("t"), out), Result::Ok);
    EXPECT_EQ(out, hex("A2 05 FF FF 00 01 74")) << show(out);
    EXPECT_EQ(encodeSubscribe(0, QStringLiteral("t"), out), Result::OutOfRange);
    EXPECT_EQ(encodeUnsubscribe(1, QString(65536, QLatin1Char('t')), out), Result::TextTooLong);

    // After 65535 the identifier wraps to 1, never 0, and 0 itself is followed by 1.
    const std::pair<quint16, quint16> ids[] = {{1, 2}, {65534, 65535}, {65535, 1}, {0, 1}};
    for (auto [id, next] : ids)
        EXPECT_EQ(nextMessageId(id), next) << id;
}

// A SUBACK with an identifier but no granted-QoS byte reports QoS 0. A granted value of 0x80 is
// passed on as 128.
TEST(MqttAcks, Parses)
{
    struct Case {
        const char* packet;
        Result result;
        int id;
        int qos;
    };
    const Case subacks[] = {
        {"90 03 00 03 00", Result::Ok, 3, 0}, {"90 03 FF FE 80", Result::Ok, 65534, 128},
        {"90 02 00 03", Result::Ok, 3, 0},    {"90 01 00", Result::Truncated, -1, -1},
        {"90 00", Result::Truncated, -1, -1},
    };
    for (const Case& c : subacks) {
        quint16 id = 0xFFFF;
        int qos = -1;
        EXPECT_EQ(parseSubAck(message(c.packet), id, qos), c.result) << c.packet;
        if (c.result == Result::Ok) {
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(qos, c.qos);
        }
    }
    quint16 id = 0;
    EXPECT_EQ(parseUnsubAck(message("B0 02 01 00"), id), Result::Ok);
    // The identifier is read big-endian: 01 00 gives 256.
    EXPECT_EQ(id, 256);
    EXPECT_EQ(parseUnsubAck(message("B0 01 01"), id), Result::Truncated);
}

// Return codes 0 to 5 have texts. Code 6, code 7 and code FF give an empty text; the first body
// byte (01 in the last case) does not change the text. A CONNACK too short for its code is
// reported as Truncated, and the client reports ConnAckOtherError for it.
TEST(MqttConnAck, TextsByReturnCode)
{
    const std::pair<const char*, QString> cases[] = {
        {"20 02 00 00", QStringLiteral("连接已接受")},
        {"20 02 00 01", QStringLiteral("连接已拒绝，不支持的协议版本")},
        {"20 02 00 02", QStringLiteral("连接已拒绝，不合格的客户端标识符")},
        {"20 02 00 03", QStringLiteral("连接已拒绝，服务端不可用")},
        {"20 02 00 04", QStringLiteral("连接已拒绝，无效的用户名或密码")},
        {"20 02 00 05", QStringLiteral("连接已拒绝，未授权")},
        {"20 02 00 06", QString()},
        {"20 02 00 07", QString()},
        {"20 02 01 FF", QString()},
    };
    for (const auto& [packet, text] : cases) {
        int code = -1;
        ASSERT_EQ(parseConnAck(message(packet), code), Result::Ok);
        EXPECT_EQ(connAckText(code), text) << packet;
    }
    int code = -1;
    EXPECT_EQ(parseConnAck(message("20 01 00"), code), Result::Truncated);
    EXPECT_EQ(ConnAckOtherError, QStringLiteral("其他错误"));
}

TEST(MqttPing, Bytes)
{
    // PINGREQ is always the same two bytes, with a zero remaining length.
    EXPECT_EQ(encodePingReq(), hex("C0 00"));
}
