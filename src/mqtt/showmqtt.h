#pragma once
// TShowMQTT: the shell's MQTT 3.1.1 client (QoS 0 publish, subscribe, unsubscribe, keep-alive,
// automatic reconnect) with its reader thread TClientHandleThread.
//
// Threads. TShowMQTT owns its reader thread; shutdown() stops it. The main thread only changes
// state and queues packets; it never waits for the network. The reader thread does all socket work:
// it looks the broker up and connects, writes CONNECT, PINGREQ and the queued packets, reads and
// frames incoming packets, pings when idle and reconnects. Every event runs on the main thread: the
// reader hands each one over and waits until it has run there (or the client is shut down), so
// events come one at a time and in order.
//
// What the two threads share - the settings, the wanted state, the current connection, the
// accepted flag, the idle counter, the message identifier, the packet queues - is guarded by
// the one lock lock_, which is never held during socket I/O. Only the reader writes to the
// connection, so packets never interleave on the wire.
//
// Limits: an incoming packet longer than MaxIncomingPacketBytes is refused as soon as its
// length is read (the connection is dropped and made again); a packet must arrive whole within
// PacketTimeoutMs plus one second per PacketAllowanceBytes of its length; packets waiting to be
// written take at most MaxQueuedBytes, beyond which a publish, subscribe or unsubscribe fails.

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
// (a text longer than 65535 GBK bytes, a packet over the protocol's size limit) or queued (the
// queue of unsent packets would exceed MaxQueuedBytes).
class MqttError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reader thread: connects, writes, reads and parses incoming packets, hands each to the
// main thread, pings while idle and reconnects while the client is meant to be active.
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

// Create, use and destroy on the main thread.
class TShowMQTT {
public:
    TShowMQTT();
    // shutdown().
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
    // Writing true (re)starts the client and returns at once: any connection is closed, and the
    // reader thread looks the host up and connects (at most ConnectTimeoutMs for both), writes
    // CONNECT and raises OnSocketconnected; a failed attempt raises OnSocketDisconnected and,
    // while the client stays wanted, is retried about every ReconnectPauseMs. Writing false
    // closes the connection without DISCONNECT and without OnSocketDisconnected; queued
    // packets stay queued. An attempt still under way when Active is written again is dropped,
    // and so are the events of the replaced connection that have not run yet.
    void setActive(bool value);

    // Queues CONNECT ahead of every other packet, for the reader to write at once. Returns
    // false when it could not be built (a text too long) or there is no connection.
    bool MQTTConnect();
    // Build one packet and queue it; the reader writes it once the broker has accepted the
    // connection, oldest first. Throw MqttError when the packet cannot be built or the queue
    // would exceed MaxQueuedBytes. A write that fails closes the connection and keeps the
    // packet queued for the next accepted connection.
    void MQTTPublish(const QString& topic, const QString& payload);
    void MQTTSubscribe(const QString& topic);
    void MQTTUnsubscribe(const QString& topic);
    // Keep-alive check: advances the idle counter and, when the connection is up and the
    // counter has reached KeepAliveInterval - 5, has the reader write PINGREQ at once.
    void MQTTPing();

    // Stops the client for good: closes the connection, ends the reader thread (each of its
    // waits wakes at once; the wait for it is bounded by ShutdownWaitMs, after which a fault is
    // logged) and drops every event not yet handed to the main thread, without running any other
    // queued work of the application. The client's owner calls it (the destructor does too);
    // it is the reader's one stop path. Main thread; repeatable.
    void shutdown();

    // Events, run on the main thread. Assign the packet events before the first activation:
    // the reader thread takes its copy of them when it is created.
    TConnAckEvent OnConnAck;
    TPublishEvent OnPublish;
    TPingRespEvent OnPingRespEvent;
    TSubAckEvent OnSubAckEvent;
    TSubAckEvent OnUnSubAckEvent;
    TNotifyEvent OnSocketconnected;
    TNotifyEvent OnSocketDisconnected;

    // Diagnostics: packets waiting to be written (or for an accepted connection) and their
    // bytes; whether the broker accepted the current connection.
    int pendingCount() const;
    qint64 pendingBytes() const;
    bool accepted() const;

