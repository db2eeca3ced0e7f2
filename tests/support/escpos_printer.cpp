/*
 * Simulates an ESC/POS printer for tests. A reader thread takes bytes from a loopback TCP
 * connection or a pseudo-terminal master and hands them to EscposDecoder::feed under mutex_, then
 * writes back any status answers. feed keeps unread bytes in pending_ and calls run once per
 * command; run returns the command's length, or 0 to keep a cut-off command for the next read.
 * Test threads change status_, silent_ and the decoder's one-shot flags under the same lock, and
 * wait through changed_, which pump notifies after every read. A byte on the wake pipe rouses the
 * thread's poll: 0 ends the thread, and any other value only makes it re-read silent_.
 */
#include "support/escpos_printer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace posshell::test {

namespace {

// Builds the answer to DLE EOT n from the simulated status; an n outside 1..4 leaves only the
// fixed bits. Example: n = 2 with the cover open and paper out gives 0x12 | 0x04 | 0x20 = 0x36.
std::uint8_t statusByte(int n, const SimulatedStatus& s)
{
    std::uint8_t b = 0x12; // the fixed bits of every real-time status byte
    switch (n) {
    case 1:
        if (s.paperOut || s.coverOpen || s.cutterError || s.unrecoverable)
            b |= 0x08; // offline
        break;
    case 2:
        b |= (s.coverOpen ? 0x04 : 0) | (s.paperOut ? 0x20 : 0) |
             (s.cutterError || s.unrecoverable ? 0x40 : 0);
        break;
    case 3:
        b |= (s.cutterError ? 0x08 : 0) | (s.unrecoverable ? 0x20 : 0);
        break;
    case 4:
        // Paper out also sets the paperLow bits, so an empty roll reads as both low and out.
        b |= (s.paperLow || s.paperOut ? 0x0C : 0) | (s.paperOut ? 0x60 : 0);
        break;
    }
    return b;
}

} // namespace

void EscposDecoder::feedRows(int rows)
{
    // Grows the dot vector by whole rows of headDots_, so height() stays dots.size() / width.
    current_.dots.resize(current_.dots.size() + static_cast<size_t>(rows) * headDots_, 0);
}

