/*
 * Computes upper-case hexadecimal MD5 digests with QCryptographicHash, either by streaming a file
 * through a fixed buffer or by hashing a text's bytes after converting it with platform::toGbk.
 */
#include "print/digest.h"

#include "platform/textcodec.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace posshell::print {

QString file_md5(const QString& path)
{
    // An empty path, or one that names a directory or other non-regular file, yields the empty
    // text instead of an exception.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("cannot open %1: %2").arg(path, file.errorString()).toStdString());
    QCryptographicHash md5(QCryptographicHash::Md5);
    constexpr qint64 kBlock = 6038;
    char buffer[kBlock];
    for (;;) {
        const qint64 n = file.read(buffer, kBlock);
        // A negative count signals a read error; zero marks the end of the file.
        if (n < 0)
            throw std::runtime_error(
                QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
        if (n == 0)
            break;
        md5.addData(QByteArrayView(buffer, n));
    }
    return QString::fromLatin1(md5.result().toHex().toUpper());
}

QString TextMD5(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(platform::toGbk(text), QCryptographicHash::Md5).toHex().toUpper());
}

} // namespace posshell::print
