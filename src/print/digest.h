#pragma once
// MD5 digests written as 32 upper-case hexadecimal digits: of template files (to decide whether
// a template must be downloaded again) and of texts in their GBK form (market signatures).

#include <QString>

namespace posshell::print {

// The digest of the file's whole content, read in blocks of 6038 bytes. Returns the empty text
// when no file exists at the path. Throws std::runtime_error when the file exists but cannot be
// opened or read.
QString file_md5(const QString& path);

// The digest of the text's GBK bytes (no terminating zero, no byte-order mark).
QString TextMD5(const QString& text);

} // namespace posshell::print