// The caller guarantees at least one byte at pending_[at]. Each length check returns 0 before any
// state changes, so a command split across reads is decoded once, whole, on a later call. ESC
// followed by an unknown letter counts only the ESC as unknown, and the letter is tried next.
size_t EscposDecoder::run(const SimulatedStatus& status, std::string& answers, size_t at)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(pending_.data()) + at;
    const size_t n = pending_.size() - at;
    auto need = [n](size_t k) { return n >= k; };
    if (p[0] == 0x1B) {
        if (!need(2))
            return 0;
        switch (p[1]) {
        case '@':
            current_.events.push_back("init");
            return 2;
        case 'J':
            if (!need(3))
                return 0;
            // With the cover open the feed is logged as an event but adds no rows.
            if (!coverOpened)
                feedRows(p[2]);
            current_.events.push_back("feed");
            return 3;
        case 'p':
            if (!need(5))
                return 0;
            ++kicks;
            current_.events.push_back("kick");
            return 5;
        }
    } else if (p[0] == 0x1D) {
        if (!need(2))
            return 0;
        if (p[1] == 'v') {
            if (!need(8))
                return 0;
            // The GS v header holds the width in bytes at 4-5 and the rows at 6-7, low byte first.
            // Example: 72 bytes by 24 rows fills a 576-dot head, and the command is 8 + 72 * 24 =
            // 1736 bytes.
            const int xBytes = p[4] | (p[5] << 8), rows = p[6] | (p[7] << 8);
            const size_t total = 8 + static_cast<size_t>(xBytes) * rows;
            if (!need(total))
                return 0;
            // A mode other than '0', or a band wider than the head, is skipped whole and all its
            // bytes are counted unknown, so its data is never read as commands.
            if (p[2] != '0' || xBytes * 8 > headDots_) {
                unknownBytes += total;
                return total;
            }
            // Checked before the band is counted: the hanging band leaves no event, and feed's
            // loop stops on hung with the band still in pending_.
            if (hangAtNextBand) {
                hangAtNextBand = false;
                hung = true;
                return 0; // nothing more is taken in
            }
            if (openCoverAtNextBand) {
                openCoverAtNextBand = false;
                coverOpened = true;
            }
            ++bands;
            current_.events.push_back("band");
            if (coverOpened)
                return total; // the paper does not move with the cover open
            const size_t at = current_.dots.size();
            feedRows(rows);
            // Bits are read most significant first: dot x = 10 is bit 7 - 2 = 5 of the row's byte
            // 1. Dots past the band's width stay 0.
            for (int r = 0; r < rows; ++r)
                for (int x = 0; x < xBytes * 8; ++x)
                    current_.dots[at + static_cast<size_t>(r) * headDots_ + x] =
                        (p[8 + r * xBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
            return total;
        }
        if (p[1] == 'V') {
            if (!need(3))
                return 0;
            const int m = p[2];
            // Modes 65 and 66 carry one more byte, making the command 4 bytes long.
            const bool withFeed = m == 65 || m == 66;
            if (withFeed && !need(4))
                return 0;
            // Modes 0, 48 and 65 count as a full cut; every other mode, known or not, counts as
            // partial.
            current_.cut = (m == 0 || m == 48 || m == 65) ? "full" : "partial";
            current_.events.push_back("cut");
            strips.push_back(std::move(current_));
            current_ = Strip{};
            current_.width = headDots_;
            return withFeed ? 4 : 3;
        }
    } else if (p[0] == 0x10) {
        if (!need(3))
            return 0;
        // Only DLE EOT 1-4 is answered; any other DLE sequence costs one unknown byte.
        if (p[1] == 0x04 && p[2] >= 1 && p[2] <= 4) {
            ++statusQueries;
            current_.events.push_back("status");
            // A cover opened earlier in these same bytes counts already.
            SimulatedStatus now = status;
            now.coverOpen = now.coverOpen || coverOpened;
            answers.push_back(static_cast<char>(statusByte(p[2], now)));
            return 3;
        }
    }
    ++unknownBytes;
    return 1;
}

// The bytes go into the last connectionBytes entry, and one is created when none exists yet, as on
// the line. Decoding stops at an incomplete command or once hung is set; the leftover stays in
// pending_ and is decoded only when more bytes arrive.
std::string EscposDecoder::feed(const char* data, size_t size, const SimulatedStatus& status)
{
    bytes += size;
    if (connectionBytes.empty())
        connectionBytes.emplace_back();
    connectionBytes.back().append(data, size);
    pending_.append(data, size);
    std::string answers;
    size_t used = 0;
    while (used < pending_.size() && !hung) {
        const size_t n = run(status, answers, used);
        if (n == 0)
            break;
        used += n;
    }
    pending_.erase(0, used);
    return answers;
}

// Byte 0 makes the serving loop break. The join comes before the closes, so the thread never polls
// a closed descriptor.
SimulatedPrinter::~SimulatedPrinter()
{
    if (wake_[1] >= 0) {
        const char c = 0;
        (void)::write(wake_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listenFd_, ptyMaster_, ptySlave_, wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
}

// The zeroed address asks for port 0, so the system picks a free loopback port, which getsockname
// reads back. The wake pipe is made first so the destructor can stop the thread.
bool SimulatedPrinter::listenTcp()
{
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        return false;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 8) != 0)
        return false;
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    uri_ = "socket://127.0.0.1:" + std::to_string(port_);
    thread_ = std::thread([this] { serveTcp(); });
    return true;
}

bool SimulatedPrinter::openPty()
{
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        return false;
    char name[128] = {};
    termios raw{};
    // Raw mode stops the line from echoing or translating bytes, so the decoder sees exactly what
    // was written.
    cfmakeraw(&raw);
    if (::openpty(&ptyMaster_, &ptySlave_, name, &raw, nullptr) != 0)
        return false;
    // The printer keeps the line's device end open too, so the line never hangs up between
    // jobs; the backend (root) opens it by name.
    uri_ = std::string("serial:") + name + "?baud=115200+bits=8+parity=none+flow=none";
    thread_ = std::thread([this] { servePty(); });
    return true;
}

void SimulatedPrinter::setStatus(const SimulatedStatus& s)
{
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = s;
    // Clearing the cover also clears the latch set by openCoverAtNextBand, so bands move paper
    // again.
    if (!s.coverOpen)
        decoder_.coverOpened = false;
}

// Clearing hung lets the next read decode again; bytes held at the hang wait in pending_ until
// then. Wake byte 1 only makes the loop re-read silent_.
void SimulatedPrinter::setSilent(bool silent)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        silent_ = silent;
        if (!silent)
            decoder_.hung = false;
    }
    const char c = 1;
    (void)::write(wake_[1], &c, 1);
}

