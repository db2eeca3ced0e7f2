#pragma once
// The local HTTP services and downloads as one module: the relay server ("启动服务器"), the
// command server (when pos.ini enables it), "下载" and the browser's own downloads.

#include "net/command_server.h"
#include "net/downloads.h"
#include "net/handoff.h"
#include "net/http_server.h"
#include "net/net_window.h"
#include "net/relay_server.h"

#include "bridge/module.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace posshell::net {

// Owns the command server, the relay server and its settings, and the download client.
class Module final : public bridge::Module {
public:
    // How long a request waits for its work on the main thread (a command, the page's script, a
    // box) before it is answered anyway.
    static constexpr std::chrono::seconds MainThreadWait{60};
    static constexpr int DefaultRelayPort = 8000;
    // Command server requests waiting for the main thread at once; more are answered "busy".
    static constexpr int MaxWaitingCommands = 32;
    // Relay page scripts queued for the main thread beyond which a relay reply waits for its own
    // script to have run.
    static constexpr std::size_t MaxScriptsAhead = 256;

    explicit Module(NetWindow& window) : window_(window) {}

    void bind(bridge::Channels& channels, bridge::Page& page,
              const bridge::Environment& env) override;
    // Stops both servers; connections waiting for the main thread are released first.
    void shutdown() override;

    // "启动服务器". Throws bridge::MemberTypeError as member reads do.
    void startServer(const bridge::JsonCommand& command);

    HttpServer* relayServer() { return relayServer_.get(); }
    HttpServer* commandServer() { return commandServer_.get(); }
    const RelaySettingsStore& relaySettings() const { return relaySettings_; }
    // Relay page scripts handed to the main thread that have not run yet.
    std::size_t relayScriptsWaiting() const { return relayHandoff_ ? relayHandoff_->backlog() : 0; }

private:
    void startCommandServer(platform::IniFile& posIni);
    // pos.ini's command_server_key; a fresh random one written there when it is empty. Empty
    // when none can be had.
    static QByteArray commandServerKey(platform::IniFile& posIni);
    void showToPage(const QString& script, const QByteArray& body,
                    const RelayRequestHandler::Abort& abort, const std::function<void()>& shown);
    void stopRelay();
    QString listenAddress() const;
    int intSetting(const QString& key, int defaultValue) const;

    NetWindow& window_;
    bridge::Page* page_ = nullptr;
    bridge::DialogChannel* dialogs_ = nullptr;
    const platform::IniFile* posIni_ = nullptr;
    // One each, so that restarting the relay drops nothing the command server has queued.
    std::unique_ptr<MainThreadHandoff> relayHandoff_;
    std::unique_ptr<MainThreadHandoff> commandHandoff_;
    RelaySettingsStore relaySettings_;
    // Set when the relay's current run stops, so that its forwards end and its page scripts are
    // dropped; replaced by a fresh flag for the next run. Written only while the relay is stopped.
    std::shared_ptr<std::atomic<bool>> relayStopped_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<RelayRequestHandler> relayHandler_;
    // Declared after what its completions use, so that it ends first.
    std::unique_ptr<FormPoster> poster_;
    std::unique_ptr<HttpServer> relayServer_;
    std::unique_ptr<CommandRequestHandler> commandHandler_;
    std::unique_ptr<HttpServer> commandServer_;
    std::unique_ptr<Downloads> downloads_;
};

} // namespace posshell::net
