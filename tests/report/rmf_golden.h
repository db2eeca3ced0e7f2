#pragma once
// Templates as written, compared with the copies saved under tests/report/golden/ (or saved
// there when POSSHELL_WRITE_GOLDEN is set). Needs POSSHELL_SOURCE_DIR.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace rmfgolden {

inline QString savedCopy(const QString& name)
{
    return QStringLiteral(POSSHELL_SOURCE_DIR "/tests/report/golden/") + name +
           QStringLiteral(".saved");
}

// The first line where two files part, for a message that shows the difference.
inline std::string firstDifference(const QByteArray& want, const QByteArray& got)
{
    const QList<QByteArray> a = want.split('\n');
    const QList<QByteArray> b = got.split('\n');
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const QByteArray x = a.value(i), y = b.value(i);
        if (x != y)
            return "line " + std::to_string(i + 1) + "\n saved:   " + x.toStdString() +
                   "\n written: " + y.toStdString();
    }
    return "the same lines";
}

// name: the path of the template in the tree, or a name for one built by a test.
inline void expectSameAsSaved(const QString& name, const QByteArray& written)
{
    const QString path = savedCopy(name);
    if (qEnvironmentVariableIsSet("POSSHELL_WRITE_GOLDEN")) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(written);
        return;
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly))
        << "no saved copy " << path.toStdString()
        << ": write it with POSSHELL_WRITE_GOLDEN=1 and check it by eye";
    const QByteArray saved = f.readAll();
    EXPECT_TRUE(saved == written) << name.toStdString() << ": " << firstDifference(saved, written);
}

} // namespace rmfgolden
