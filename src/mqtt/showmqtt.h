#pragma once
// TShowMQTT: the shell's MQTT 3.1.1 client (QoS 0 publish, subscribe, unsubscribe, keep-alive,
// automatic reconnect) with its reader thread TClientHandleThread.
//
// Threads. The main thread writes Active, publishes, subscribes and pings; the reader thread
// reads packets, pings when idle, flushes the pending queue and reconnects. Every event runs
// on the main thread: the reader hands each packet over (bridge::runOnMainThread) and waits
// until it has been dispatched, so events come one at a time and in order.
//
// What the two threads share - the connection, the settings, the wanted state, the accepted
// flag, the idle counter, the message identifier, the pending queue - is guarded by the one
// lock lock_. Whole packets are written under it, so packets from the two threads never
// interleave on the wire; a connect started on one thread runs while the other cannot start
// one (connecting_).

#include "mqtt/codec/packet.h"
#include "mqtt/tcp_connection.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace posshell::mqtt {

class TShowMQTT;

// Event types. The five packet events receive the reader thread as Sender; the two socket
// notifications receive the TCP connection (null for a connect attempt that failed, which
// leaves no connection to name).
using TConnAckEvent = std::function<void(QObject* sender, const QString& sErrcode)>;
using TPublishEvent =
    std::function<void(QObject* sender, const QString& topic, const QString& payload)>;
using TPingRespEvent = std::function<void(QObject* sender)>;
using TSubAckEvent = std::function<void(QObject* sender, int MessageID, int GrantedQoS)>;
using TNotifyEvent = std::function<void(QObject* sender)>;

// Thrown by MQTTPublish, MQTTSubscribe and MQTTUnsubscribe for a packet that cannot be built
// (a text longer than 65535 GBK bytes, a packet over the protocol's size limit).
class MqttError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reader thread: reads and parses incoming packets, hands each to the main thread, pings
// while idle and reconnects while the client is meant to be active.
class TClientHandleThread : public QThread {
public:
    explicit TClientHandleThread(TShowMQTT& client);

    // The packet handlers as they were when the thread was created.
    TConnAckEvent onConnAck;
    TPublishEvent onPublish;
    TPingRespEvent onPingResp;
    TSubAckEvent onSubAck;
    TSubAckEvent onUnSubAck;

protected:
    void run() override;

private:
    TShowMQTT& client_;
};

class TShowMQTT {
public:
    TShowMQTT();
    // Stops the reader thread (waking it at once) and closes the connection; nothing is sent.
    ~TShowMQTT();
    TShowMQTT(const TShowMQTT&) = delete;
    TShowMQTT& operator=(const TShowMQTT&) = delete;

    // Properties. Changes take effect at the next connect.
    QString ClientID() const;
    void setClientID(const QString& v);
    QString Host() const;
    void setHost(const QString& v);
    int Port() const;
    void setPort(int v);
    QString User() const;
    void setUser(const QString& v);
    QString Pwd() const;
    void setPwd(const QString& v);
    // Seconds, 0..65535 (a value outside is refused with std::invalid_argument). 0 switches
    // the keep-alive off: no PINGREQ and no idle reconnect, as MQTT means it.
    int KeepAliveInterval() const;
    void setKeepAliveInterval(int v);
    bool CleanSession() const;
    void setCleanSession(bool v);

    // Reading: whether the TCP connection is up now (not the last value written).
    bool Active() const;
    // Writing true (re)starts the client: closes any connection, connects (blocking this
    // thread until made or failed, at most ConnectTimeoutMs) and writes CONNECT. A failed
    // connect raises OnSocketDisconnected; while the client stays wanted the reader thread
    // retries about every 100 ms. Writing false closes the connection without DISCONNECT and
    // without OnSocketDisconnected; queued packets stay queued.
    void setActive(bool value);

    // Writes CONNECT at once, bypassing the queue. Returns false when it could not be built or
    // written (no connection, a text too long).
    bool MQTTConnect();
    // Build and send (when the broker has accepted the connection) or queue one packet.
    // Throw MqttError when the packet cannot be built. A write that fails closes the
    // connection and keeps the packet queued for the next accepted connection.
    void MQTTPublish(const QString& topic, const QString& payload);
    void MQTTSubscribe(const QString& topic);
    void MQTTUnsubscribe(const QString& topic);
    // Keep-alive check: advances the idle counter and writes PINGREQ when the connection is up
    // and the counter has reached KeepAliveInterval - 5.
    void MQTTPing();

    // Events, run on the main thread. Assign the packet events before the first activation:
    // the reader thread takes its copy of them when it is created.
    TConnAckEvent OnConnAck;
    TPublishEvent OnPublish;
    TPingRespEvent OnPingRespEvent;
    TSubAckEvent OnSubAckEvent;
    TSubAckEvent OnUnSubAckEvent;
    TNotifyEvent OnSocketconnected;
    TNotifyEvent OnSocketDisconnected;

    // Diagnostics: packets waiting for an accepted connection; whether the broker accepted
    // the current connection.
    int pendingCount() const;
    bool accepted() const;

    static constexpr int ReadTimeoutMs = 3000;
    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr int ReconnectPauseMs = 100;
    static constexpr int IdlePassMs = 1000;

private:
    friend class TClientHandleThread;

    struct Settings {
        QString clientId = QStringLiteral("ShowTestID");
        QString host = QStringLiteral("127.0.0.1");
        int port = 1883;
        QString user;
        QString pwd;
        int keepAlive = 60;
        bool cleanSession = true;
    };

    // Writing Active. A reconnect by the reader names the connection it found broken or idle
    // too long (expected, null when there was none; the caller keeps it alive) and is skipped
    // when the client is no longer wanted or another thread has already replaced it.
    void activate(bool value, bool fromReader, const TcpConnection* expected = nullptr);
    void sendOrQueue(QByteArray packet);
    // Writes the queue, oldest first, then packet (when not empty). Lock held. Returns false
    // when a write failed: the unsent packets stay queued.
    bool flushLocked(const QByteArray* packet);
    // The connection broke: forget it if it is still the current one and raise
    // OnSocketDisconnected for it. Lock not held.
    void connectionLost(const std::shared_ptr<TcpConnection>& conn);
    // Runs a socket notification on the main thread; lock not held.
    void notify(const TNotifyEvent& event, QObject* sender);
    // Main thread: runs the event for one packet read from conn.
    void dispatch(TClientHandleThread& reader, const std::shared_ptr<TcpConnection>& conn,
                  const codec::TMQTTMessage& packet);
    // Reader thread: the loop and one packet read.
    void readerLoop(TClientHandleThread& reader);
    bool readPacket(TcpConnection& conn, codec::TMQTTMessage& packet);

    mutable std::mutex lock_;         // the one lock: every member below
    std::condition_variable changed_; // with lock_: connect finished, stop requested
    Settings settings_;
    bool wanted_ = false;
    bool accepted_ = false;
    bool connecting_ = false;
    int idle_ = -1;
    quint16 nextId_ = 1;
    std::deque<QByteArray> pending_;
    std::shared_ptr<TcpConnection> conn_;
    // Retries come ten times a second while a broker is away or refuses: the log says each
    // cause once, until it changes.
    QString lastConnectError_;
    int lastRefusal_ = 0;
    std::atomic<bool> stopping_{false};

    std::unique_ptr<TClientHandleThread> reader_; // main thread only
};

} // namespace posshell::mqtt
