#pragma once
// The functions that receipt templates call besides the engine's own: amounts in Chinese
// capital figures, cuts counted in GBK bytes, serial numbers, QR pictures, and text clean-up.
// Counts and positions are GBK byte counts (an ASCII character one byte, a Chinese character
// two), computed per character so that the text itself stays Unicode.

#include <QString>

namespace posshell::print {

// The amount in capital figures: 1234567.89 -> 壹佰贰拾叁万肆仟伍佰陆拾柒元捌角玖分.
QString MoneyCn(double amount);
// The first count bytes. A double-byte character cut in half is left out.
QString copy_left(const QString& text, int count);
// The last count bytes. A double-byte character cut in half is left out.
QString copy_right(const QString& text, int count);
// The byte at the 1-based position: an ASCII digit becomes its capital figure, anything else
// (and a position outside the text) the empty text.
QString intTOcn(const QString& text, int position);
// prefix + yymmddhhnnss + eight random digits.
QString Create_ID(const QString& prefix);
// The text without ASCII letters and digits.
QString DelIntOrZiMu(const QString& text);
// Replaces every occurrence of searched, rescanning from the start after each replacement so
// that occurrences formed by a replacement are replaced too. When the replacement contains the
// searched text that rescan would never end; such a replacement is instead made once for each
// occurrence in the incoming text, left to right. The rescan is also bounded (16 rounds per
// character of text and replacement, 1 Mi characters of growth). An empty searched text
// changes nothing.
QString replacing(const QString& text, const QString& searched, const QString& replacement);
// The part between the first start marker and the first end marker after it (the end marker
// may be found inside the start marker itself); empty when there is none.
QString INI(const QString& text, const QString& startMarker, const QString& endMarker);
// Writes a BMP picture of a QR code for the text into folder (created when missing) under a
// new Create_ID name. Returns the picture's path, or the empty text on any failure.
QString CreateQRCode(const QString& text, const QString& folder);

} // namespace posshell::print
