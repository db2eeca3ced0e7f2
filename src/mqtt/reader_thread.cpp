/*
 * Runs the reader thread's side of the client. readerLoop keeps one Link for the current
 * connection, opens it through connectOnce while Active is wanted, and pauses after a failed open.
 * Each pass of exchange waits in waitForLink for the socket, the wake-up descriptor or a timer. It
 * then writes queued packets, reads what has arrived, frames whole packets and hands them to the
 * main thread, and finally checks the packet deadline and the idle tick. conn_, wanted_,
 * generation_, accepted_, idle_, control_ and pending_ are shared with the main thread under
 * lock_, and a new generation_ tells the reader its attempt or connection has been replaced. Each
 * packet is parsed here into Received and raised on the main thread by raiseReceived.
 */
#include "mqtt/showmqtt.h"

// The reader thread's side of the client: connecting, one pass of socket I/O after another,
// framing what arrives and handing each packet to the main thread.

#include "mqtt/codec/connack.h"
#include "mqtt/codec/connect.h"
#include "mqtt/codec/publish.h"
#include "mqtt/codec/remaining_length.h"
#include "mqtt/codec/subscribe.h"
#include "mqtt/codec/unsubscribe.h"
#include "mqtt/guarded.h"

#include <QDebug>
#include <QDeadlineTimer>

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <unistd.h>

