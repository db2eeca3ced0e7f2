#include "system/files.h"

#include "bridge/protocol.h"
#include "bridge/textops.h"
#include "platform/paths.h"
#include "platform/textcodec.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace posshell::system {
namespace {

const QString FileField = QStringLiteral("file");
const QString ContentField = QStringLiteral("content");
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
    const QString text = bridge::decodeLineBreaks(content);
    if (platform::hasNulCharacter(path))
        throw nulError(QStringLiteral("无法创建文件"), path);
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return Exists;
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL: a file that appears between the test and the creation is never overwritten.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST && !QFileInfo(path).isDir())
            return Exists;
        throw fileError(QStringLiteral("无法创建文件"), path, errno == EEXIST ? EISDIR : errno);
    }
    const QByteArray bytes = platform::toGbk(text);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(name.constData());
            throw fileError(QStringLiteral("无法写入文件"), path, err);
        }
        done += n;
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(name.constData());
        throw fileError(QStringLiteral("无法写入文件"), path, err);
    }
    return Success;
}

void bindFileCommands(bridge::ConsoleChannel& channel)
{
    namespace cmd = bridge::cmd;
    using bridge::ConsoleMessage;
    channel.bind(cmd::ReadFile,
                 [](const ConsoleMessage& m) { m.answer(readTextFile(m.field(FileField))); });
    channel.bind(cmd::WriteFile, [](const ConsoleMessage& m) {
        m.answer(writeTextFile(m.field(FileField), m.field(ContentField)));
    });
}

} // namespace posshell::system
