/*
 * Holds what the client tests share. A Recorder attaches a lambda to each of TShowMQTT's event
 * callbacks; each appends the event's arguments, adds its name to one ordered list and flags any
 * callback that ran off the application's main thread. start wires a recorder, sets port and
 * keep-alive, then activates the client. PeerSession pairs this with a ScriptedPeer: open returns
 * the client's CONNECT bytes, and accept then sends a CONNACK and waits for the client's event.
 * The lambdas capture the recorder by pointer, so it must outlive the client's events.
 */
#pragma once
// What the client tests share: a recorder of the client's events, its start, and a session with
// the scripted peer.

#include "broker.h"

#include "mqtt/showmqtt.h"

#include "mqtt/tcp_connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace posshell::test::mqtt {

using posshell::mqtt::TShowMQTT;

// Records every event the client raises, and whether it ran on the main thread.
struct Recorder {
    QStringList connAcks;
    QList<std::pair<QString, QString>> publishes;
    QList<std::pair<int, int>> subAcks;
    QList<std::pair<int, int>> unsubAcks;
    int pings = 0;
    int connected = 0;
    int disconnected = 0;
    // Event names such as "connack" or "publish" across all kinds, in the order the callbacks ran.
    QStringList order;
    bool offMain = false;

    void seen(const QString& what)
    {
        order << what;
        // Compared against the QCoreApplication's thread. Once set, offMain stays true.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMain = true;
    }

    void attach(TShowMQTT& c)
    {
        c.OnConnAck = [this](QObject*, const QString& t) {
            seen(QStringLiteral("connack"));
            connAcks << t;
        };
        c.OnPublish = [this](QObject*, const QString& t, const QString& p) {
            seen(QStringLiteral("publish"));
            publishes.append({t, p});
        };
        c.OnSubAckEvent = [this](QObject*, int id, int qos) {
            seen(QStringLiteral("suback"));
            subAcks.append({id, qos});
        };
        c.OnUnSubAckEvent = [this](QObject*, int id, int qos) {
            seen(QStringLiteral("unsuback"));
            unsubAcks.append({id, qos});
        };
        c.OnPingRespEvent = [this](QObject*) {
            seen(QStringLiteral("ping"));
            ++pings;
        };
        c.OnSocketconnected = [this](QObject*) {
            seen(QStringLiteral("connected"));
            ++connected;
        };
        c.OnSocketDisconnected = [this](QObject*) {
            seen(QStringLiteral("disconnected"));
            ++disconnected;
        };
    }
};

// The text expected from OnConnAck for return code 0.
const QString Accepted = QStringLiteral("连接已接受");

inline QString withZero(const QString& text)
{
    // Appends a single U+0000 character, for texts compared with a trailing zero.
    return text + QChar(0);
}

// Callbacks are attached before setActive(true), so the events of the connection it opens are
// already recorded.
inline void start(TShowMQTT& client, Recorder& rec, int port, int keepAlive = 60)
{
    rec.attach(client);
    client.setPort(port);
    client.setKeepAliveInterval(keepAlive);
    client.setActive(true);
}

inline bool acceptedOnce(TShowMQTT& client, Recorder& rec)
{
    // Both conditions are needed because connAcks also records refused replies.
    return waitUntil([&] { return !rec.connAcks.isEmpty() && client.accepted(); });
}

struct PeerSession {
    ScriptedPeer peer;
    TShowMQTT client;
    Recorder rec;

    // Activates the client, takes its connection and returns the CONNECT bytes.
    QByteArray open(int keepAlive = 60)
    {
        // The order matters: activate, take the connection, then read its first packet. The result
        // is empty if no connection arrives within the peer's default 5 s.
        start(client, rec, peer.port(), keepAlive);
        if (!peer.accept())
            return {};
        return peer.readRaw();
    }
    bool accept(const char* connack = "20 02 00 00")
    {
        // Sends the given CONNACK, return code 0 by default. Any OnConnAck ends the wait, whether
        // accepted or refused.
        peer.send(hex(connack));
        return waitUntil([&] { return !rec.connAcks.isEmpty(); });
    }
};

} // namespace posshell::test::mqtt

using posshell::mqtt::TShowMQTT;
using namespace posshell::test::mqtt;