namespace posshell::mqtt {

namespace {

// ReadChunk is the room added to the input buffer for one read call; reads repeat until
// ReadPerPass bytes have come in or the socket gives no more.
constexpr qsizetype ReadChunk = qsizetype{64} * 1024;
// Bytes read in one pass before writes get their turn again.
constexpr qsizetype ReadPerPass = qsizetype{1024} * 1024;

// Incomplete asks for more bytes, TooLarge marks a remaining length above MaxIncomingPacketBytes,
// and OutOfStep a length field that cannot be decoded; handOverFramed drops the connection on
// either of the last two.
enum class Frame { Incomplete, Complete, TooLarge, OutOfStep };

// Frames the first packet in bytes. length is set as soon as the remaining length is known
// (lengthKnown), also for an incomplete packet.
Frame frame(const QByteArray& bytes, codec::TMQTTMessage& packet, qsizetype& used, quint32& length,
            bool& lengthKnown)
{
    lengthKnown = false;
    // The remaining length starts at index 1, after the first header byte; with a one-byte length
    // of 5, used becomes 1 + 1 + 5 = 7.
    qsizetype i = 1;
    QByteArray lengthBytes;
    for (;;) {
        // An empty buffer, or one ending inside the length field, is Incomplete with lengthKnown
        // still false.
        if (i >= bytes.size())
            return Frame::Incomplete;
        // Reached only when another length byte is still needed after MaxRemainingLengthBytes have
        // been read.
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
    if (length > TShowMQTT::MaxIncomingPacketBytes)
        return Frame::TooLarge;
    // The size limit is checked before the body is awaited, so an oversized packet is refused from
    // its header alone, before its body is buffered.
    if (bytes.size() - i < static_cast<qsizetype>(length))
        return Frame::Incomplete;
    packet.header = static_cast<quint8>(bytes[0]);
    packet.remainingLength = lengthBytes;
    // mid gives the body as its own array, so the caller can then remove the used bytes from the
    // buffer.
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
    // Bytes of out already written; a partial write resumes from here on a later pass.
    qsizetype outAt = 0;
    bool outQueued = false; // out is pending_.front(), removed once written whole
    QDeadlineTimer packetDeadline{QDeadlineTimer::Forever}; // set while a packet is partly in
    // Set once the length-based allowance has been added to packetDeadline, so it is added once
    // per packet.
    bool allowanceAdded = false;
    // When the next idle tick is due; each tick advances idle_ and may queue a PINGREQ.
    QDeadlineTimer nextTick{IdlePassMs};
};

// One packet as the main thread needs it, parsed on the reader thread.
struct TShowMQTT::Received {
    // code is set only when a CONNACK is parsed; for other types it keeps -1.
    int type = 0;
    bool malformed = false;
    int code = -1;
    QString text; // CONNACK text or topic
    QString payload;
    quint16 id = 0;
    int qos = 0;
};

TClientHandleThread::TClientHandleThread(TShowMQTT& client) : client_(client) {}

void TClientHandleThread::run()
{
    // The thread's whole work is the reader loop, which returns only once stopping_ is set.
    client_.readerLoop(*this);
}

bool TShowMQTT::connectOnce(const Settings& s, quint64 generation, Link& link)
{
    // abandoned turns true once Active is written again or the client is stopping; it is passed to
    // the open and the CONNECT write and checked again after the open.
    auto abandoned = [this, generation] {
        return stopping_.load() || generation_.load() != generation;
    };
    // Recorded so onMainThread can tell a hand-over from this attempt from one made after Active
    // was written again.
    readerGeneration_ = generation;
    QString error;
    std::shared_ptr<TcpConnection> conn =
        TcpConnection::open(s.host, s.port, ConnectTimeoutMs, abandoned, error);
    std::unique_lock lk(lock_);
    if (abandoned() || !wanted_) {
        // Active was written meanwhile: this attempt no longer counts.
        lk.unlock();
        if (conn)
            conn->close();
        // true means no pause: readerLoop looks at wanted_ and generation_ again at once.
        return true;
    }
    if (!conn) {
        // Only a change in the error text is logged, so retries against an unreachable host log
        // once per distinct error.
        const bool repeated = error == lastConnectError_;
        lastConnectError_ = error;
        lk.unlock();
        if (!repeated)
            qWarning().noquote() << "mqtt: connect to" << s.host << "port" << s.port
                                 << "failed:" << error << "(retrying while active)";
        // The failed open is reported with no sender, and false makes readerLoop wait
        // ReconnectPauseMs before the next try.
        notify(&TShowMQTT::OnSocketDisconnected, nullptr);
        return false;
    }
    lastConnectError_.clear();
    // conn_ is published with the per-connection state reset, so no ping or CONNECT queued for an
    // earlier connection goes out here and pending_ waits for a new CONNACK.
    conn_ = conn;
    accepted_ = false;
    idle_ = -1;
    control_.clear();
    // After a refused CONNACK the connect message is not logged, so a broker refusing every retry
    // does not fill the log.
    const bool quiet = lastRefusal_ != 0;
    lk.unlock();

    link = Link{};
    link.conn = conn;
    codec::ConnectOptions options{s.clientId, s.user, s.pwd, s.keepAlive, s.cleanSession};
    QByteArray packet;
    const codec::Result r = codec::encodeConnect(options, packet);
    // The CONNECT is written directly, before either queue is used, so it is the first packet on
    // the connection; a failed write is only logged here.
    const bool written = r == codec::Result::Ok && conn->writeAll(packet, ReadTimeoutMs, abandoned);
    if (r != codec::Result::Ok)
        qWarning() << "mqtt: CONNECT not sent:" << codec::describe(r);
    if (!quiet || !written)
        qInfo().noquote() << "mqtt: connected to" << s.host << "port" << s.port
                          << (written ? "" : "(CONNECT not written)");
    // OnSocketconnected is raised even when the CONNECT could not be written.
    notify(&TShowMQTT::OnSocketconnected, conn);
    return true;
}

void TShowMQTT::readerLoop(TClientHandleThread& reader)
{
    Link link;
    bool pause = false;
    while (!stopping_) {
        std::unique_lock lk(lock_);
        // conn_ differs from link.conn once setActive or connectionLost has moved it away; the
        // link's buffers then belong to a closed connection.
        if (link.conn && conn_ != link.conn)
            link = Link{}; // replaced or closed by a write of Active
        if (!link.conn) {
            const quint64 generation = generation_;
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
            // The settings are copied under the lock so the connect works on one consistent set
            // while the main thread may change them.
            const Settings s = settings_;
            lk.unlock();
            // connectOnce returns false only when the socket could not be opened, and only then is
            // the next try delayed.
            pause = !connectOnce(s, generation, link);
            continue;
        }
        const int keepAlive = settings_.keepAlive;
        // idle_ counts ticks with nothing received; with keepAlive 60, PINGREQs go out from idle_
        // 55 on and the link is dropped on the pass where idle_ has reached 61.
        if (keepAlive > 0 && idle_ > keepAlive) {
            lk.unlock();
            qInfo() << "mqtt: nothing received within the keep-alive; reconnecting";
            // As writing Active true again would: the old connection goes without a notification.
            connectionLost(link.conn, false);
            link = Link{};
            pause = true;
            continue;
        }
        // A new packet is taken only when the previous one is fully written, so packets never
        // interleave on the socket.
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
    short events = 0;
    // A poll error other than an interrupt drops the connection.
    if (!waitForLink(link, events)) {
        connectionLost(conn);
        return false;
    }
    // After shutdown the pass ends without touching the socket again.
    if (stopping_)
        return true;
    // Error and hang-up flags lead into the write step as readiness does.
    if (!link.out.isEmpty() && (events & (POLLOUT | POLLERR | POLLHUP)) && !writeQueued(link))
        return false;
    if (events & (POLLIN | POLLERR | POLLHUP)) {
        const bool ended = readAvailable(link);
        switch (handOverFramed(reader, link)) {
        case Pass::Lost:
            return false;
        case Pass::Stopped:
            return true;
        case Pass::Go:
            break;
        }
        // The end of the stream becomes a loss only after the packets read before it have been
        // handed over.
        if (ended) {
            connectionLost(conn);
            return false;
        }
    }
    // Timers are checked on every pass, also when poll returned for the wake-up descriptor alone.
    return checkTimers(link);
}

bool TShowMQTT::waitForLink(const Link& link, short& events)
{
    // poll sleeps until the next idle tick or, while a packet is partly in, its deadline,
    // whichever comes first.
    qint64 waitMs = link.nextTick.remainingTime();
    if (!link.packetDeadline.isForever())
        waitMs = std::min(waitMs, link.packetDeadline.remainingTime());
    pollfd fds[2] = {
        {link.conn->descriptor(), static_cast<short>(POLLIN | (link.out.isEmpty() ? 0 : POLLOUT)),
         0},
        {wakeFd_, POLLIN, 0},
    };
    // Without a wake-up descriptor only the socket is polled, and the wait is capped at IdlePassMs
    // so newly queued work is seen by the next tick.
    const int nfds = wakeFd_ >= 0 ? 2 : 1;
    if (wakeFd_ < 0)
        waitMs = std::min<qint64>(waitMs, IdlePassMs);
    // A deadline already passed gives a zero timeout, so poll returns at once.
    int r = ::poll(fds, nfds, static_cast<int>(std::max<qint64>(waitMs, 0)));
    if (r < 0 && errno != EINTR)
        return false;
    if (nfds == 2 && (fds[1].revents & POLLIN)) {
        quint64 count = 0;
        // Reading the eventfd resets its counter, so several wake() calls between passes make one
        // wake-up.
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    events = fds[0].revents;
    return true;
}

bool TShowMQTT::writeQueued(Link& link)
{
    // Packet after packet, as much as the connection takes now.
    const std::shared_ptr<TcpConnection> conn = link.conn;
    // Writes share the per-pass budget size with reads, so a long queue cannot keep the reader
    // from reading.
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
        // A queued packet leaves pending_ only once every byte of it is written; one cut short by
        // a loss stays at the front and is sent whole on the next accepted connection.
        if (link.outQueued) {
            pendingBytes_ -= pending_.front().size();
            pending_.pop_front();
        }
        link.out.clear();
        // The next packet is taken only while this connection is still current; otherwise the loop
        // will drop the link.
        if (conn_ == conn)
            takeNextLocked(link);
    }
    return true;
}

bool TShowMQTT::readAvailable(Link& link)
{
    const std::shared_ptr<TcpConnection>& conn = link.conn;
    qsizetype got = 0;
    // A peer that sends and then closes (a broker refusing the CONNECT) leaves its last packets
    // in front of the end of the stream: they are handed over before the loss.
    bool ended = false;
    while (got < ReadPerPass) {
        const qsizetype before = link.in.size();
        // The buffer grows by a chunk before the read and is cut back to what arrived, so in holds
        // only bytes actually read.
        link.in.resize(before + ReadChunk);
        const qsizetype n = conn->readSome(link.in.data() + before, ReadChunk);
        link.in.resize(before + std::max<qsizetype>(n, 0));
        if (n < 0) {
            // No warning during shutdown or when the connection is already down.
            if (!stopping_ && conn->up())
                qWarning() << "mqtt: read failed";
            ended = true;
            break;
        }
        // A zero count ends the pass; only a negative one ends the connection.
        if (n == 0)
            break;
        got += n;
    }
    // Any incoming byte restarts the idle count and postpones the next tick by a whole IdlePassMs.
    if (got > 0) {
        std::lock_guard lk(lock_);
        idle_ = -1;
        link.nextTick = QDeadlineTimer(IdlePassMs);
    }
    return ended;
}

TShowMQTT::Pass TShowMQTT::handOverFramed(TClientHandleThread& reader, Link& link)
{
    for (;;) {
        codec::TMQTTMessage packet;
        qsizetype used = 0;
        quint32 length = 0;
        bool lengthKnown = false;
        const Frame f = frame(link.in, packet, used, length, lengthKnown);
        if (f == Frame::TooLarge) {
            qWarning() << "mqtt: incoming packet of" << length << "bytes refused (limit"
                       << MaxIncomingPacketBytes << "); reconnecting";
            connectionLost(link.conn);
            return Pass::Lost;
        }
        if (f == Frame::OutOfStep) {
            qWarning() << "mqtt: remaining length longer than four bytes; reconnecting";
            connectionLost(link.conn);
            return Pass::Lost;
        }
        if (f == Frame::Incomplete) {
            // An empty buffer holds no partial packet, so no deadline starts.
            if (link.in.isEmpty())
                return Pass::Go;
            // The deadline starts on the first pass that finds a partial packet and keeps running
            // across passes until the packet completes.
            if (link.packetDeadline.isForever()) {
                link.packetDeadline = QDeadlineTimer(PacketTimeoutMs);
                link.allowanceAdded = false;
            }
            // Added once, as soon as the length is known: a length of four times
            // PacketAllowanceBytes adds 4000 ms, and integer division adds nothing for a shorter
            // packet.
            if (lengthKnown && !link.allowanceAdded) {
                // A long packet gets time in proportion to its length.
                link.packetDeadline += 1000 * (length / PacketAllowanceBytes);
                link.allowanceAdded = true;
                // Reserving the whole packet keeps the buffer from regrowing on every chunk of a
                // long packet.
                link.in.reserve(static_cast<qsizetype>(length) + 8);
            }
            return Pass::Go;
        }
        // The deadline is cleared after each whole packet; the next partial packet starts its own.
        link.in.remove(0, used);
        link.packetDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
        // deliver waits for the main thread's handling unless superseded, so packets are handled
        // in arrival order.
        if (!deliver(reader, link, packet))
            return Pass::Lost;
        // Shutdown during a hand-over stops framing; the remaining bytes are left unframed.
        if (stopping_)
            return Pass::Stopped;
    }
}

bool TShowMQTT::checkTimers(Link& link)
{
    if (!link.packetDeadline.isForever() && link.packetDeadline.hasExpired()) {
        // Whatever follows a packet cut short cannot be framed: start afresh.
        qWarning() << "mqtt: packet not complete within its time; reconnecting";
        connectionLost(link.conn);
        return false;
    }
    // Each expired tick advances idle_ through pingCheckLocked, which may queue a PINGREQ, while
    // the connection is up.
    if (link.nextTick.hasExpired()) {
        link.nextTick = QDeadlineTimer(IdlePassMs);
        std::lock_guard lk(lock_);
        if (link.conn->up())
            pingCheckLocked();
    }
    return true;
}

// Control packets go before queued ones, and queued ones only after the broker has accepted the
// CONNECT; a control packet is moved out, a queued one is copied and stays in pending_.
void TShowMQTT::takeNextLocked(Link& link)
{
    link.outAt = 0;
    link.outQueued = false;
    if (!control_.empty()) {
        link.out = std::move(control_.front());
        control_.pop_front();
    } else if (accepted_ && !pending_.empty()) {
        link.out = pending_.front();
        link.outQueued = true;
    }
}

// Returns false for packet types the client does not handle, so deliver drops them; a malformed
// packet still returns true with malformed set.
bool TShowMQTT::parseReceived(const codec::TMQTTMessage& packet, Received& r)
{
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
        return true;
    case codec::Publish:
        r.malformed = codec::parsePublish(packet, r.text, r.payload) != codec::Result::Ok;
        if (r.malformed)
            qWarning() << "mqtt: malformed PUBLISH dropped";
        return true;
    case codec::SubAck:
        r.malformed = codec::parseSubAck(packet, r.id, r.qos) != codec::Result::Ok;
        if (r.malformed)
            qWarning() << "mqtt: malformed SUBACK dropped";
        return true;
    case codec::UnsubAck:
        r.malformed = codec::parseUnsubAck(packet, r.id) != codec::Result::Ok;
        if (r.malformed)
            qWarning() << "mqtt: malformed UNSUBACK dropped";
        return true;
    case codec::PingResp:
        return true;
    default:
        return false;
    }
}

bool TShowMQTT::deliver(TClientHandleThread& reader, Link& link, const codec::TMQTTMessage& packet)
{
    // A zero first byte is ignored without parsing.
    if (packet.header == 0)
        return true;
    Received r;
    if (!parseReceived(packet, r))
        return true;
    bool keep = true;
    if (r.type == codec::ConnAck && r.malformed) {
        // A CONNACK that cannot be read leaves the session in doubt: closed before it is told.
        connectionLost(link.conn);
        keep = false;
    } else if (r.malformed) {
        // Other malformed packets were logged in parseReceived and are dropped without an event.
        return true;
    }
    const std::shared_ptr<TcpConnection> conn = link.conn;
    // conn travels with the packet so raiseReceived can check that a CONNACK belongs to the
    // connection still in use.
    onMainThread([this, &reader, conn, r = std::move(r)] { raiseReceived(reader, conn, r); });
    // false tells the framing loop that the connection was closed here.
    return keep;
}

void TShowMQTT::raiseReceived(TClientHandleThread& reader,
                              const std::shared_ptr<TcpConnection>& conn, const Received& r)
{
    switch (r.type) {
    case codec::ConnAck: {
        if (!r.malformed) {
            std::unique_lock lk(lock_);
            // lastRefusal_ keeps the latest return code, 0 included, so a refusal is logged once
            // per change and an acceptance ends the quiet logging.
            const bool repeated = r.code == lastRefusal_;
            lastRefusal_ = r.code;
            // accepted_ is set only when this CONNACK came on the connection still current, which
            // is what lets takeNextLocked release pending_.
            if (r.code == 0 && conn_ == conn)
                accepted_ = true;
            lk.unlock();
            if (r.code != 0 && !repeated)
                qWarning() << "mqtt: CONNECT refused, return code" << r.code;
        }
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
}

} // namespace posshell::mqtt
