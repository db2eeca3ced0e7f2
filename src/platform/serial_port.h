#pragma once
// Serial ports as the till devices use them: termios, 8N1, XON/XOFF, DTR and RTS on; a reader
// thread that cuts received bytes into blocks by the read interval time-out, and a writer thread
// that sends queued writes in call order so that the caller never waits on the line.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace posshell::platform {

// The device path for a port name: "COMn" (any case, also "\\.\COMn") is /dev/ttyS(n-1); a
// name starting with '/' is used as given; a bare device name such as "ttyUSB0" is looked up in
// /dev. Empty for anything else (empty names, "COM0", names holding '/' or "..").
QString serialDevicePath(const QString& name);

// One serial line. Open, close and write are called from one thread (the main thread); the
// received-block callback runs on the port's reader thread.
class SerialPort {
public:
    static constexpr int MaxBlock = 4096;           // bytes of one received block at most
    static constexpr qsizetype MaxQueued = 4 << 20; // pending write bytes a port holds at most
    static constexpr int CloseDrainMs = 500;        // how long close waits for queued bytes

    struct Settings {
        int baudRate = 9600;
        // A received block ends when the line stays quiet this long after its last byte;
        // 0: blocks end only when MaxBlock bytes are in.
        int readIntervalMs = 100;
    };

    // Called on the reader thread with each finished block, in arrival order.
    using BlockHandler = std::function<void(const QByteArray& block)>;

    SerialPort();
    ~SerialPort(); // closes
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the port named name (see serialDevicePath) with settings and starts its threads;
    // closes it first when open. Returns false, leaving the port closed and errorString() set,
    // when the name maps to no device, the device cannot be opened or is no terminal, another
    // program holds it, or the baud rate is not one the system knows.
    bool open(const QString& name, const Settings& settings, BlockHandler onBlock);

    // Sends what is queued (waiting at most CloseDrainMs), stops both threads and closes the
    // device. Nothing happens when the port is closed. A block the reader had begun is handed
    // over before the reader stops.
    void close();

    bool isOpen() const;

    // Queues bytes for the writer thread and returns at once. False, queueing nothing, when the
    // port is closed or its line is gone, bytes is empty, or MaxQueued would be exceeded.
    bool write(const QByteArray& bytes);

    // Bytes queued but not yet taken by the device.
    qsizetype pendingBytes() const;

    // The device path of the open port, or of the last failed open.
    QString devicePath() const;
    QString errorString() const;

private:
    struct Line;
    std::unique_ptr<Line> line_;
    QString devicePath_;
    QString error_;
};

} // namespace posshell::platform
