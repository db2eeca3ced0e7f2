#pragma once
// Creating a file that must never be seen half-written and never replace another one.

#include <QByteArray>
#include <QString>

namespace posshell::platform {

enum class NewFile {
    Created, // path now holds all the bytes, flushed to disk
    Exists,  // something is already at path (of any kind); it was left untouched
};

// Writes bytes to an unnamed file in path's folder (a hidden temporary file where the file
// system has no unnamed files), flushes it to disk, and only then links it in as path, which
// never replaces an existing file. So path is either absent or whole, also after a crash or a
// kill. The folder is reached and the name made without following planted links, and anything
// already at path (a link, a pipe, a device) counts as existing. Throws std::system_error (errno
// category) when the file cannot be made; nothing is left behind.
NewFile createNewFile(const QString& path, const QByteArray& bytes);

// What createNewFile does where the file system has no unnamed files: the bytes go to a hidden
// temporary name in the same folder (removed on failure), which is then renamed with
// RENAME_NOREPLACE, or hard-linked where that is missing too.
NewFile createNewFileByTemporaryName(const QString& path, const QByteArray& bytes);

} // namespace posshell::platform
