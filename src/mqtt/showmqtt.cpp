#include "mqtt/showmqtt.h"

// The main thread's side of the client: properties, activation, the send queue and the hand-over
// of events; the reader thread's side is in reader_thread.cpp.

#include "bridge/mainthread.h"

#include "mqtt/codec/connect.h"
#include "mqtt/codec/ping.h"
#include "mqtt/codec/publish.h"
#include "mqtt/codec/subscribe.h"
#include "mqtt/codec/unsubscribe.h"
#include "mqtt/guarded.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>

#include <sys/eventfd.h>
#include <unistd.h>

namespace posshell::mqtt {

TShowMQTT::TShowMQTT() : mainContext_(std::make_unique<QObject>())
{
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        qWarning() << "mqtt: no wake-up descriptor; the reader notices changes within a second";
    if (QCoreApplication* app = QCoreApplication::instance())
        mainContext_->moveToThread(app->thread());
}

TShowMQTT::~TShowMQTT()
{
    shutdown();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void TShowMQTT::shutdown()
{
    std::shared_ptr<TcpConnection> old;
    {
        std::lock_guard lk(lock_);
        stopping_ = true;
        wanted_ = false;
        old = std::move(conn_);
    }
    if (old)
        old->close();
    changed_.notify_all();
    wake();
    if (reader_ && !reader_->wait(QDeadlineTimer(ShutdownWaitMs))) {
        // Every wait of the reader wakes on stopping_; freeing what it still uses would be
        // worse than a late close.
        qCritical() << "mqtt: reader thread did not stop within" << ShutdownWaitMs << "ms";
        reader_->wait();
    }
}

void TShowMQTT::wake()
{
    if (wakeFd_ < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
}

bool TShowMQTT::onMainThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == mainContext_->thread()) {
        fn();
        return true;
    }
    // An event of an attempt or connection that a write of Active has replaced is dropped: the
    // main thread may be busy with that very write and must not be waited for.
    const quint64 generation = readerGeneration_;
    auto superseded = [this, generation] {
        return stopping_.load() || generation_.load() != generation;
    };
    auto done = std::make_shared<bool>(false);
    // Hand-overs that run after shutdown() find stopping_ set and do nothing; those still queued
    // when the client goes are dropped with mainContext_.
    bridge::toMainThread(mainContext_.get(), [this, fn = std::move(fn), done, superseded] {
        if (!superseded())
            fn();
        {
            std::lock_guard lk(lock_);
            *done = true;
        }
        changed_.notify_all();
    });
    std::unique_lock lk(lock_);
    changed_.wait(lk, [&] { return *done || superseded(); });
    return *done;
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

qint64 TShowMQTT::pendingBytes() const
{
    std::lock_guard lk(lock_);
    return pendingBytes_;
}

bool TShowMQTT::accepted() const
{
    std::lock_guard lk(lock_);
    return accepted_;
}

// ---- connection

void TShowMQTT::setActive(bool value)
{
    std::shared_ptr<TcpConnection> old;
    {
        std::lock_guard lk(lock_);
        if (stopping_)
            return;
        idle_ = -1;
        wanted_ = value;
        accepted_ = false;
        ++generation_;
        control_.clear();
        // Detached before closing: a connection closed on purpose raises no
        // OnSocketDisconnected.
        old = std::move(conn_);
        if (value && !reader_) {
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
    }
    if (old)
        old->close();
    changed_.notify_all();
    wake();
}

bool TShowMQTT::MQTTConnect()
{
    QByteArray packet;
    std::lock_guard lk(lock_);
    if (!conn_ || !conn_->up())
        return false;
    codec::ConnectOptions options{settings_.clientId, settings_.user, settings_.pwd,
                                  settings_.keepAlive, settings_.cleanSession};
    if (codec::encodeConnect(options, packet) != codec::Result::Ok)
        return false;
    control_.push_front(std::move(packet));
    wake();
    return true;
}

void TShowMQTT::connectionLost(const std::shared_ptr<TcpConnection>& conn, bool notifyLoss)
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
            control_.clear();
        }
    }
    conn->close();
    if (current && notifyLoss) {
        if (!quiet)
            qInfo() << "mqtt: connection closed";
        notify(&TShowMQTT::OnSocketDisconnected, conn);
    }
}

void TShowMQTT::notify(TNotifyEvent TShowMQTT::*event, std::shared_ptr<TcpConnection> sender)
{
    onMainThread([this, event, sender] {
        const TNotifyEvent& handler = this->*event;
        if (handler)
            guarded("socket notification", [&] { handler(sender.get()); });
    });
}

// ---- sending

void TShowMQTT::queue(QByteArray packet, const char* what)
{
    {
        std::lock_guard lk(lock_);
        if (pendingBytes_ + packet.size() > MaxQueuedBytes)
            throw MqttError(
                std::string("MQTT ") + what + ": the queue of unsent packets is full (" +
                std::to_string(pendingBytes_) + " bytes waiting, " + std::to_string(packet.size()) +
                " more would pass the limit of " + std::to_string(MaxQueuedBytes) + ")");
        pendingBytes_ += packet.size();
        pending_.push_back(std::move(packet));
    }
    wake();
}

void TShowMQTT::MQTTPublish(const QString& topic, const QString& payload)
{
    // Every character takes at least one byte: a payload this long cannot fit, and encoding it
    // first would only cost the main thread time.
    if (payload.size() > MaxQueuedBytes)
        throw MqttError("MQTT publish: the payload is longer than the queue of unsent packets "
                        "can hold (" +
                        std::to_string(MaxQueuedBytes) + " bytes)");
    QByteArray packet;
    if (codec::Result r = codec::encodePublish(topic, payload, packet); r != codec::Result::Ok)
        throw MqttError(std::string("MQTT publish: ") + codec::describe(r));
    queue(std::move(packet), "publish");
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
    queue(std::move(packet), "subscribe");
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
    queue(std::move(packet), "unsubscribe");
}

void TShowMQTT::MQTTPing()
{
    std::lock_guard lk(lock_);
    pingCheckLocked();
}

void TShowMQTT::pingCheckLocked()
{
    ++idle_;
    const int keepAlive = settings_.keepAlive;
    if (keepAlive == 0 || !conn_ || !conn_->up() || idle_ < keepAlive - 5)
        return;
    control_.push_back(codec::encodePingReq());
    wake();
}

} // namespace posshell::mqtt
