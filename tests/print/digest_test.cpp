/*
 * Checks file_md5 and TextMD5 against the system md5sum tool. File digests of several sizes must
 * match md5sum in upper-case hex, and a missing file or an empty path gives an empty string. Text
 * is hashed as its GBK bytes, so its digest differs from the digest of its UTF-8 bytes.
 */
#include "platform/textcodec.h"
#include "print/digest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace posshell::print;

namespace {

// Keeps only the first 32 characters of md5sum's output, which drops the file name it prints after
// the hash, and upper-cases them to match file_md5.
QString md5sum(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("md5sum"), {path});
    p.waitForFinished(10000);
    return QString::fromLatin1(p.readAllStandardOutput().left(32)).toUpper();
}

} // namespace

TEST(Digest, FilesMatchMd5sum)
{
    QTemporaryDir dir;
    // Each file gets the same formula-driven bytes, so any size can be rebuilt, and a file differs
    // from the all-zero content QByteArray(size, '\0') starts with.
    for (qint64 size : {0, 1, 6037, 6038, 6039, 12076, 100000}) {
        const QString path = dir.filePath(QStringLiteral("f%1").arg(size));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray data(size, '\0');
        for (qint64 i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131 + 7) % 251);
        f.write(data);
        f.close();
        const QString d = file_md5(path);
        EXPECT_EQ(d, md5sum(path)) << size;
        EXPECT_EQ(d, d.toUpper());
        if (size == 0) {
            EXPECT_EQ(d, QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
        }
    }
    EXPECT_EQ(file_md5(dir.filePath(QStringLiteral("missing"))), QString());
    EXPECT_EQ(file_md5(QString()), QString());
}

TEST(Digest, TextIsDigestedAsGbk)
{
    QTemporaryDir dir;
    const QString text = QStringLiteral("收银台 A01");
    const QString gbkPath = dir.filePath(QStringLiteral("gbk"));
    QFile f(gbkPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(posshell::platform::toGbk(text));
    f.close();
    // The GBK file written above is the reference; the next check proves UTF-8 bytes would give
    // another digest for this mixed text.
    EXPECT_EQ(TextMD5(text), md5sum(gbkPath));
    EXPECT_NE(
        TextMD5(text),
        QString::fromLatin1(
            QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper()));
    EXPECT_EQ(TextMD5(QString()), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
}
