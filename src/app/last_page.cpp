#include "app/last_page.h"

#include "platform/safe_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>

namespace posshell::app {

LastPage::LastPage(const QString& folder, const QString& configured)
    : path_(QDir(folder).filePath(QString::fromLatin1(FileName))), configured_(configured)
{}

QString LastPage::leftByAbnormalExit() const
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Two lines, the configured address and the page's; anything longer than a browser would
    // accept is not an address written here.
    const QString configured = QString::fromUtf8(f.readLine(1 << 21).trimmed());
    const QString last = QString::fromUtf8(f.readLine(1 << 21).trimmed());
    return configured == configured_ ? last : QString();
}

bool LastPage::record(const QString& address)
{
    if (address == recorded_ || address.isEmpty() || address.contains(QLatin1Char('\n')) ||
        configured_.contains(QLatin1Char('\n')))
        return true;
    // Never through a planted link nor over a pipe or device (see safe_file.h).
    QString error;
    if (!platform::replaceFile(path_, configured_.toUtf8() + '\n' + address.toUtf8() + '\n',
                               &error)) {
        qWarning().noquote() << "cannot record the page address in" << path_ << error;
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
