// The other program the process tests run: prints its arguments, prints a lot, runs until a
// file appears, touches a file, opens an X11 window that closes on WM_DELETE_WINDOW, or acts as
// a second shell that takes console messages on its standard input.
//
//   process_probe --args WORD...       each word as "[word]" on its own line
//   process_probe --print BYTES        BYTES of 63-character lines on stdout, then one on stderr
//   process_probe --until FILE         prints "done" once FILE exists (never ends without it)
//   process_probe --touch FILE         creates FILE
//   process_probe --window FILE        a 160x120 window; writes FILE when asked to close
//   process_probe --hidden-window FILE the same window, never mapped
//   process_probe --shell              a main window with the system module bound; every line
//                                      read is a console message ("|" for CR LF), every script
//                                      the module runs is printed as "script <text>"; prints
//                                      "ready" first
#include "bridge/console_channel.h"
#include "bridge/dialog_channel.h"
#include "bridge/page.h"
#include "program_window.h"
#include "support/test_environment.h"
#include "system/module.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int window(const char* closedFile, bool mapped)
{
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNo);
    if (xcb_connection_has_error(c))
        return 2;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNo; ++i)
        xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
    const xcb_atom_t netWmPid = atom("_NET_WM_PID");

    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 160, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1,
                        &deleteWindow);
    const char title[] = "process probe";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    if (mapped)
        xcb_map_window(c, w);
    xcb_flush(c);
    while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
        const bool closing =
            (ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
            reinterpret_cast<xcb_client_message_event_t*>(ev)->data.data32[0] == deleteWindow;
        std::free(ev);
        if (closing) {
            if (FILE* f = std::fopen(closedFile, "w"))
                std::fclose(f);
            break;
        }
    }
    xcb_disconnect(c);
    return 0;
}

// Prints every script as one line.
class PrintingPage : public posshell::bridge::Page {
public:
    void runPageScript(const QString& script) override
    {
        std::printf("script %s\n", script.toUtf8().constData());
        std::fflush(stdout);
    }
    void processPendingEvents() override { QCoreApplication::processEvents(); }
};

int shell(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    posshell::test::ProgramTestWindow window;
    window.show();
    PrintingPage page;
    posshell::bridge::ConsoleChannel console(page);
    posshell::bridge::DialogChannel dialogs(page);
    console.setErrorReporter([](const QString& text) {
        std::printf("error %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    posshell::test::TestEnvironment env;
    posshell::system::Module module(&window);
    env.bind(module, console, dialogs, page);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            line.replace(QLatin1Char('|'), QStringLiteral("\r\n"));
            console.handle(line + QStringLiteral("\r\n"));
            std::printf("handled\n");
            std::fflush(stdout);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    const int rc = QApplication::exec();
    module.shutdown();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--args") {
        for (int i = 2; i < argc; ++i)
            std::printf("[%s]\n", argv[i]);
        return 0;
    }
    if (mode == "--print" && argc > 2) {
        const long bytes = std::atol(argv[2]);
        const std::string line(63, 'x');
        for (long written = 0; written < bytes; written += 64)
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "stderr-line\n");
        return 0;
    }
    if (mode == "--until" && argc > 2) {
        while (!QFile::exists(QString::fromLocal8Bit(argv[2])))
            QThread::msleep(10);
        std::printf("done\n");
        return 0;
    }
    if (mode == "--touch" && argc > 2) {
        QFile f(QString::fromLocal8Bit(argv[2]));
        return f.open(QIODevice::WriteOnly) ? 0 : 1;
    }
    if (mode == "--window" && argc > 2)
        return window(argv[2], true);
    if (mode == "--hidden-window" && argc > 2)
        return window(argv[2], false);
    if (mode == "--shell")
        return shell(argc, argv);
    std::fprintf(stderr, "usage: process_probe --args|--print|--until|--touch|--window|--shell\n");
    return 2;
}
