#pragma once
// Shared pieces of the net tests: the HTTP peer (tests/net/peer.py), curl as a client run while
// the main thread keeps serving hand-offs, a window that records its boxes, and the module bound
// over a recording page.

#include "net/module.h"
#include "net/settings.h"

#include "bridge/console_channel.h"
#include "bridge/dialog_channel.h"
#include "platform/program_ini.h"
#include "support/recording_page.h"
#include "support/test_environment.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace posshell::test {

// tests/net/peer.py on a free loopback port, for as long as the object lives.
class Peer {
public:
    Peer()
    {
        process_.start(QStringLiteral("python3"), {QStringLiteral(NET_TEST_PEER)});
        QDeadlineTimer deadline(60000);
        while (!process_.canReadLine() && !deadline.hasExpired() &&
               process_.state() != QProcess::NotRunning)
            process_.waitForReadyRead(1000);
        port_ = process_.readLine().trimmed().toInt();
        if (port_ == 0)
            ADD_FAILURE() << "tests/net/peer.py did not start";
    }
    ~Peer()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }
    int port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

// One peer for the whole test program (Python starts slowly on a loaded machine).
inline Peer& sharedPeer()
{
    static Peer* peer = new Peer; // lives until the program ends; its stdin closes then
    return *peer;
}

// A port nothing listens on (just closed).
inline int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

struct CurlResult {
    int exitCode = -1;
    int status = 0; // HTTP status, 0 when none arrived
    QByteArray body;
};

// curl with args (-s and the status line added), the main thread's events served meanwhile.
inline CurlResult curl(QStringList args)
{
    QProcess p;
    args.prepend(QStringLiteral("-s"));
    args << QStringLiteral("-o") << QStringLiteral("-") << QStringLiteral("-w")
         << QStringLiteral("\n%{http_code}");
    p.start(QStringLiteral("curl"), args);
    waitUntil([&] { return p.state() == QProcess::NotRunning; });
    CurlResult r;
    r.exitCode = p.exitCode();
    QByteArray out = p.readAllStandardOutput();
    const qsizetype nl = out.lastIndexOf('\n');
    r.status = out.mid(nl + 1).toInt();
    r.body = out.left(nl);
    return r;
}

// Boxes recorded; a browser download watcher kept for the test to call.
class RecordingWindow : public net::NetWindow {
public:
    void showMessage(const QString& text, const QString& caption) override
    {
        boxes << caption + QLatin1Char('|') + text;
    }
    QString applicationTitle() const override { return QStringLiteral("posshell"); }
    void watchDownloads(std::function<void(const net::BrowserDownload&)> report) override
    {
        watcher = std::move(report);
    }
    QStringList boxes;
    std::function<void(const net::BrowserDownload&)> watcher;
};

// A page whose script runs can be made to fail.
class ThrowingPage : public RecordingPage {
public:
    void runPageScript(const QString& script) override
    {
        if (throwing)
            throw std::runtime_error("script failed");
        RecordingPage::runPageScript(script);
    }
    bool throwing = false;
};

// The net module bound to recording stand-ins. Settings go to pos.ini before bind().
class NetFixture : public ::testing::Test {
protected:
    void setSetting(const QString& key, const QString& value)
    {
        env.posIni.writeString(platform::SettingsSection, key, value);
    }
    void bind() { env.bind(module, console, dialogs, page); }
    void TearDown() override { module.shutdown(); }

    // Runs a dialog command object through the dispatcher, as the page would.
    void dialog(const nlohmann::ordered_json& command)
    {
        dialogs.processCommandText(QStringLiteral("cmd_body=") +
                                   QString::fromStdString(command.dump()));
    }

    TestEnvironment env;
    ThrowingPage page;
    bridge::ConsoleChannel console{page};
    bridge::DialogChannel dialogs{page};
    RecordingWindow window;
    net::Module module{window};
};

} // namespace posshell::test
