#pragma once
// A simulated ESC/POS receipt printer for the tests and benchmarks: it listens on a loopback
// TCP port (a network printer, socket://) or sits behind a pseudo-terminal (a printer on a
// serial or USB line), decodes what arrives (raster bands, paper feed, cuts, drawer kicks)
// into strips of dots, and answers DLE EOT with the status the test sets. Plain C++ and POSIX.
//
// Threads: one reader thread per printer, started by listenTcp()/openPty(), stopped and joined
// by the destructor. Everything the test reads goes through the accessors, under the lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace posshell::test {

// What the printer answers to DLE EOT 1-4.
struct SimulatedStatus {
    bool paperOut = false;
    bool paperLow = false;
    bool coverOpen = false;
    bool cutterError = false;
    bool unrecoverable = false;
};

// One strip of paper: the dots printed between two cuts (1 = burnt), and how it ended.
struct Strip {
    int width = 0;                  // dots
    std::vector<std::uint8_t> dots; // row by row, one byte per dot
    int height() const { return width ? static_cast<int>(dots.size()) / width : 0; }
    bool dot(int x, int y) const { return dots[static_cast<size_t>(y) * width + x] != 0; }
    std::string cut;                 // "full", "partial", "" while not cut
    std::vector<std::string> events; // "init", "band", "feed", "kick", "cut", "status" in order
};

// Turns ESC/POS bytes into strips. Only what a receipt driver sends is understood; any other
// byte is counted as unknown.
class EscposDecoder {
public:
    explicit EscposDecoder(int headDots) : headDots_(headDots) { current_.width = headDots; }
    // Decodes what can be decoded; keeps a command cut off at the end for the next bytes.
    // Returns the answers the printer sends back (status bytes).
    std::string feed(const char* data, size_t size, const SimulatedStatus& status);

    std::vector<Strip> strips; // ended by a cut
    Strip current_;            // being printed
    int kicks = 0;
    int bands = 0;
    int statusQueries = 0;
    std::uint64_t unknownBytes = 0;
    std::uint64_t bytes = 0;
    // Every byte as it came, one entry per connection: the jobs of queues that are not ESC/POS
    // (PDF) are read from here.
    std::vector<std::string> connectionBytes;
    // Set to make the next band open the cover (the paper then stops moving).
    bool openCoverAtNextBand = false;
    bool coverOpened = false;
    // Set to make the printer hang at the next band: it reads and answers nothing more.
    bool hangAtNextBand = false;
    bool hung = false;

private:
    // Length of the command at pending_[at], 0 when more bytes are needed.
    size_t run(const SimulatedStatus& status, std::string& answers, size_t at);
    void feedRows(int rows);
    int headDots_;
    std::string pending_;
};

class SimulatedPrinter {
public:
    explicit SimulatedPrinter(int headDots = 576) : decoder_(headDots) {}
    ~SimulatedPrinter();
    SimulatedPrinter(const SimulatedPrinter&) = delete;
    SimulatedPrinter& operator=(const SimulatedPrinter&) = delete;

    // A network printer on 127.0.0.1: the device URI is socket://127.0.0.1:<port>.
    bool listenTcp();
    // A printer on a line: a pseudo-terminal whose other end is the device (uri() names it
    // for CUPS' serial backend, the form a USB printer's character device takes).
    bool openPty();
    std::string uri() const { return uri_; }
    int port() const { return port_; }

    void setStatus(const SimulatedStatus& s);
    // Stops reading and answering (a printer that hung or lost power on a live line); false
    // resumes.
    void setSilent(bool silent);
    void openCoverAtNextBand();
    // The printer hangs in the middle of the next receipt (setSilent(false) revives it).
    void hangAtNextBand();

    // Waits until pred holds (checked under the lock after every change) or timeoutMs passes.
    bool waitFor(const std::function<bool(const EscposDecoder&)>& pred, int timeoutMs);
    // Runs f under the lock (to read the decoder).
    template <class F> auto read(F f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(decoder_);
    }
    // When the last byte so far arrived.
    std::chrono::steady_clock::time_point lastByteAt()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastByteAt_;
    }
    // A copy of what the printer has decoded so far.
    EscposDecoder snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return decoder_;
    }
    int connections()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_;
    }

private:
    void serveTcp();
    void servePty();
    bool pump(int fd); // reads once and answers; false on end of stream
    int listenFd_ = -1, ptyMaster_ = -1, ptySlave_ = -1, wake_[2] = {-1, -1};
    int port_ = 0;
    std::string uri_;
    std::thread thread_;
    // Lock: mutex_ guards decoder_, status_, silent_, connections_, lastByteAt_ (changed_ waits
    // on it).
    std::mutex mutex_;
    std::condition_variable changed_;
    EscposDecoder decoder_;
    SimulatedStatus status_;
    bool silent_ = false;
    int connections_ = 0;
    std::chrono::steady_clock::time_point lastByteAt_;
};

} // namespace posshell::test
