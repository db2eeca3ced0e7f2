#pragma once
// Real peers for the MQTT tests: a mosquitto broker of the test's own on a free loopback port,
// mosquitto_sub / mosquitto_pub as independent clients, and a scripted socket peer for the
// packets mosquitto never sends.

#include "mqtt/codec/packet.h"
#include "support/wait.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace posshell::test::mqtt {

using posshell::test::Events;
using posshell::test::waitUntil;

// A loopback TCP port nobody listens on right now.
int freePort();

// One mosquitto with its own configuration in a temporary folder; stopped by the destructor.
class Broker {
public:
    // With user non-empty the broker refuses anonymous clients and accepts only user/pwd.
    explicit Broker(const QString& user = {}, const QString& pwd = {}, int port = 0);
    ~Broker();

    int port() const { return port_; }
    bool running() const;
    void start(); // (re)starts on the same port; ADD_FAILURE when it does not come up
    void stop();

private:
    QTemporaryDir dir_;
    int port_ = 0;
    std::unique_ptr<QProcess> process_;
};

// mosquitto_sub on one topic, printing "MSG <topic> <payload in hex>" per message.
class Subscriber {
public:
    Subscriber(int port, const QString& topic);
    ~Subscriber();
    // Waits until the broker has confirmed the subscription.
    bool ready(int ms = 5000);
    // Payloads received so far, as hex texts, in order.
    QStringList payloads();
    // Waits (without running application events) until n payloads have arrived.
    bool waitForCount(int n, int ms = 5000);

private:
    void readAll();
    QProcess process_;
    QByteArray out_;
};

// mosquitto_pub of one message; the payload is given as raw bytes. Returns true on exit 0.
bool publish(int port, const QString& topic, const QByteArray& payload);

// A scripted MQTT peer on a free loopback port: accepts the client and exchanges raw bytes.
// Blocking calls with time-outs, on the test's thread.
class ScriptedPeer {
public:
    ScriptedPeer();
    ~ScriptedPeer();
    int port() const { return port_; }

    bool accept(int ms = 5000); // takes the next connection (the previous one is closed)
    bool readPacket(posshell::mqtt::codec::TMQTTMessage& packet, int ms = 5000);
    // Reads the whole next packet back as its bytes on the wire.
    QByteArray readRaw(int ms = 5000);
    bool send(const QByteArray& bytes);
    // True when the client closed the connection (end of stream) within ms.
    bool closedByClient(int ms = 5000);
    // True when nothing arrives within ms.
    bool silent(int ms);
    // True once everything sent has been taken by the client program: acknowledged by its end
    // of the connection and read from there (the client runs in this process).
    bool readByClient(int ms = 5000);
    void dropClient();

private:
    bool readExact(char* buf, int n, int ms);
    int listen_ = -1;
    int client_ = -1;
    int port_ = 0;
};

QByteArray hex(const char* text); // "10 1A 00" -> bytes

} // namespace posshell::test::mqtt
