/*
 * Runs a private cupsd for tests. start checks for root and the binary, builds the folder tree
 * under a temporary folder, writes cupsd.conf and cups-files.conf pointing into it, builds a
 * program folder when extra filters are given, launches cupsd in the foreground and waits for its
 * socket. run and lpadmin reach this daemon by setting CUPS_SERVER to that socket, so they need a
 * successful start first. receiveJob reads what a raw queue sends to a QTcpServer until the sender
 * closes or time runs out.
 */
#pragma once
// A cupsd of the test's (or benchmark's) own: its own configuration folder, reached through a
// local socket; queues made with lpadmin, and raw queues pointing at sockets the tests listen
// on, so the printed bytes arrive in the test. Needs root.

#include "support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

namespace posshell::test {

// A cupsd of the test's own; stopped and removed by the destructor.
class CupsServer {
public:
    // Holds the configuration, spool, logs and socket; removed with the object.
    QTemporaryDir dir;
    QProcess daemon;
    // Empty until start has built the folder.
    QString socketPath;
    // Set to a reason on each path where start or makeServerBin returns false.
    QString error;
    // Filters beyond CUPS' own (set before start): the server runs with a program folder of
    // its own that holds CUPS' programs and these.
    QStringList extraFilters;
    // Further cupsd.conf lines (set before start), e.g. "PreserveJobHistory No".
    QString extraConf;

    bool start()
    {
        if (geteuid() != 0) {
            error = QStringLiteral("cupsd needs root");
            return false;
        }
        if (!QFileInfo::exists(QStringLiteral("/usr/sbin/cupsd"))) {
            error = QStringLiteral("cupsd is not installed");
            return false;
        }
        const QString d = dir.path();
        // Opens the folder to group and others for reading and traversal; cups-files.conf sets
        // User lp and Group lp.
        QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                     QFile::ExeOther);
        for (const char* sub : {"spool", "cache", "state", "log", "ppd", "tmp"})
            QDir(d).mkpath(QLatin1String(sub));
        QFile::setPermissions(d + QStringLiteral("/tmp"), QFileDevice::Permissions(0x7777));
        QString serverBin;
        // With no extra filters serverBin stays empty and cups-files.conf leaves out ServerBin, so
        // cupsd uses its own program folder.
        if (!extraFilters.isEmpty() && !makeServerBin(serverBin))
            return false;
        socketPath = d + QStringLiteral("/cups.sock");
        // Listens only on the socket in the folder; the Location blocks allow every request, so
        // lpadmin needs no login. extraConf is appended last.
        write(QStringLiteral("cupsd.conf"),
              QStringLiteral(
                  "Listen %1\nLogLevel warn\nWebInterface No\nBrowsing No\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                      .arg(socketPath) +
                  extraConf);
        write(QStringLiteral("cups-files.conf"),
              QStringLiteral(
                  "ServerRoot %1\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir %1/state\n"
                  "TempDir %1/tmp\nErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
                  "PageLog %1/log/page_log\nFileDevice No\nSystemGroup root\nUser lp\nGroup lp\n"
                  "%2")
                  .arg(d, serverBin.isEmpty() ? QString()
                                              : QStringLiteral("ServerBin %1\n").arg(serverBin)));
        // Merged channels let the failure message below read stdout and stderr together.
        daemon.setProcessChannelMode(QProcess::MergedChannels);
        // -f keeps cupsd in the foreground, so this QProcess is the daemon and the destructor can
        // stop it; -c and -s name the two files just written.
        daemon.start(QStringLiteral("/usr/sbin/cupsd"),
                     {QStringLiteral("-f"), QStringLiteral("-c"), d + QStringLiteral("/cupsd.conf"),
                      QStringLiteral("-s"), d + QStringLiteral("/cups-files.conf")});
        if (!daemon.waitForStarted(5000)) {
            error = QStringLiteral("cupsd did not start");
            return false;
        }
        // Waits for the socket to appear or the daemon to exit; the second check tells success
        // from an early exit or a timeout.
        if (waitUntil(
                [&] {
                    return QFileInfo::exists(socketPath) || daemon.state() != QProcess::Running;
                },
                15000) &&
            QFileInfo::exists(socketPath))
            return true;
        // On failure the daemon's output and its error log are joined into error.
        QFile log(d + QStringLiteral("/log/error_log"));
        log.open(QIODevice::ReadOnly);
        error = QStringLiteral("cupsd did not come up: ") +
                QString::fromUtf8(daemon.readAll() + log.readAll());
        return false;
    }

    // Runs a CUPS command-line tool (lpadmin, cupsdisable...) against this server.
    bool run(const QString& program, const QStringList& args, QString* output = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the tool at this daemon instead of the system's.
        env.insert(QStringLiteral("CUPS_SERVER"), socketPath);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        // Waits up to 15 s; true only for a normal exit with code 0.
        p.waitForFinished(15000);
        if (output)
            *output = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool lpadmin(const QStringList& args, QString* output = nullptr)
    {
        return run(QStringLiteral("lpadmin"), args, output);
    }

    ~CupsServer()
    {
        if (daemon.state() == QProcess::Running) {
            // Asks cupsd to stop, kills it after 5 s without exit.
            daemon.terminate();
            if (!daemon.waitForFinished(5000))
                daemon.kill();
            daemon.waitForFinished(2000);
        }
    }

private:
    // <dir>/bin: CUPS' program folders linked, and a filter folder with CUPS' filters linked
    // and the extra ones copied (cupsd runs only root-owned filters in root-owned folders).
    bool makeServerBin(QString& bin)
    {
        bin = dir.filePath(QStringLiteral("bin"));
        const QString system = QStringLiteral("/usr/lib/cups");
        // The filter folder is real, not a link, so extra filters can be copied beside links to
        // CUPS' own.
        QDir().mkpath(bin + QStringLiteral("/filter"));
        for (const QString& sub : QDir(system).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (sub != QLatin1String("filter"))
                QFile::link(system + QLatin1Char('/') + sub, bin + QLatin1Char('/') + sub);
        const QDir filters(system + QStringLiteral("/filter"));
        for (const QString& f : filters.entryList(QDir::Files | QDir::System))
            QFile::link(filters.filePath(f), bin + QStringLiteral("/filter/") + f);
        for (const QString& f : extraFilters) {
            const QString target = bin + QStringLiteral("/filter/") + QFileInfo(f).fileName();
            // QFile::copy does not overwrite, so an extra filter named like a linked CUPS filter
            // fails here.
            if (!QFile::copy(f, target)) {
                error = QStringLiteral("cannot copy the filter ") + f;
                return false;
            }
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner |
                                              QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther |
                                              QFile::ExeOther);
        }
        return true;
    }

    void write(const QString& name, const QString& text)
    {
        QFile f(dir.filePath(name));
        // Open and write failures are not checked.
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
    }
};

// Collects what the queue sends to its socket device.
inline QByteArray receiveJob(QTcpServer& server, int timeoutMs)
{
    QByteArray data;
    const QDeadlineTimer deadline(timeoutMs);
    QTcpSocket* socket = nullptr;
    while (!deadline.hasExpired()) {
        // Processing events lets the server accept the connection the queue opens.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Only the first connection is read.
        if (!socket && server.hasPendingConnections())
            socket = server.nextPendingConnection();
        if (!socket) {
            server.waitForNewConnection(50);
            continue;
        }
        socket->waitForReadyRead(50);
        data += socket->readAll();
        // Once the queue has closed, a last read takes bytes left in the buffer; on timeout
        // whatever arrived is returned.
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            data += socket->readAll();
            break;
        }
    }
    return data;
}

} // namespace posshell::test
