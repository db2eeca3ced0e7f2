#include "mqtt/showmqtt.h"

#include "bridge/mainthread.h"
#include "mqtt/codec/connack.h"
#include "mqtt/codec/connect.h"
#include "mqtt/codec/ping.h"
#include "mqtt/codec/publish.h"
#include "mqtt/codec/remaining_length.h"
#include "mqtt/codec/subscribe.h"
#include "mqtt/codec/unsubscribe.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>

#include <chrono>

namespace posshell::mqtt {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Runs one event handler; a failure inside it is logged and goes no further.
template <typename F> void guarded(const char* event, F&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        qWarning().noquote() << "mqtt:" << event << "handler failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "mqtt:" << event << "handler failed";
    }
}

} // namespace

TClientHandleThread::TClientHandleThread(TShowMQTT& client) : client_(client) {}

void TClientHandleThread::run()
{
    client_.readerLoop(*this);
}

TShowMQTT::TShowMQTT() = default;

TShowMQTT::~TShowMQTT()
{
    {
        std::lock_guard lk(lock_);
        stopping_ = true;
        wanted_ = false;
        if (conn_)
            conn_->close();
    }
    changed_.notify_all();
    if (!reader_)
        return;
    // The reader may be waiting for the main thread to take a packet; let that hand-over run
    // (the dispatch sees stopping_ and does nothing) so the thread can end.
    QCoreApplication* app = QCoreApplication::instance();
    const bool onMain = app && QThread::currentThread() == app->thread();
    while (!reader_->wait(QDeadlineTimer(20))) {
        if (onMain)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
}

// ---- properties

#define POSSHELL_PROPERTY(Type, Getter, Setter, member)                                            \
    Type TShowMQTT::Getter() const                                                                 \
    {                                                                                              \
        std::lock_guard lk(lock_);                                                                 \
        return settings_.member;                                                                   \
    }                                                                                              \
    void TShowMQTT::Setter(const Type& v)                                                          \
    {                                                                                              \
        std::lock_guard lk(lock_);                                                                 \
        settings_.member = v;                                                                      \
    }
POSSHELL_PROPERTY(QString, ClientID, setClientID, clientId)
POSSHELL_PROPERTY(QString, Host, setHost, host)
POSSHELL_PROPERTY(QString, User, setUser, user)
POSSHELL_PROPERTY(QString, Pwd, setPwd, pwd)
#undef POSSHELL_PROPERTY

int TShowMQTT::Port() const
{
    std::lock_guard lk(lock_);
    return settings_.port;
}

void TShowMQTT::setPort(int v)
{
    std::lock_guard lk(lock_);
    settings_.port = v;
}

int TShowMQTT::KeepAliveInterval() const
{
    std::lock_guard lk(lock_);
    return settings_.keepAlive;
}

void TShowMQTT::setKeepAliveInterval(int v)
{
    if (v < 0 || v > 65535)
        throw std::invalid_argument("keep-alive interval outside 0..65535");
    std::lock_guard lk(lock_);
    settings_.keepAlive = v;
}

bool TShowMQTT::CleanSession() const
{
    std::lock_guard lk(lock_);
    return settings_.cleanSession;
}

void TShowMQTT::setCleanSession(bool v)
{
    std::lock_guard lk(lock_);
    settings_.cleanSession = v;
}

bool TShowMQTT::Active() const
{
    std::lock_guard lk(lock_);
    return conn_ && conn_->up();
}

int TShowMQTT::pendingCount() const
{
    std::lock_guard lk(lock_);
    return static_cast<int>(pending_.size());
}

bool TShowMQTT::accepted() const
{
    std::lock_guard lk(lock_);
    return accepted_;
}

// ---- connection

void TShowMQTT::setActive(bool value)
{
    activate(value, false);
}

void TShowMQTT::activate(bool value, bool fromReader, const TcpConnection* expected)
{
    std::unique_lock lk(lock_);
    changed_.wait(lk, [this] { return !connecting_ || stopping_; });
    // The reader's expected connection may already be forgotten (conn_ empty) after its loss
    // was reported; any other connection in place is a newer one to keep.
    if (stopping_ || (fromReader && (!wanted_ || (conn_ && conn_.get() != expected))))
        return;
    idle_ = -1;
    wanted_ = value;
    accepted_ = false;
    // Detach before closing: a connection closed on purpose raises no OnSocketDisconnected.
    if (std::shared_ptr<TcpConnection> old = std::move(conn_))
        old->close();
    if (!value)
        return;
    if (!fromReader && !reader_) {
        // A till often starts before its network, so the reader (which owns the retries) is
        // started by the first activation, not by the first successful connection.
        reader_ = std::make_unique<TClientHandleThread>(*this);
        reader_->onConnAck = OnConnAck;
        reader_->onPublish = OnPublish;
        reader_->onPingResp = OnPingRespEvent;
        reader_->onSubAck = OnSubAckEvent;
        reader_->onUnSubAck = OnUnSubAckEvent;
        reader_->start();
    }
    connecting_ = true;
    const Settings s = settings_;
    lk.unlock();

    QString error;
    std::shared_ptr<TcpConnection> conn =
        TcpConnection::open(s.host, s.port, ConnectTimeoutMs, error);
    lk.lock();
    connecting_ = false;
    changed_.notify_all();
    if (!conn) {
        const bool repeated = error == lastConnectError_;
        lastConnectError_ = error;
        lk.unlock();
        if (!repeated)
            qWarning().noquote() << "mqtt: connect to" << s.host << "port" << s.port
                                 << "failed:" << error << "(retrying while active)";
        notify(OnSocketDisconnected, nullptr);
        return;
    }
    lastConnectError_.clear();
    if (stopping_) {
        conn->close();
        return;
    }
    conn_ = conn;
    accepted_ = false;
    codec::ConnectOptions options{s.clientId, s.user, s.pwd, s.keepAlive, s.cleanSession};
    QByteArray packet;
    codec::Result r = codec::encodeConnect(options, packet);
    bool written = r == codec::Result::Ok && conn->writeAll(packet, ReadTimeoutMs);
    const bool quiet = lastRefusal_ != 0;
    lk.unlock();
    if (r != codec::Result::Ok)
        qWarning() << "mqtt: CONNECT not sent:" << codec::describe(r);
    if (!quiet || !written)
        qInfo().noquote() << "mqtt: connected to" << s.host << "port" << s.port
                          << (written ? "" : "(CONNECT not written)");
    notify(OnSocketconnected, conn.get());
}

bool TShowMQTT::MQTTConnect()
{
    std::lock_guard lk(lock_);
    if (!conn_)
        return false;
    codec::ConnectOptions options{settings_.clientId, settings_.user, settings_.pwd,
                                  settings_.keepAlive, settings_.cleanSession};
    QByteArray packet;
    if (codec::encodeConnect(options, packet) != codec::Result::Ok)
        return false;
    return conn_->writeAll(packet, ReadTimeoutMs);
}

void TShowMQTT::connectionLost(const std::shared_ptr<TcpConnection>& conn)
{
    if (!conn)
        return;
    bool current = false;
    bool quiet = false;
    {
        std::lock_guard lk(lock_);
        current = conn_ == conn;
        quiet = lastRefusal_ != 0;
        if (current) {
            conn_.reset();
            accepted_ = false;
        }
    }
    conn->close();
    if (current) {
        if (!quiet)
            qInfo() << "mqtt: connection closed";
        notify(OnSocketDisconnected, conn.get());
    }
}

void TShowMQTT::notify(const TNotifyEvent& event, QObject* sender)
{
    bridge::runOnMainThread([&] {
        if (stopping_ || !event)
            return;
        guarded("socket notification", [&] { event(sender); });
    });
}

// ---- sending

bool TShowMQTT::flushLocked(const QByteArray* packet)
{
    while (!pending_.empty()) {
        if (!conn_->writeAll(pending_.front(), ReadTimeoutMs)) {
            if (packet)
                pending_.push_back(*packet);
            return false;
        }
        pending_.pop_front();
    }
    if (packet && !conn_->writeAll(*packet, ReadTimeoutMs)) {
        pending_.push_back(*packet);
        return false;
    }
    return true;
}

void TShowMQTT::sendOrQueue(QByteArray packet)
{
    std::shared_ptr<TcpConnection> broken;
    {
        std::lock_guard lk(lock_);
        if (!accepted_ || !conn_) {
            pending_.push_back(std::move(packet));
            return;
        }
        // Older queued packets go first, so the broker sees them in the order they were made.
        if (flushLocked(&packet))
            return;
        broken = conn_;
    }
    qWarning() << "mqtt: write failed; packet kept for the next connection";
    connectionLost(broken);
}

void TShowMQTT::MQTTPublish(const QString& topic, const QString& payload)
{
    QByteArray packet;
    if (codec::Result r = codec::encodePublish(topic, payload, packet); r != codec::Result::Ok)
        throw MqttError(std::string("MQTT publish: ") + codec::describe(r));
    sendOrQueue(std::move(packet));
}

void TShowMQTT::MQTTSubscribe(const QString& topic)
{
    QByteArray packet;
    {
        std::lock_guard lk(lock_);
        if (codec::Result r = codec::encodeSubscribe(nextId_, topic, packet);
            r != codec::Result::Ok)
            throw MqttError(std::string("MQTT subscribe: ") + codec::describe(r));
        nextId_ = codec::nextMessageId(nextId_);
    }
    sendOrQueue(std::move(packet));
}

void TShowMQTT::MQTTUnsubscribe(const QString& topic)
{
    QByteArray packet;
    {
        std::lock_guard lk(lock_);
        if (codec::Result r = codec::encodeUnsubscribe(nextId_, topic, packet);
            r != codec::Result::Ok)
            throw MqttError(std::string("MQTT unsubscribe: ") + codec::describe(r));
        nextId_ = codec::nextMessageId(nextId_);
    }
    sendOrQueue(std::move(packet));
}

void TShowMQTT::MQTTPing()
{
    std::shared_ptr<TcpConnection> broken;
    {
        std::lock_guard lk(lock_);
        ++idle_;
        const int keepAlive = settings_.keepAlive;
        if (keepAlive == 0 || !conn_ || !conn_->up() || idle_ < keepAlive - 5)
            return;
        if (!conn_->writeAll(codec::encodePingReq(), ReadTimeoutMs))
            broken = conn_;
    }
    connectionLost(broken);
}

// ---- reading

bool TShowMQTT::readPacket(TcpConnection& conn, codec::TMQTTMessage& packet)
{
    char byte = 0;
    if (!conn.readExact(&byte, 1, ReadTimeoutMs))
        return false;
    packet.header = static_cast<quint8>(byte);
    packet.remainingLength.clear();
    do {
        if (packet.remainingLength.size() == codec::MaxRemainingLengthBytes) {
            qWarning() << "mqtt: remaining length longer than four bytes";
            return false;
        }
        if (!conn.readExact(&byte, 1, ReadTimeoutMs))
            return false;
        packet.remainingLength.append(byte);
    } while (codec::continues(static_cast<quint8>(byte)));
    quint32 length = 0;
    if (codec::decodeRemainingLength(packet.remainingLength, length) != codec::Result::Ok)
        return false;
    packet.body.resize(length);
    return length == 0 || conn.readExact(packet.body.data(), length, ReadTimeoutMs);
}

void TShowMQTT::readerLoop(TClientHandleThread& reader)
{
    Clock::time_point nextTick = Clock::now() + std::chrono::milliseconds(IdlePassMs);
    while (!stopping_) {
        std::shared_ptr<TcpConnection> conn;
        {
            std::unique_lock lk(lock_);
            conn = conn_;
            const int keepAlive = settings_.keepAlive;
            const bool overrun = keepAlive > 0 && idle_ > keepAlive;
            if (!conn || !conn->up() || overrun) {
                changed_.wait_for(lk, std::chrono::milliseconds(ReconnectPauseMs),
                                  [this] { return stopping_.load(); });
                if (stopping_)
                    break;
                const bool wanted = wanted_;
                lk.unlock();
                if (conn && !conn->up())
                    connectionLost(conn);
                if (wanted) {
                    if (overrun && conn && conn->up())
                        qInfo() << "mqtt: nothing received within the keep-alive; reconnecting";
                    activate(true, true, conn.get());
                }
                nextTick = Clock::now() + std::chrono::milliseconds(IdlePassMs);
                continue;
            }
            if (accepted_ && !pending_.empty() && !flushLocked(nullptr)) {
                lk.unlock();
                connectionLost(conn);
                continue;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now());
        switch (conn->waitReadable(static_cast<int>(std::max<qint64>(0, left.count())))) {
        case TcpConnection::Wait::Readable: {
            {
                std::lock_guard lk(lock_);
                idle_ = -1;
            }
            codec::TMQTTMessage packet;
            if (!readPacket(*conn, packet)) {
                // Whatever follows a packet cut short cannot be framed: start afresh.
                if (conn->up())
                    qWarning() << "mqtt: packet cut short; reconnecting";
                connectionLost(conn);
                break;
            }
            bridge::runOnMainThread([&] { dispatch(reader, conn, packet); });
            nextTick = Clock::now() + std::chrono::milliseconds(IdlePassMs);
            break;
        }
        case TcpConnection::Wait::Timeout:
            nextTick += std::chrono::milliseconds(IdlePassMs);
            if (nextTick < Clock::now())
                nextTick = Clock::now() + std::chrono::milliseconds(IdlePassMs);
            if (conn->up())
                MQTTPing();
            break;
        case TcpConnection::Wait::Failed:
            connectionLost(conn);
            break;
        }
    }
}

void TShowMQTT::dispatch(TClientHandleThread& reader, const std::shared_ptr<TcpConnection>& conn,
                         const codec::TMQTTMessage& packet)
{
    if (stopping_ || packet.header == 0)
        return;
    switch (packet.type()) {
    case codec::ConnAck: {
        int code = -1;
        QString text;
        if (codec::parseConnAck(packet, code) != codec::Result::Ok) {
            text = codec::ConnAckOtherError;
            connectionLost(conn);
        } else {
            text = codec::connAckText(code);
            std::unique_lock lk(lock_);
            const bool repeated = code == lastRefusal_;
            lastRefusal_ = code;
            if (code == 0 && conn_ == conn)
                accepted_ = true;
            lk.unlock();
            if (code != 0 && !repeated)
                qWarning() << "mqtt: CONNECT refused, return code" << code;
        }
        if (reader.onConnAck)
            guarded("OnConnAck", [&] { reader.onConnAck(&reader, text); });
        break;
    }
    case codec::Publish: {
        QString topic, payload;
        if (codec::parsePublish(packet, topic, payload) != codec::Result::Ok) {
            qWarning() << "mqtt: malformed PUBLISH dropped";
            break;
        }
        if (reader.onPublish)
            guarded("OnPublish", [&] { reader.onPublish(&reader, topic, payload); });
        break;
    }
    case codec::SubAck: {
        quint16 id = 0;
        int qos = 0;
        if (codec::parseSubAck(packet, id, qos) != codec::Result::Ok) {
            qWarning() << "mqtt: malformed SUBACK dropped";
            break;
        }
        if (reader.onSubAck)
            guarded("OnSubAckEvent", [&] { reader.onSubAck(&reader, id, qos); });
        break;
    }
    case codec::UnsubAck: {
        quint16 id = 0;
        if (codec::parseUnsubAck(packet, id) != codec::Result::Ok) {
            qWarning() << "mqtt: malformed UNSUBACK dropped";
            break;
        }
        if (reader.onUnSubAck)
            guarded("OnUnSubAckEvent", [&] { reader.onUnSubAck(&reader, id, 0); });
        break;
    }
    case codec::PingResp:
        if (reader.onPingResp)
            guarded("OnPingRespEvent", [&] { reader.onPingResp(&reader); });
        break;
    default:
        break;
    }
}

} // namespace posshell::mqtt