void SimulatedPrinter::hangAtNextBand()
{
    std::lock_guard<std::mutex> lock(mutex_);
    decoder_.hangAtNextBand = true;
}

void SimulatedPrinter::openCoverAtNextBand()
{
    std::lock_guard<std::mutex> lock(mutex_);
    decoder_.openCoverAtNextBand = true;
}

bool SimulatedPrinter::waitFor(const std::function<bool(const EscposDecoder&)>& pred, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs under mutex_ at once and after each notify, so it may read decoder_
    // directly.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return pred(decoder_); });
}

bool SimulatedPrinter::pump(int fd)
{
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    std::string answers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastByteAt_ = std::chrono::steady_clock::now();
        answers = decoder_.feed(buf, static_cast<size_t>(n), status_);
        // Copies the decoder's latch into status_, so later answers report the cover open until
        // setStatus says otherwise.
        if (decoder_.coverOpened)
            status_.coverOpen = true; // every later answer says so
        // A hang silences the printer and drops this read's answers, so a status asked in the same
        // bytes gets no reply.
        if (decoder_.hung) {
            silent_ = true;
            answers.clear();
        }
    }
    // The answers are written after unlocking, so a slow write never holds up a test thread.
    changed_.notify_all();
    if (!answers.empty())
        (void)::write(fd, answers.data(), answers.size());
    return true;
}

// Serves one connection at a time: accept runs only when none is open, so a second client waits in
// the backlog. While silent, the connection is left out of poll and its bytes stay unread in the
// kernel.
void SimulatedPrinter::serveTcp()
{
    int conn = -1;
    for (;;) {
        bool silent;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            silent = silent_;
        }
        pollfd p[3] = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}, {conn, POLLIN, 0}};
        const int count = (conn >= 0 && !silent) ? 3 : 2;
        if (::poll(p, count, -1) < 0)
            continue;
        if (p[0].revents) {
            char c = 0;
            if (::read(wake_[0], &c, 1) == 1 && c == 0)
                break;
        }
        if (conn < 0 && (p[1].revents & POLLIN)) {
            conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++connections_;
                // Each accepted connection starts its own connectionBytes entry before any of its
                // bytes arrive.
                decoder_.connectionBytes.emplace_back();
            }
        }
        // After end of stream, waiters are woken so their predicates are checked again.
        if (count == 3 && p[2].revents && !pump(conn)) {
            ::close(conn);
            conn = -1;
            changed_.notify_all();
        }
    }
    if (conn >= 0)
        ::close(conn);
}

void SimulatedPrinter::servePty()
{
    for (;;) {
        bool silent;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            silent = silent_;
        }
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {ptyMaster_, POLLIN, 0}};
        if (::poll(p, silent ? 1 : 2, -1) < 0)
            continue;
        if (p[0].revents) {
            char c = 0;
            if (::read(wake_[0], &c, 1) == 1 && c == 0)
                break;
        }
        // pump's result is not used: the line has no connection to close.
        if (!silent && (p[1].revents & POLLIN))
            pump(ptyMaster_);
    }
}

} // namespace posshell::test
