#pragma once
// The byte-level text forms of HTTP parameters: form encoding as the page reads it, percent
// decoding of query strings and form bodies, and the pass of a reply through the code page.

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace posshell::net {

// One name=value parameter, bytes as they arrived (percent-decoded).
using Param = std::pair<QByteArray, QByteArray>;
using Params = std::vector<Param>;

// Form fields as the forward sends them: letters, digits and @*._-$!'() stay; a space becomes
// "+"; every other byte becomes "%" followed by two lower-case hexadecimal digits.
QByteArray formEncode(const QByteArray& bytes);

// The relay's values for the page's template: ASCII letters, digits, "." and "_" stay; a space
// becomes "+"; every other byte becomes "%" followed by two lower-case hexadecimal digits. The
// result holds nothing that can end a quoted string or start code, so a template may put it
// between quotes of any kind; decodeURIComponent (after "+" to space) or unescape reads it back.
// (formEncode keeps @*-$!'() too; those could end the page's quotes.)
QByteArray formEncodeForPage(const QByteArray& bytes);

// "+" becomes a space and "%hh" the byte hh; a "%" not followed by two hexadecimal digits stays
// as it is.
QByteArray percentDecode(const QByteArray& bytes);

// An application/x-www-form-urlencoded body (or a query string) split at every "&", each field
// at its first "=" (a field without "=" is a name with an empty value), then decoded. Empty
// fields are skipped.
Params parseFormBody(const QByteArray& body);

// UTF-8 text through the shell's code page and back: text that is not well-formed UTF-8 becomes
// empty, characters GBK cannot hold become "?".
QByteArray throughCodePage(const QByteArray& utf8);

// The first parameter whose name equals name without regard to letter case, or null.
const Param* findParam(const Params& params, const QByteArray& name);

} // namespace posshell::net
