// Scale latency: from the bytes written on the device side of a pseudo-terminal to the page
// script of receiveBlock running on the main thread, with a 20 ms gap rule at 9600 baud
// settings. The gap itself is subtracted: what is left is the shell's own overhead.
#include "devices/scale.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <poll.h>
#include <termios.h>

#include <pty.h>
#include <unistd.h>

using namespace posshell;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGapMs = 20;

class TimedPage : public bridge::Page {
public:
    void runPageScript(const QString&) override
    {
        last = Clock::now();
        ++runs;
        if (loop)
            loop->quit();
    }
    QEventLoop* loop = nullptr;
    void processPendingEvents() override {}
    Clock::time_point last;
    int runs = 0;
};

class NoBoxes : public bridge::Host {
public:
    void showMessage(const QString& text, const QString&) override
    {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    }
};

// The reference: a bare thread that cuts the same reading by the same gap with poll and read,
// and wakes a waiting thread. The kernel's and the scheduler's share of the latency, measured
// under the same load as the shell's road.
class BareReader {
public:
    BareReader()
    {
        char name[256] = {};
        ::openpty(&master_, &slave_, name, nullptr, nullptr);
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        thread_ = std::thread([this] { run(); });
    }
    ~BareReader()
    {
        ::close(master_); // the reader sees the line go and ends
        thread_.join();
        ::close(slave_);
    }
    // Writes the reading and returns the time from the write to the waiting thread's wake-up.
    double measure(const char* bytes, size_t n)
    {
        std::unique_lock<std::mutex> g(lock_);
        const int before = blocks_;
        const auto sent = Clock::now();
        if (::write(master_, bytes, n) != static_cast<ssize_t>(n))
            return -1;
        done_.wait(g, [&] { return blocks_ != before; });
        return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    }

private:
    void run()
    {
        char buf[4096];
        for (;;) {
            pollfd p{slave_, POLLIN, 0};
            if (::poll(&p, 1, -1) <= 0 || ::read(slave_, buf, sizeof buf) <= 0)
                return;
            for (;;) {
                pollfd q{slave_, POLLIN, 0};
                if (::poll(&q, 1, kGapMs) == 0)
                    break;
                if (::read(slave_, buf, sizeof buf) <= 0)
                    return;
            }
            std::lock_guard<std::mutex> g(lock_);
            ++blocks_;
            done_.notify_all();
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::mutex lock_;
    std::condition_variable done_;
    int blocks_ = 0;
    std::thread thread_;
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 1000;
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    TimedPage page;
    NoBoxes boxes;
    devices::Scale scale(page, boxes);
    nlohmann::ordered_json connect = {{"cmd", "连接电子秤"},
                                      {"串口", name},
                                      {"波特率", "9600"},
                                      {"读超时", std::to_string(kGapMs)}};
    scale.connect(bridge::JsonCommand(connect, page));
    if (!scale.port().isOpen())
        return 1;
    scale.setTemplate(QStringLiteral("onScale(\"[val]\")"));

    const char reading[] = "ST,GS,+001.250kg\r\n";
    std::vector<double> overhead;
    std::vector<double> reference;
    overhead.reserve(static_cast<size_t>(blocks));
    BareReader bare;
    for (int i = 0; i < blocks; ++i) {
        reference.push_back(bare.measure(reading, sizeof reading - 1) - kGapMs);
        const int before = page.runs;
        QEventLoop loop;
        page.loop = &loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        const auto sent = Clock::now();
        if (::write(master, reading, sizeof reading - 1) != sizeof reading - 1)
            return 1;
        loop.exec();
        page.loop = nullptr;
        if (page.runs == before) {
            std::fprintf(stderr, "block %d never reached the page\n", i);
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(page.last - sent).count();
        overhead.push_back(ms - kGapMs);
    }
    scale.port().close();
    ::close(master);
    ::close(slave);

    const double p50 = percentile(overhead, 0.50);
    const double p99 = percentile(overhead, 0.99);
    const double max = *std::max_element(overhead.begin(), overhead.end());
    std::printf("scale latency, %d blocks of %zu bytes, gap rule %d ms (subtracted):\n", blocks,
                sizeof reading - 1, kGapMs);
    std::printf("  overhead p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", p50, p99, max);
    std::printf("  p99 / 5 ms goal: %.3f (below 1 meets the goal)\n", p99 / 5.0);
    const double r50 = percentile(reference, 0.50);
    const double r99 = percentile(reference, 0.99);
    std::printf("reference (bare poll/read thread, same gap, same run): p50 %.3f ms, p99 %.3f ms\n",
                r50, r99);
    std::printf("  shell / reference: p50 %.2f, p99 %.2f\n", r50 > 0 ? p50 / r50 : 0.0,
                r99 > 0 ? p99 / r99 : 0.0);
    return 0;
}
