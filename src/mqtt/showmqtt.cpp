/*
 * Implements the MQTT client: settings and the Active switch used from the main thread, a bounded
 * send queue, and a reader thread that owns the socket. setActive starts a new generation, drops
 * the current connection and starts the reader on first activation. The reader connects, writes
 * control and queued packets, frames incoming packets and hands each to the main thread through
 * onMainThread. settings_, conn_, wanted_, accepted_, idle_, control_, pending_ and generation_
 * are shared under lock_, and changed_ plus the eventfd wake the reader when they change. Packets
 * from MQTTPublish, MQTTSubscribe and MQTTUnsubscribe outlast reconnects and go out only after a
 * CONNACK with code 0.
 */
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

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace posshell::mqtt {

namespace {

// Runs one event handler; a failure inside it is logged and goes no further.
template <typename F> void guarded(const char* event, F&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        // A std::exception leaves its message in the log.
        qWarning().noquote() << "mqtt:" << event << "handler failed:" << e.what();
    } catch (...) {
        // Anything else is caught with no detail, so no exception leaves a handler.
        qWarning().noquote() << "mqtt:" << event << "handler failed";
    }
}

// Room added to the input buffer for one read; reading repeats until ReadPerPass bytes or no more
// data.
constexpr qsizetype ReadChunk = qsizetype{64} * 1024;
// Bytes read in one pass before writes get their turn again.
constexpr qsizetype ReadPerPass = qsizetype{1024} * 1024;

// After TooLarge or OutOfStep the reader drops the connection, since nothing after such a header
// can be framed.
enum class Frame { Incomplete, Complete, TooLarge, OutOfStep };

// Frames the first packet in bytes. length is set as soon as the remaining length is known
// (lengthKnown), also for an incomplete packet.
Frame frame(const QByteArray& bytes, codec::TMQTTMessage& packet, qsizetype& used, quint32& length,
            bool& lengthKnown)
{
    lengthKnown = false;
    // The length field starts after the first header byte; with a one-byte length of 5 the whole
    // packet is 1 + 1 + 5 = 7 bytes.
    qsizetype i = 1;
    QByteArray lengthBytes;
    for (;;) {
        // Empty input or input ending inside the length field is Incomplete with lengthKnown
        // false.
        if (i >= bytes.size())
            return Frame::Incomplete;
        // Reached only when more length bytes follow after MaxRemainingLengthBytes have been read.
        if (lengthBytes.size() == codec::MaxRemainingLengthBytes)
            return Frame::OutOfStep;
        const char b = bytes[i++];
        lengthBytes.append(b);
        if (!codec::continues(static_cast<quint8>(b)))
            break;
    }
    if (codec::decodeRemainingLength(lengthBytes, length) != codec::Result::Ok)
        return Frame::OutOfStep;
    lengthKnown = true;
    // Refused from the header alone, before any of an oversized body is waited for.
    if (length > TShowMQTT::MaxIncomingPacketBytes)
        return Frame::TooLarge;
    if (bytes.size() - i < static_cast<qsizetype>(length))
        return Frame::Incomplete;
    packet.header = static_cast<quint8>(bytes[0]);
    packet.remainingLength = lengthBytes;
    // The body becomes its own array, so the caller may remove the used bytes afterwards.
    packet.body = bytes.mid(i, length);
    used = i + length;
    return Frame::Complete;
}

} // namespace

// The reader's side of one connection: bytes read and not yet framed, the packet being written.
struct TShowMQTT::Link {
    std::shared_ptr<TcpConnection> conn;
    QByteArray in;
    QByteArray out;
    // Bytes of out already written; a partial write continues from here.
    qsizetype outAt = 0;
    bool outQueued = false; // out is pending_.front(), removed once written whole
    QDeadlineTimer packetDeadline{QDeadlineTimer::Forever}; // set while a packet is partly in
    // Keeps the length allowance to one addition per packet.
    bool allowanceAdded = false;
    // Each expiry advances idle_ once through pingCheckLocked.
    QDeadlineTimer nextTick{IdlePassMs};
};

TClientHandleThread::TClientHandleThread(TShowMQTT& client) : client_(client) {}

