/*
 * Maps port names to device paths, opens the device non-blocking under flock and TIOCEXCL, sets
 * termios, and runs a Line owned by SerialPort with two threads. The reader polls the device and
 * an eventfd, gathers bytes into a block and hands it to the callback once the line stays quiet
 * for gapMs or MaxBlock bytes are in. The writer takes queued chunks under the lock, writes each
 * to the end and lowers queued as bytes go out. close() sets the drain deadline and closing, wakes
 * and joins the writer, then stops the reader; markLost from either thread makes later write()
 * calls fail.
 */
#include "platform/serial_port.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace posshell::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Speed {
    int rate;
    speed_t code;
};

// The rates termios names; a rate outside this list is refused rather than silently rounded.
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Linear search of kSpeeds; *code is written only on a match, so 9600 gives B9600 while 14400
// gives false.
bool speedCode(int rate, speed_t* code)
{
    for (const Speed& s : kSpeeds) {
        if (s.rate == rate) {
            *code = s.code;
            return true;
        }
    }
    return false;
}

timespec toTimespec(Clock::duration d)
{
    // Negative durations become zero, so ppoll returns at once when a deadline has already passed.
    if (d < Clock::duration::zero())
        d = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    // 1.25 s becomes {1, 250000000}.
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

QString systemError(const QString& what)
{
    // Reads errno at once, so it must be called before anything else can change it.
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString serialDevicePath(const QString& given)
{
    QString name = given;
    static const QString devicePrefix = QStringLiteral("\\\\.\\");
    if (name.startsWith(devicePrefix))
        name = name.mid(devicePrefix.size());
    static const QRegularExpression com(QStringLiteral("^COM([0-9]{1,3})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (const auto m = com.match(name); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n < 1)
            return {};
        // COM1 is /dev/ttyS0 and COM12 is /dev/ttyS11; COM0 gives empty. Four digits do not match,
        // so COM1000 falls through to the bare-name rule and becomes /dev/COM1000.
        return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    if (name.startsWith(QLatin1Char('/')))
        return name;
    static const QRegularExpression device(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    // A bare name must start with a letter, digit or underscore and hold no '/' or "..", so it
    // stays in /dev: "ttyUSB0" gives /dev/ttyUSB0, "../sda" gives empty.
    if (!device.match(name).hasMatch() || name.contains(QStringLiteral("..")))
        return {};
    return QStringLiteral("/dev/") + name;
}

// The open device and its two threads. The lock guards queue, queued and lost.
struct SerialPort::Line {
    int fd = -1;
    int readerStop = -1; // eventfd: the reader ends
    int writerWake = -1; // eventfd: the writer looks at `closing`
    // Quiet time in milliseconds that ends a received block; 0 turns the quiet-time cut off.
    int gapMs = 0;
    BlockHandler onBlock;

    std::mutex lock;
    std::condition_variable queueChanged;
    std::deque<QByteArray> queue;
    // Bytes queued and not yet written, including the unwritten rest of the front chunk.
    qsizetype queued = 0;
    // Once true it stays true: write() refuses and the writer stops.
    bool lost = false;
    std::atomic<bool> closing{false};
    // Set by close() under the lock before closing is raised; the writer reads it only after
    // seeing closing.
    Clock::time_point drainDeadline;

    std::thread reader;
    std::thread writer;

    // Both threads are joined in close() before the Line is destroyed; only descriptors are closed
    // here.
    ~Line()
    {
        for (int f : {fd, readerStop, writerWake}) {
            if (f >= 0)
                ::close(f);
        }
    }

    void markLost()
    {
        std::lock_guard<std::mutex> g(lock);
        lost = true;
        queue.clear();
        // The queue and its count are dropped together, so pendingBytes reads 0 after a lost line.
        queued = 0;
    }

    void deliver(QByteArray& block)
    {
        // Empty blocks never reach the callback, which runs on the reader thread.
        if (!block.isEmpty() && onBlock)
            onBlock(block);
        block.clear();
    }

    void readLoop()
    {
        QByteArray block;
        block.reserve(MaxBlock);
        char buf[MaxBlock];
        const auto gap = std::chrono::milliseconds(gapMs);
        Clock::time_point last;
        for (;;) {
            timespec wait{};
            timespec* timeout = nullptr;
            // With a partial block and a gap set, ppoll waits only until the gap after the last
            // byte ends, else without limit: gapMs 100 with the last byte 30 ms ago gives a 70 ms
            // wait.
            if (!block.isEmpty() && gapMs > 0) {
                const auto left = last + gap - Clock::now();
                if (left <= Clock::duration::zero()) {
                    deliver(block);
                    continue;
                }
                wait = toTimespec(left);
                timeout = &wait;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {readerStop, POLLIN, 0}};
            const int r = ::ppoll(fds, 2, timeout, nullptr);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // A stop request wins over pending input; the block already begun is still delivered
            // after the loop.
            if (fds[1].revents)
                break;
            if (r == 0)
                continue; // the gap is measured again at the top
            if (fds[0].revents & POLLIN) {
                // Reads only what the block has room for, so a block never passes MaxBlock: with
                // 4000 bytes held, at most 96 are read.
                const ssize_t n = ::read(fd, buf, static_cast<size_t>(MaxBlock - block.size()));
                if (n > 0) {
                    block.append(buf, n);
                    last = Clock::now();
                    if (block.size() >= MaxBlock)
                        deliver(block);
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                // read returned 0 or a hard error.
                markLost(); // end of file or EIO: the line went away
                break;
            }
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                markLost();
                break;
            }
        }
        deliver(block);
    }

    // Waits until fd takes bytes, the writer is woken, or (closing) the drain deadline passes.
    // False when the writer should stop.
    bool waitWritable()
    {
        timespec wait{};
        timespec* timeout = nullptr;
        // Before close the writer may wait without limit; once closing, only until drainDeadline.
        if (closing) {
            const auto left = drainDeadline - Clock::now();
            if (left <= Clock::duration::zero())
                return false;
            wait = toTimespec(left);
            timeout = &wait;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {writerWake, POLLIN, 0}};
        const int r = ::ppoll(fds, 2, timeout, nullptr);
        // An interrupted ppoll counts as a wake so the caller retries; any other failure stops the
        // writer.
        if (r < 0)
            return errno == EINTR;
        // The eventfd counter is read back to zero so the next ppoll does not return at once.
        if (fds[1].revents & POLLIN) {
            eventfd_t v;
            eventfd_read(writerWake, &v);
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            markLost();
            return false;
        }
        return true;
    }

    void writeLoop()
    {
        for (;;) {
            QByteArray chunk;
            {
                std::unique_lock<std::mutex> g(lock);
                // Wakes on a new chunk or on close. While closing, chunks still queued keep being
                // sent up to the deadline; the loop ends when the queue is empty or the line is
                // lost.
                queueChanged.wait(g, [&] { return closing || !queue.empty(); });
                if (queue.empty() || lost)
                    return;
                // The front chunk stays queued while it is written and is popped only after its
                // last byte.
                chunk = queue.front();
            }
            qsizetype off = 0;
            while (off < chunk.size()) {
                const ssize_t n =
                    ::write(fd, chunk.constData() + off, static_cast<size_t>(chunk.size() - off));
                if (n > 0) {
                    off += n;
                    std::lock_guard<std::mutex> g(lock);
                    // queued drops with each partial write, so pendingBytes counts only bytes the
                    // device has not taken.
                    queued -= n;
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    markLost();
                    return;
                }
                // EAGAIN on the non-blocking fd means the driver takes no more for now; waiting
                // for POLLOUT avoids spinning.
                if (!waitWritable())
                    return;
            }
            std::lock_guard<std::mutex> g(lock);
            // markLost may have emptied the queue meanwhile, so pop only when something is left.
            if (!queue.empty())
                queue.pop_front();
        }
    }
};

namespace {

// Sets the line raw, 8 data bits, no parity, one stop bit, XON/XOFF, at speed, and raises DTR
// and RTS; the error, or empty.
QString configureLine(int fd, speed_t speed, const QString& path)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return systemError(path);
    ::cfmakeraw(&tio);
    // No parity, one stop bit, no hardware flow control; CLOCAL makes the line ignore modem status
    // lines such as carrier detect.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXANY | INPCK | IGNPAR);
    tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VSTART] = 0x11;
    tio.c_cc[VSTOP] = 0x13;
    // A read returns as soon as one byte is in; the fd is non-blocking and ppoll does the waiting.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return systemError(path);
    // Settings are read back because tcsetattr succeeds when any of them applies, so an
    // unsupported speed shows up only here. Bytes from before the open are then discarded.
    termios check{};
    if (::tcgetattr(fd, &check) != 0 || ::cfgetospeed(&check) != speed)
        return path + QStringLiteral(": the line refused the settings");
    ::tcflush(fd, TCIOFLUSH);
    // Lines without modem control (ptys, some adapters) refuse this; the port works without.
    int modem = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &modem);
    return QString();
}

} // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open(const QString& name, const Settings& settings, BlockHandler onBlock)
{
    close();
    error_.clear();
    // Set before any check, so devicePath() also reports the path of a failed open.
    devicePath_ = serialDevicePath(name);
    if (devicePath_.isEmpty()) {
        error_ = QStringLiteral("not a serial port name: ") + name;
        return false;
    }
    speed_t speed;
    if (!speedCode(settings.baudRate, &speed)) {
        error_ = QStringLiteral("unsupported baud rate: %1").arg(settings.baudRate);
        return false;
    }
    if (settings.readIntervalMs < 0) {
        error_ = QStringLiteral("negative read interval time-out");
        return false;
    }
    // Each early return below destroys line, whose destructor closes the descriptors opened so
    // far; no threads run yet.
    auto line = std::make_unique<Line>();
    // O_NOCTTY keeps the device from becoming the controlling terminal.
    line->fd = ::open(QFile::encodeName(devicePath_).constData(),
                      O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line->fd < 0) {
        error_ = systemError(devicePath_);
        return false;
    }
    if (!::isatty(line->fd)) {
        error_ = devicePath_ + QStringLiteral(": not a terminal device");
        return false;
    }
    // Windows opens a port for one program at a time; the lock keeps a second shell (or any
    // program that locks the same way) out, TIOCEXCL keeps out other non-root openers.
    if (::flock(line->fd, LOCK_EX | LOCK_NB) != 0) {
        error_ = devicePath_ + QStringLiteral(": in use by another program");
        return false;
    }
    ::ioctl(line->fd, TIOCEXCL);

    error_ = configureLine(line->fd, speed, devicePath_);
    if (!error_.isEmpty())
        return false;

    line->readerStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    line->writerWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (line->readerStop < 0 || line->writerWake < 0) {
        error_ = systemError(QStringLiteral("eventfd"));
        return false;
    }
    line->gapMs = settings.readIntervalMs;
    line->onBlock = std::move(onBlock);
    // The threads get a raw pointer; the Line stays where it is inside line_ until close() has
    // joined both.
    Line* l = line.get();
    line->reader = std::thread([l] { l->readLoop(); });
    line->writer = std::thread([l] { l->writeLoop(); });
    line_ = std::move(line);
    return true;
}

void SerialPort::close()
{
    if (!line_)
        return;
    Line& l = *line_;
    {
        std::lock_guard<std::mutex> g(l.lock);
        // The deadline is set under the lock the writer waits on, before closing, so the writer
        // never sees closing with an old deadline.
        l.drainDeadline = Clock::now() + std::chrono::milliseconds(CloseDrainMs);
        l.closing = true;
    }
    l.queueChanged.notify_all();
    // notify_all wakes a writer waiting for chunks; the eventfd wakes one blocked in ppoll on a
    // full line.
    eventfd_write(l.writerWake, 1);
    l.writer.join();
    // The reader is stopped only after the writer ends, so input arriving during the drain still
    // reaches the callback.
    eventfd_write(l.readerStop, 1);
    l.reader.join();
    // Let the driver send what it holds, within the same deadline; what is left then (a line
    // held by XOFF) is dropped, or close() would wait until the kernel gives up on it.
    int unsent = 0;
    // TIOCOUTQ gives the bytes still in the driver; checked every 2 ms until none or the deadline
    // passes.
    while (::ioctl(l.fd, TIOCOUTQ, &unsent) == 0 && unsent > 0 && Clock::now() < l.drainDeadline)
        ::usleep(2000);
    if (unsent > 0)
        ::tcflush(l.fd, TCOFLUSH);
    // Destroying the Line closes the device and both eventfds.
    line_.reset();
}

bool SerialPort::isOpen() const
{
    return line_ != nullptr;
}

bool SerialPort::write(const QByteArray& bytes)
{
    if (!line_ || bytes.isEmpty())
        return false;
    Line& l = *line_;
    {
        std::lock_guard<std::mutex> g(l.lock);
        // MaxQueued is 4 MiB: with 4,000,000 bytes pending, a 200,000-byte write is refused whole.
        if (l.lost || l.queued + bytes.size() > MaxQueued)
            return false;
        l.queue.push_back(bytes);
        l.queued += bytes.size();
    }
    l.queueChanged.notify_one();
    return true;
}

qsizetype SerialPort::pendingBytes() const
{
    if (!line_)
        return 0;
    // The lock is needed because the writer thread lowers queued.
    std::lock_guard<std::mutex> g(line_->lock);
    return line_->queued;
}

QString SerialPort::devicePath() const
{
    return devicePath_;
}

QString SerialPort::errorString() const
{
    return error_;
}

} // namespace posshell::platform
