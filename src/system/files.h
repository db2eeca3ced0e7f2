#pragma once
// "读取文件" and "写入文件": the page reads a whole text file as GBK, or creates a new one.

#include "bridge/console_channel.h"

#include <QString>

namespace posshell::system {

// The file's bytes read as GBK text, unchanged (no byte-order mark removed, no line end
// changed), or "file does not exist" when there is no file at path (a folder does not count).
// Throws bridge::CommandError when the file exists but cannot be read, or is not a regular file
// (a pipe, a socket, a device).
QString readTextFile(const QString& path);

// Creates a new file holding content (after "#13" -> CR, then "#10" -> LF) as GBK bytes, with
// no byte-order mark and no line end added; "success" once the whole file is on disk under its
// name (platform::createNewFile: never seen half-written, never replacing a file). "file
// already exists" when there is a file at path, which is left untouched. Throws
// bridge::CommandError when the file cannot be created or written (nothing is left behind).
QString writeTextFile(const QString& path, const QString& content);

// Binds "读取文件" and "写入文件"; the page's path goes through platform::mapPagePath first (a
// UNC path fails the command). Main thread.
void bindFileCommands(bridge::ConsoleChannel& channel);

} // namespace posshell::system
