#include "system/files.h"
#include "system/names.h"

#include "bridge/protocol.h"
#include "bridge/textops.h"
#include "platform/new_file.h"
#include "platform/paths.h"
#include "platform/textcodec.h"
#include "platform/windows_paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace posshell::system {
namespace {

const QString NoFile = QStringLiteral("file does not exist");
const QString Exists = QStringLiteral("file already exists");
const QString Success = QStringLiteral("success");

bridge::CommandError fileError(const QString& what, const QString& path, int err)
{
    return bridge::CommandError(what + QStringLiteral(" \"") + path + QStringLiteral("\": ") +
                                QString::fromLocal8Bit(std::strerror(err)));
}

bridge::CommandError nulError(const QString& what, QString path)
{
    path.replace(QChar(u'\0'), QLatin1String("\\0"));
    return bridge::CommandError(what + QStringLiteral(" \"") + path +
                                QStringLiteral("\": the path holds a NUL character"));
}

// The page's path as a local one; a path with no meaning here fails the command, and so does
// one holding a NUL, which the system would cut short.
QString pagePath(const QString& path)
{
    if (platform::hasNulCharacter(path))
        throw nulError(QStringLiteral("无法使用文件"), path);
    try {
        return platform::mapPagePath(path);
    } catch (const std::exception& e) {
        throw bridge::CommandError(QString::fromUtf8(e.what()));
    }
}

} // namespace

QString readTextFile(const QString& path)
{
    if (platform::hasNulCharacter(path))
        throw nulError(QStringLiteral("无法读取文件"), path);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || info.isDir())
        return NoFile;
    // A pipe or a device has no end to read to (opening a pipe waits for a writer): the shell
    // would hang, so it is a file that cannot be read.
    if (!info.isFile())
        throw bridge::CommandError(QStringLiteral("无法读取文件 \"") + path +
                                   QStringLiteral("\": not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw bridge::CommandError(QStringLiteral("无法读取文件 \"") + path +
                                   QStringLiteral("\": ") + file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw bridge::CommandError(QStringLiteral("无法读取文件 \"") + path +
                                   QStringLiteral("\": ") + file.errorString());
    return platform::fromGbk(bytes);
}

QString writeTextFile(const QString& path, const QString& content)
{
    // Converted before anything touches the disk, so a large text never leaves an empty file.
    const QByteArray bytes = platform::toGbk(bridge::decodeLineBreaks(content));
    if (platform::hasNulCharacter(path))
        throw nulError(QStringLiteral("无法创建文件"), path);
    if (QFileInfo(path).isDir())
        throw fileError(QStringLiteral("无法创建文件"), path, EISDIR);
    try {
        if (platform::createNewFile(path, bytes) == platform::NewFile::Exists)
            return Exists;
    } catch (const std::system_error& e) {
        throw fileError(QStringLiteral("无法创建文件"), path, e.code().value());
    }
    return Success;
}

void bindFileCommands(bridge::ConsoleChannel& channel)
{
    namespace cmd = bridge::cmd;
    using bridge::ConsoleMessage;
    channel.bind(cmd::ReadFile, [](const ConsoleMessage& m) {
        m.answer(readTextFile(pagePath(m.field(field::File))));
    });
    channel.bind(cmd::WriteFile, [](const ConsoleMessage& m) {
        m.answer(writeTextFile(pagePath(m.field(field::File)), m.field(field::Content)));
    });
}

} // namespace posshell::system
