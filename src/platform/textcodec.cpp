/*
 * Converts between Qt text and GBK bytes with iconv, checks whether bytes are UTF-8, and
 * form-encodes byte strings. toGbk and fromGbk share one loop shape: iconv runs until all input is
 * used, grow doubles the output buffer on E2BIG, and any other failure skips the bad input and
 * writes one replacement in its place. Because of that loop, neither conversion ever fails.
 * decodeUtf8OrGbk asks isValidUtf8 first and only then falls back to fromGbk.
 */
#include "platform/textcodec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace posshell::platform {
namespace {

// iconv descriptors are not thread-safe; each conversion opens its own. Opening costs a few
// microseconds, far below the I/O that surrounds every conversion here.
class Iconv {
public:
    // iconv_open returns (iconv_t)-1 on failure, which ok() tests; the destructor closes only a
    // descriptor that opened.
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Doubles the output buffer, keeping the write position.
void grow(QByteArray& out, char*& dst, size_t& dstLeft)
{
    // Example: a 20-byte buffer with 18 bytes written becomes 40 bytes, dst points at offset 18
    // again and dstLeft is 22. The pointer is rebuilt because resize may move the data.
    qsizetype used = dst - out.data();
    out.resize(out.size() * 2);
    dst = out.data() + used;
    dstLeft = static_cast<size_t>(out.size() - used);
}

// Length of the UTF-8 sequence a lead byte starts. A continuation byte or an invalid lead counts
// as 1, so the skip in toGbk always advances.
int utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

} // namespace

QByteArray toGbk(const QString& text)
{
    if (text.isEmpty())
        return {};
    QByteArray in = text.toUtf8();
    Iconv cd("GBK", "UTF-8");
    // Without a GBK converter the UTF-8 bytes go out unchanged.
    if (!cd.ok())
        return in;
    QByteArray out;
    // A GBK character takes at most two bytes and a UTF-8 one at least one, so twice the input
    // fits; grow covers any shortfall anyway.
    out.resize(in.size() * 2 + 16);
    char* src = in.data();
    size_t srcLeft = static_cast<size_t>(in.size());
    char* dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    while (srcLeft > 0) {
        size_t r = iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
        // Anything but -1 means the whole input was converted.
        if (r != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            grow(out, dst, dstLeft);
            continue;
        }
        // EILSEQ / EINVAL: a character GBK lacks (or a broken sequence); one '?' for it.
        int skip = utf8SequenceLength(static_cast<unsigned char>(*src));
        // A sequence cut off at the end: a lead 0xE4 with one byte left gives skip 3, clamped to
        // 1.
        if (static_cast<size_t>(skip) > srcLeft)
            skip = static_cast<int>(srcLeft);
        src += skip;
        srcLeft -= static_cast<size_t>(skip);
        if (dstLeft < 1)
            grow(out, dst, dstLeft);
        *dst++ = '?';
        --dstLeft;
    }
    // Trim the buffer to the bytes written.
    out.resize(dst - out.data());
    return out;
}

QString fromGbk(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    Iconv cd("UTF-8", "GBK");
    // Without a converter each byte becomes the character of the same value.
    if (!cd.ok())
        return QString::fromLatin1(bytes);
    QByteArray in = bytes;
    QByteArray out;
    // A two-byte GBK character becomes at most three UTF-8 bytes, hence three times the input plus
    // slack.
    out.resize(in.size() * 3 + 16);
    char* src = in.data();
    size_t srcLeft = static_cast<size_t>(in.size());
    char* dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    static const char replacement[] = "\xEF\xBF\xBD";
    while (srcLeft > 0) {
        size_t r = iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
        if (r != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            grow(out, dst, dstLeft);
            continue;
        }
        // Skip one byte and write U+FFFD as its three UTF-8 bytes; conversion resumes at the next
        // byte.
        ++src;
        --srcLeft;
        // One doubling always leaves at least 16 free bytes, enough for the three.
        if (dstLeft < 3)
            grow(out, dst, dstLeft);
        std::copy_n(replacement, 3, dst);
        dst += 3;
        dstLeft -= 3;
    }
    out.resize(dst - out.data());
    return QString::fromUtf8(out);
}

bool isValidUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead must be followed by n continuation bytes. With n = 2 and only two bytes left,
        // end - p is 2 and the check fails.
        if (end - p <= n)
            return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        p += n + 1;
    }
    return true;
}

QString decodeUtf8OrGbk(const QByteArray& bytes)
{
    if (isValidUtf8(bytes)) {
        // Valid UTF-8 starting with the byte order mark EF BB BF loses those three bytes.
        if (bytes.startsWith("\xEF\xBB\xBF"))
            return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
        return QString::fromUtf8(bytes);
    }
    return fromGbk(bytes);
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray formEncodeBytes(const QByteArray& bytes, HexCase hexCase)
{
    const char* digits = hexCase == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // c != 0 keeps NUL out, because strchr also finds the terminating NUL of its set and would
        // let NUL through unencoded.
        if (alnum || (c != 0 && std::strchr("@*._-$!'()", c) != nullptr)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            // Example: byte 0xD6 becomes "%D6" with Upper and "%d6" with Lower.
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0xf];
        }
    }
    return out;
}

} // namespace posshell::platform
