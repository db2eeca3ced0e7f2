#pragma once
// Conversions between the shell's Unicode text and the GBK bytes that files, serial lines,
// digests and peers from the Windows tills store and send.

#include <QByteArray>
#include <QString>

namespace posshell::platform {

// Unicode to GBK. A character that GBK lacks becomes one '?', as the Windows code page did
// where bytes leave the shell; never fails.
QByteArray toGbk(const QString& text);

// GBK to Unicode. A byte sequence that is not GBK becomes U+FFFD; never fails.
QString fromGbk(const QByteArray& bytes);

// True when the bytes are well-formed UTF-8 (an empty array is).
bool isValidUtf8(const QByteArray& bytes);

// Text files written on the tills are GBK, newer ones UTF-8: bytes that are valid UTF-8 are
// read as UTF-8 (a leading BOM dropped), anything else as GBK.
QString decodeUtf8OrGbk(const QByteArray& bytes);

// Byte-wise form encoding as the tills' HTTP components wrote parameters: ASCII letters, digits
// and @*._-$!'() stay, a space becomes "+", every other byte "%" and two hexadecimal digits in
// the case asked for.
enum class HexCase { Lower, Upper };
QByteArray formEncodeBytes(const QByteArray& bytes, HexCase hexCase);
// The value of a hexadecimal digit of either case, or -1, for the decoders of such texts.
int hexDigitValue(char c);

} // namespace posshell::platform