void TClientHandleThread::run()
{
    // Runs the reader loop until stopping_ is set.
    client_.readerLoop(*this);
}

TShowMQTT::TShowMQTT() : mainContext_(std::make_unique<QObject>())
{
    // The eventfd lets other threads cut the reader's poll short; being non-blocking, draining it
    // never blocks.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        qWarning() << "mqtt: no wake-up descriptor; the reader notices changes within a second";
    // mainContext_ lives on the application thread, the thread onMainThread compares against;
    // without an application it stays on the creating thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        mainContext_->moveToThread(app->thread());
}

TShowMQTT::~TShowMQTT()
{
    // shutdown joins the reader before the descriptor it polls is closed.
    shutdown();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void TShowMQTT::shutdown()
{
    std::shared_ptr<TcpConnection> old;
    {
        std::lock_guard lk(lock_);
        // stopping_ ends every wait of the reader: the loop condition, the changed_ waits, the
        // connect's abandoned check and onMainThread's wait.
        stopping_ = true;
        wanted_ = false;
        // conn_ is moved out under the lock, so the reader's connectionLost finds it no longer
        // current and raises no OnSocketDisconnected; it is closed outside the lock.
        old = std::move(conn_);
    }
    if (old)
        old->close();
    // changed_ reaches a reader sleeping without a connection, wake() one blocked in poll; both
    // are needed.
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
    // With no eventfd the reader is woken only by its poll timeout.
    if (wakeFd_ < 0)
        return;
    const quint64 one = 1;
    // Adding 1 to the counter makes the eventfd readable; the result is ignored, as the poll
    // timeout still bounds the delay.
    [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof one);
}

bool TShowMQTT::onMainThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application, or on the main thread itself, fn runs at once and true is returned.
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
    // done is shared so the posted call can still set it after this wait has ended on
    // supersession.
    auto done = std::make_shared<bool>(false);
    // Hand-overs that run after shutdown() find stopping_ set and do nothing; those still queued
    // when the client goes are dropped with mainContext_.
    bridge::toMainThread(mainContext_.get(), [this, fn = std::move(fn), done, superseded] {
        // superseded is checked again when the call runs, so a hand-over outdated while queued
        // does not run fn.
        if (!superseded())
            fn();
        {
            std::lock_guard lk(lock_);
            *done = true;
        }
        // done is set under lock_ before the notify, so the waiting reader cannot miss it.
        changed_.notify_all();
    });
    std::unique_lock lk(lock_);
    // The reader blocks until the call has run or the generation moved on; false means it was
    // superseded.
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
// Each accessor takes lock_ because the reader copies settings_ under it before a connect; a
// change takes effect at the next connect.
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
    // Out-of-range values throw before the lock is taken and leave the old value.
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
    // Reads true only while a connection exists and is up, not merely while one is wanted; during
    // retries it reads false.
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
        // After shutdown the client cannot be switched on again.
        if (stopping_)
            return;
        idle_ = -1;
        wanted_ = value;
        accepted_ = false;
        // The new generation abandons any open in progress and any hand-over the reader is waiting
        // on; control_ held packets for the old connection only, while pending_ is kept for the
        // next.
        ++generation_;
        control_.clear();
        // Detached before closing: a connection closed on purpose raises no
        // OnSocketDisconnected.
        old = std::move(conn_);
        if (value && !reader_) {
            // A till often starts before its network, so the reader (which owns the retries) is
            // started by the first activation, not by the first successful connection.
            reader_ = std::make_unique<TClientHandleThread>(*this);
            // The packet handlers are copied once, here; handlers assigned after the first
            // activation do not reach the reader.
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
    // changed_ reaches a reader that sleeps or pauses, wake() one that is in poll.
    changed_.notify_all();
    wake();
}

bool TShowMQTT::connectOnce(const Settings& s, quint64 generation, Link& link)
{
    auto abandoned = [this, generation] {
        return stopping_.load() || generation_.load() != generation;
    };
    // Lets onMainThread drop hand-overs that belong to an attempt Active has since replaced.
    readerGeneration_ = generation;
    QString error;
    std::shared_ptr<TcpConnection> conn =
        TcpConnection::open(s.host, s.port, ConnectTimeoutMs, abandoned, error);
    std::unique_lock lk(lock_);
    // abandoned is tested again under the lock because Active may have been written while the open
    // was running.
    if (abandoned() || !wanted_) {
        // Active was written meanwhile: this attempt no longer counts.
        lk.unlock();
        if (conn)
            conn->close();
        return true;
    }
    if (!conn) {
        // Logging only a new error text keeps a long outage to one warning per distinct error.
        const bool repeated = error == lastConnectError_;
        lastConnectError_ = error;
        lk.unlock();
        if (!repeated)
            qWarning().noquote() << "mqtt: connect to" << s.host << "port" << s.port
                                 << "failed:" << error << "(retrying while active)";
        // Reported with no sender; false makes the reader pause ReconnectPauseMs before the next
        // try.
        notify(&TShowMQTT::OnSocketDisconnected, nullptr);
        return false;
    }
    lastConnectError_.clear();
    // Publishing conn_ with accepted_, idle_ and control_ reset means pending_ waits for this
    // connection's own CONNACK.
    conn_ = conn;
    accepted_ = false;
    idle_ = -1;
    control_.clear();
    // A previous refusal keeps the connect message out of the log, since a refusing broker is
    // retried again and again.
    const bool quiet = lastRefusal_ != 0;
    lk.unlock();

    link = Link{};
    link.conn = conn;
    codec::ConnectOptions options{s.clientId, s.user, s.pwd, s.keepAlive, s.cleanSession};
    QByteArray packet;
    const codec::Result r = codec::encodeConnect(options, packet);
    // The CONNECT is written here before any queue is served, so it is first on the wire; writeAll
    // may block up to ReadTimeoutMs.
    const bool written = r == codec::Result::Ok && conn->writeAll(packet, ReadTimeoutMs, abandoned);
    if (r != codec::Result::Ok)
        qWarning() << "mqtt: CONNECT not sent:" << codec::describe(r);
    if (!quiet || !written)
        qInfo().noquote() << "mqtt: connected to" << s.host << "port" << s.port
                          << (written ? "" : "(CONNECT not written)");
    // Raised even when the CONNECT was not written.
    notify(&TShowMQTT::OnSocketconnected, conn);
    return true;
}

bool TShowMQTT::MQTTConnect()
{
    QByteArray packet;
    std::lock_guard lk(lock_);
    // Without an up connection nothing is queued and false is returned.
    if (!conn_ || !conn_->up())
        return false;
    // Built from the current settings_, not from the copy the connection was opened with.
    codec::ConnectOptions options{settings_.clientId, settings_.user, settings_.pwd,
                                  settings_.keepAlive, settings_.cleanSession};
    if (codec::encodeConnect(options, packet) != codec::Result::Ok)
        return false;
    // push_front puts this CONNECT ahead of pings already waiting in control_.
    control_.push_front(std::move(packet));
    wake();
    return true;
}

void TShowMQTT::connectionLost(const std::shared_ptr<TcpConnection>& conn, bool notifyLoss)
{
    // Nothing to do without a connection.
    if (!conn)
        return;
    bool current = false;
    bool quiet = false;
    {
        std::lock_guard lk(lock_);
        // Only the current connection resets the shared state; one already replaced by setActive
        // is just closed.
        current = conn_ == conn;
        quiet = lastRefusal_ != 0;
        if (current) {
            conn_.reset();
            accepted_ = false;
            control_.clear();
        }
    }
    // Closed whether current or not, outside the lock.
    conn->close();
    // notifyLoss false, as after a keep-alive timeout, closes without OnSocketDisconnected.
    if (current && notifyLoss) {
        if (!quiet)
            qInfo() << "mqtt: connection closed";
        notify(&TShowMQTT::OnSocketDisconnected, conn);
    }
}

void TShowMQTT::notify(TNotifyEvent TShowMQTT::*event, std::shared_ptr<TcpConnection> sender)
{
    onMainThread([this, event, sender] {
        // The handler is read through the member pointer when the call runs on the main thread, so
        // the handler assigned at that time is used; sender keeps the connection alive until it
        // returns.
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
        // Check and append happen under one lock, so callers cannot together pass MaxQueuedBytes;
        // with the limit at L and L - 10 bytes waiting, an 11-byte packet throws and nothing is
        // queued.
        if (pendingBytes_ + packet.size() > MaxQueuedBytes)
            throw MqttError(
                std::string("MQTT ") + what + ": the queue of unsent packets is full (" +
                std::to_string(pendingBytes_) + " bytes waiting, " + std::to_string(packet.size()) +
                " more would pass the limit of " + std::to_string(MaxQueuedBytes) + ")");
        pendingBytes_ += packet.size();
        pending_.push_back(std::move(packet));
    }
    // Waking after the lock is released lets the reader take the packet at once.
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
    // An encoding failure throws with nothing queued.
    if (codec::Result r = codec::encodePublish(topic, payload, packet); r != codec::Result::Ok)
        throw MqttError(std::string("MQTT publish: ") + codec::describe(r));
    queue(std::move(packet), "publish");
}

void TShowMQTT::MQTTSubscribe(const QString& topic)
{
    QByteArray packet;
    {
        // nextId_ is used and advanced under lock_, and advanced only when the packet was built,
        // so a failed subscribe uses up no identifier.
        std::lock_guard lk(lock_);
        if (codec::Result r = codec::encodeSubscribe(nextId_, topic, packet);
            r != codec::Result::Ok)
            throw MqttError(std::string("MQTT subscribe: ") + codec::describe(r));
        nextId_ = codec::nextMessageId(nextId_);
    }
    // Queued like a publish, so it waits for the broker's acceptance and outlasts reconnects.
    queue(std::move(packet), "subscribe");
}

void TShowMQTT::MQTTUnsubscribe(const QString& topic)
{
    QByteArray packet;
    {
        std::lock_guard lk(lock_);
        // Shares the identifier counter with subscribe, so the two never get the same number in a
        // row.
        if (codec::Result r = codec::encodeUnsubscribe(nextId_, topic, packet);
            r != codec::Result::Ok)
            throw MqttError(std::string("MQTT unsubscribe: ") + codec::describe(r));
        nextId_ = codec::nextMessageId(nextId_);
    }
    queue(std::move(packet), "unsubscribe");
}

void TShowMQTT::MQTTPing()
{
    // A page ping does not force a PINGREQ: it advances idle_ as a reader tick does and queues one
    // only near the end of the keep-alive.
    std::lock_guard lk(lock_);
    pingCheckLocked();
}

void TShowMQTT::pingCheckLocked()
{
    // idle_ starts at -1 after any received byte, so the first tick brings it to 0.
    ++idle_;
    const int keepAlive = settings_.keepAlive;
    // With keepAlive 60, ticks at idle_ 0 to 54 do nothing and each tick from 55 on queues a
    // PINGREQ until bytes arrive; keepAlive 0 turns pinging off.
    if (keepAlive == 0 || !conn_ || !conn_->up() || idle_ < keepAlive - 5)
        return;
    // Pings go into control_, so they are sent before CONNACK acceptance and ahead of queued
    // packets.
    control_.push_back(codec::encodePingReq());
    wake();
}

// ---- the reader

void TShowMQTT::readerLoop(TClientHandleThread& reader)
{
    Link link;
    bool pause = false;
    while (!stopping_) {
        std::unique_lock lk(lock_);
        // conn_ no longer matching means setActive or connectionLost moved it away; the link's
        // buffers belong to a closed connection.
        if (link.conn && conn_ != link.conn)
            link = Link{}; // replaced or closed by a write of Active
        if (!link.conn) {
            const quint64 generation = generation_;
            // With nothing wanted the reader sleeps without limit; after a failed open it waits
            // ReconnectPauseMs.
            if (!wanted_ || pause) {
                // Not wanted: sleep until Active is written. A pause before a retry ends early
                // for the same reason.
                auto changed = [&] { return stopping_ || generation_ != generation; };
                if (!wanted_)
                    changed_.wait(lk, changed);
                else
                    changed_.wait_for(lk, std::chrono::milliseconds(ReconnectPauseMs), changed);
                pause = false;
                continue;
            }
            // Copied under the lock so the connect sees one consistent set while the main thread
            // may write new values.
            const Settings s = settings_;
            lk.unlock();
            // Only a failed open returns false and delays the next try; an abandoned attempt
            // retries at once with the new generation.
            pause = !connectOnce(s, generation, link);
            continue;
        }
        const int keepAlive = settings_.keepAlive;
        // idle_ passing keepAlive means even the PINGREQs of the last ticks brought no reply; with
        // keepAlive 60 this happens when idle_ reaches 61.
        if (keepAlive > 0 && idle_ > keepAlive) {
            lk.unlock();
            qInfo() << "mqtt: nothing received within the keep-alive; reconnecting";
            // As writing Active true again would: the old connection goes without a notification.
            connectionLost(link.conn, false);
            link = Link{};
            pause = true;
            continue;
        }
        // A new packet is taken only after the previous one is fully written, so packets never
        // interleave.
        if (link.out.isEmpty())
            takeNextLocked(link);
        lk.unlock();
        // false means the connection is already closed; the loop starts over with an empty link
        // after a pause.
        if (!exchange(reader, link)) {
            link = Link{};
            pause = true;
        }
    }
}

bool TShowMQTT::exchange(TClientHandleThread& reader, Link& link)
{
    const std::shared_ptr<TcpConnection> conn = link.conn;
    // poll sleeps until the next idle tick or, while a packet is partly in, its deadline,
    // whichever comes first.
    qint64 waitMs = link.nextTick.remainingTime();
    if (!link.packetDeadline.isForever())
        waitMs = std::min(waitMs, link.packetDeadline.remainingTime());
    pollfd fds[2] = {
        {conn->descriptor(), static_cast<short>(POLLIN | (link.out.isEmpty() ? 0 : POLLOUT)), 0},
        {wakeFd_, POLLIN, 0},
    };
    // Without an eventfd only the socket is polled, and the wait is capped at IdlePassMs so new
    // work is seen by the next tick.
    const int nfds = wakeFd_ >= 0 ? 2 : 1;
    if (wakeFd_ < 0)
        waitMs = std::min<qint64>(waitMs, IdlePassMs);
    // A deadline already passed gives a zero timeout, so poll returns at once.
    int r = ::poll(fds, nfds, static_cast<int>(std::max<qint64>(waitMs, 0)));
    // A poll error other than an interrupt drops the connection.
    if (r < 0 && errno != EINTR) {
        connectionLost(conn);
        return false;
    }
    if (nfds == 2 && (fds[1].revents & POLLIN)) {
        quint64 count = 0;
        // Reading resets the eventfd counter, so several wake() calls make one wake-up.
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    // After shutdown the pass ends without touching the socket again.
    if (stopping_)
        return true;

    // Writing: packet after packet, as much as the connection takes now.
    if (!link.out.isEmpty() && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
        // Writes get the same per-pass budget size as reads, so a long queue cannot keep the
        // reader from reading.
        qsizetype budget = ReadPerPass;
        while (!link.out.isEmpty() && budget > 0) {
            const qsizetype n =
                conn->writeSome(link.out.constData() + link.outAt, link.out.size() - link.outAt);
            if (n < 0) {
                qWarning() << "mqtt: write failed; unsent packets kept for the next connection";
                connectionLost(conn);
                return false;
            }
            link.outAt += n;
            budget -= n;
            if (link.outAt < link.out.size())
                break; // the connection takes no more now
            std::lock_guard lk(lock_);
            // A queued packet leaves pending_ only once it is fully written; one cut short by a
            // loss stays at the front and is sent whole on the next accepted connection.
            if (link.outQueued) {
                pendingBytes_ -= pending_.front().size();
                pending_.pop_front();
            }
            link.out.clear();
            // The next packet is taken only while this connection is current; otherwise the loop
            // drops the link.
            if (conn_ == conn)
                takeNextLocked(link);
        }
    }

    // Reading: everything waiting, then every whole packet framed and handed over.
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        qsizetype got = 0;
        // A peer that sends and then closes (a broker refusing the CONNECT) leaves its last
        // packets in front of the end of the stream: they are handed over before the loss.
        bool ended = false;
        while (got < ReadPerPass) {
            const qsizetype before = link.in.size();
            // Grown by a chunk before the read and cut back to what arrived, so the buffer holds
            // only bytes actually read.
            link.in.resize(before + ReadChunk);
            const qsizetype n = conn->readSome(link.in.data() + before, ReadChunk);
            link.in.resize(before + std::max<qsizetype>(n, 0));
            // No warning during shutdown or once the connection is down.
            if (n < 0) {
                if (!stopping_ && conn->up())
                    qWarning() << "mqtt: read failed";
                ended = true;
                break;
            }
            // A zero count ends the reads of this pass; only a negative one ends the connection.
            if (n == 0)
                break;
            got += n;
        }
        // Any incoming byte restarts the idle count and postpones the next tick by a whole
        // IdlePassMs.
        if (got > 0) {
            std::lock_guard lk(lock_);
            idle_ = -1;
            link.nextTick = QDeadlineTimer(IdlePassMs);
        }
        for (;;) {
            codec::TMQTTMessage packet;
            qsizetype used = 0;
            quint32 length = 0;
            bool lengthKnown = false;
            // Packets are framed from the front of the buffer one at a time until only a partial
            // packet, or nothing, is left.
            const Frame f = frame(link.in, packet, used, length, lengthKnown);
            if (f == Frame::TooLarge) {
                qWarning() << "mqtt: incoming packet of" << length << "bytes refused (limit"
                           << MaxIncomingPacketBytes << "); reconnecting";
                connectionLost(conn);
                return false;
            }
            if (f == Frame::OutOfStep) {
                qWarning() << "mqtt: remaining length longer than four bytes; reconnecting";
                connectionLost(conn);
                return false;
            }
            if (f == Frame::Incomplete) {
                // An empty buffer holds no partial packet, so no deadline starts.
                if (link.in.isEmpty())
                    break;
                // The deadline starts on the first pass that finds a partial packet and runs
                // across passes until the packet completes.
                if (link.packetDeadline.isForever()) {
                    link.packetDeadline = QDeadlineTimer(PacketTimeoutMs);
                    link.allowanceAdded = false;
                }
                // Added once, as soon as the length is known: four times PacketAllowanceBytes adds
                // 4000 ms, and integer division adds nothing for a shorter packet; reserving the
                // length keeps the buffer from regrowing per chunk.
                if (lengthKnown && !link.allowanceAdded) {
                    // A long packet gets time in proportion to its length.
                    link.packetDeadline += 1000 * (length / PacketAllowanceBytes);
                    link.allowanceAdded = true;
                    link.in.reserve(static_cast<qsizetype>(length) + 8);
                }
                break;
            }
            // The used bytes go and the deadline is cleared; the next partial packet starts its
            // own.
            link.in.remove(0, used);
            link.packetDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
            // deliver waits for the main thread's handling unless superseded, so packets are
            // handled in arrival order; false means it closed the connection.
            if (!deliver(reader, link, packet))
                return false;
            // Shutdown during a hand-over stops framing; the remaining bytes stay unframed.
            if (stopping_)
                return true;
        }
        // The end of the stream becomes a loss only after the packets read before it have been
        // handed over.
        if (ended) {
            connectionLost(conn);
            return false;
        }
    }

    // Checked on every pass, also when poll returned for the wake-up descriptor alone.
    if (!link.packetDeadline.isForever() && link.packetDeadline.hasExpired()) {
        // Whatever follows a packet cut short cannot be framed: start afresh.
        qWarning() << "mqtt: packet not complete within its time; reconnecting";
        connectionLost(conn);
        return false;
    }
    // Each expired tick advances idle_ through pingCheckLocked while the connection is up.
    if (link.nextTick.hasExpired()) {
        link.nextTick = QDeadlineTimer(IdlePassMs);
        std::lock_guard lk(lock_);
        if (conn->up())
            pingCheckLocked();
    }
    return true;
}

void TShowMQTT::takeNextLocked(Link& link)
{
    link.outAt = 0;
    link.outQueued = false;
    // Control packets go first; queued ones wait for the broker's acceptance, and a queued one is
    // copied so it stays in pending_ until fully written.
    if (!control_.empty()) {
        link.out = std::move(control_.front());
        control_.pop_front();
    } else if (accepted_ && !pending_.empty()) {
        link.out = pending_.front();
        link.outQueued = true;
    }
}

// One packet as the main thread needs it, parsed on the reader thread.
struct TShowMQTT::Received {
    // code is set only for a CONNACK and keeps -1 otherwise; id and qos are set only for SUBACK
    // and UNSUBACK.
    int type = 0;
    bool malformed = false;
    int code = -1;
    QString text; // CONNACK text or topic
    QString payload;
    quint16 id = 0;
    int qos = 0;
};

bool TShowMQTT::deliver(TClientHandleThread& reader, Link& link, const codec::TMQTTMessage& packet)
{
    // A zero first byte is ignored without parsing.
    if (packet.header == 0)
        return true;
    Received r;
    r.type = packet.type();
    switch (r.type) {
    case codec::ConnAck:
        if (codec::parseConnAck(packet, r.code) != codec::Result::Ok) {
            r.malformed = true;
            // An unreadable CONNACK gets the generic error text, so the page still receives a
            // ConnAck call.
            r.text = codec::ConnAckOtherError;
        } else {
            r.text = codec::connAckText(r.code);
        }
        break;
    case codec::Publish:
        r.malformed = codec::parsePublish(packet, r.text, r.payload) != codec::Result::Ok;
        if (r.malformed)
            qWarning() << "mqtt: malformed PUBLISH dropped";
        break;
    case codec::SubAck:
        r.malformed = codec::parseSubAck(packet, r.id, r.qos) != codec::Result::Ok;
        if (r.malformed)
            qWarning() << "mqtt: malformed SUBACK dropped";
        break;
    case codec::UnsubAck:
        r.malformed = codec::parseUnsubAck(packet, r.id) != codec::Result::Ok;
        if (r.malformed)
            qWarning() << "mqtt: malformed UNSUBACK dropped";
        break;
    case codec::PingResp:
        break;
    // Packet types the client does not handle are dropped without an event.
    default:
        return true;
    }
    bool keep = true;
    if (r.type == codec::ConnAck && r.malformed) {
        // A CONNACK that cannot be read leaves the session in doubt: closed before it is told.
        connectionLost(link.conn);
        keep = false;
    } else if (r.malformed) {
        return true;
    }
    const std::shared_ptr<TcpConnection> conn = link.conn;
    // conn travels with the packet so the CONNACK case can check that it came on the connection
    // still in use.
    onMainThread([this, &reader, conn, r = std::move(r)] {
        switch (r.type) {
        case codec::ConnAck: {
            if (!r.malformed) {
                std::unique_lock lk(lock_);
                const bool repeated = r.code == lastRefusal_;
                lastRefusal_ = r.code;
                // lastRefusal_ keeps the latest code, 0 included, so each refusal is logged once
                // per change and an acceptance ends the quiet logging.
                if (r.code == 0 && conn_ == conn)
                    accepted_ = true;
                lk.unlock();
                if (r.code != 0 && !repeated)
                    qWarning() << "mqtt: CONNECT refused, return code" << r.code;
            }
            // The handlers used here are the copies made when the reader was created.
            if (reader.onConnAck)
                guarded("OnConnAck", [&] { reader.onConnAck(&reader, r.text); });
            break;
        }
        case codec::Publish:
            if (reader.onPublish)
                guarded("OnPublish", [&] { reader.onPublish(&reader, r.text, r.payload); });
            break;
        case codec::SubAck:
            if (reader.onSubAck)
                guarded("OnSubAckEvent", [&] { reader.onSubAck(&reader, r.id, r.qos); });
            break;
        case codec::UnsubAck:
            if (reader.onUnSubAck)
                guarded("OnUnSubAckEvent", [&] { reader.onUnSubAck(&reader, r.id, 0); });
            break;
        case codec::PingResp:
            if (reader.onPingResp)
                guarded("OnPingRespEvent", [&] { reader.onPingResp(&reader); });
            break;
        default:
            break;
        }
    });
    // false tells the framing loop the connection was closed here.
    return keep;
}

} // namespace posshell::mqtt
