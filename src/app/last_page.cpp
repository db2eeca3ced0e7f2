#include "app/last_page.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace posshell::app {

LastPage::LastPage(const QString& folder)
    : path_(QDir(folder).filePath(QString::fromLatin1(FileName)))
{}

QString LastPage::leftByAbnormalExit() const
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // One line; anything longer than a browser would accept is not an address we wrote.
    const QByteArray line = f.readLine(1 << 21).trimmed();
    return QString::fromUtf8(line);
}

bool LastPage::record(const QString& address)
{
    if (address == recorded_ || address.isEmpty() || address.contains(QLatin1Char('\n')))
        return true;
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "cannot record the page address in" << path_ << f.errorString();
        return false;
    }
    f.write(address.toUtf8() + '\n');
    if (!f.commit()) {
        qWarning().noquote() << "cannot record the page address in" << path_ << f.errorString();
        return false;
    }
    // The address may carry the page's session: the user folder is the user's alone, and so is
    // this file.
    QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    recorded_ = address;
    return true;
}

void LastPage::clear()
{
    QFile::remove(path_);
    recorded_.clear();
}

} // namespace posshell::app