    static constexpr int ReadTimeoutMs = 3000;
    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr int ReconnectPauseMs = 100;
    static constexpr int IdlePassMs = 1000;
    static constexpr int ShutdownWaitMs = 1000;
    static constexpr int PacketTimeoutMs = ReadTimeoutMs;
    static constexpr qint64 PacketAllowanceBytes = 64 * 1024;
    static constexpr quint32 MaxIncomingPacketBytes = 32 * 1024 * 1024;
    static constexpr qint64 MaxQueuedBytes = 64 * 1024 * 1024;

private:
    friend class TClientHandleThread;
    struct Link;
    struct Received;

    struct Settings {
        QString clientId = QStringLiteral("ShowTestID");
        QString host = QStringLiteral("127.0.0.1");
        int port = 1883;
        QString user;
        QString pwd;
        int keepAlive = 60;
        bool cleanSession = true;
    };

    // Queues a built packet, within MaxQueuedBytes; what names the packet in the error.
    void queue(QByteArray packet, const char* what);
    // Wakes the reader from its wait on the socket.
    void wake();
    // Runs fn on the main thread and waits until it has run there; false when the client was
    // shut down or Active written since the reader's current attempt began (fn then never runs).
    bool onMainThread(std::function<void()> fn);
    // The connection broke or was given up: forget it if it is still the current one and,
    // when notify, raise OnSocketDisconnected for it. Reader thread, lock not held.
    void connectionLost(const std::shared_ptr<TcpConnection>& conn, bool notify = true);
    // Raises a socket notification on the main thread; lock not held.
    void notify(TNotifyEvent TShowMQTT::*event, std::shared_ptr<TcpConnection> sender);
    // Reader thread: the loop, one connect attempt (false when it failed), one pass of socket
    // I/O on an open connection (false when the connection was given up), and the hand-over of
    // one whole packet.
    void readerLoop(TClientHandleThread& reader);
    bool connectOnce(const Settings& s, quint64 generation, Link& link);
    bool exchange(TClientHandleThread& reader, Link& link);
    bool deliver(TClientHandleThread& reader, Link& link, const codec::TMQTTMessage& packet);
    // The steps of one pass. How a pass goes on after the packets read were handed over.
    enum class Pass { Go, Lost, Stopped };
    // Waits for the socket, a wake-up or the pass's next deadline; false when the wait failed.
    bool waitForLink(const Link& link, short& events);
    // Writes queued packets while the connection takes them; false when it was given up.
    bool writeQueued(Link& link);
    // Reads what is waiting, up to a pass's share; true when the stream has ended.
    bool readAvailable(Link& link);
    // Frames every whole packet read and hands each over.
    Pass handOverFramed(TClientHandleThread& reader, Link& link);
    // The time limit of a packet partly in and the keep-alive tick; false when given up.
    bool checkTimers(Link& link);
    // Reads a packet the main thread is told of; false for a type it is not told of.
    static bool parseReceived(const codec::TMQTTMessage& packet, Received& r);
    // Main thread: the handler of one received packet.
    void raiseReceived(TClientHandleThread& reader, const std::shared_ptr<TcpConnection>& conn,
                       const Received& r);
    // Reader thread, lock held: the next packet to write into link (CONNECT and PINGREQ first,
    // then the queue once accepted), or none.
    void takeNextLocked(Link& link);
    // The keep-alive check; lock held.
    void pingCheckLocked();

    mutable std::mutex lock_;         // the one lock: every member below but the last three
    std::condition_variable changed_; // with lock_: settings or wanted state changed, event run
    Settings settings_;
    bool wanted_ = false;
    std::atomic<quint64> generation_{0}; // advanced by every write of Active
    bool accepted_ = false;
    int idle_ = -1;
    quint16 nextId_ = 1;
    std::deque<QByteArray> control_; // CONNECT and PINGREQ, written before the queue
    std::deque<QByteArray> pending_;
    qint64 pendingBytes_ = 0;
    std::shared_ptr<TcpConnection> conn_;
    // Retries come ten times a second while a broker is away or refuses: the log says each
    // cause once, until it changes.
    QString lastConnectError_;
    int lastRefusal_ = 0;
    std::atomic<bool> stopping_{false};

    quint64 readerGeneration_ = 0; // reader thread only: the generation of its current attempt
    int wakeFd_ = -1;              // eventfd the reader polls besides the socket
    std::unique_ptr<QObject> mainContext_;        // receives the hand-overs on the main thread
    std::unique_ptr<TClientHandleThread> reader_; // main thread only
};

} // namespace posshell::mqtt
