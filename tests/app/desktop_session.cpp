/*
 * Runs a private X session for one test and reads or drives it over xcb. The free helpers fork and
 * exec programs into their own process groups with output appended to a log file. They poll for a
 * child's end while keeping the Qt event loop running, and end children with SIGTERM, then
 * SIGKILL. The DesktopSession constructor starts Xvfb, connects to it, then starts a window
 * manager and trayer, waiting for a visible sign of each; on any failure it stores a reason in
 * why_ and returns, leaving available_ false. Queries go through atom, values, bytes and children,
 * each freeing its xcb reply through Reply, and user actions are client messages sent to the root
 * window.
 */
#include "desktop_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace posshell::test {
namespace {

// Frees what xcb hands back.
template <class T> struct Reply {
    T* p = nullptr;
    explicit Reply(T* r) : p(r) {}
    // xcb replies are allocated with malloc, so they are released with std::free.
    ~Reply() { std::free(p); }
    // Copying is deleted so that two Reply objects never free the same reply.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Each string is encoded with the local file name encoding, because execvp and putenv take raw
// bytes.
std::vector<std::string> toStrings(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(QFile::encodeName(s).toStdString());
    return out;
}

// Starts argv with stdout/stderr on logFile and an extra descriptor as fd 3 (or none).
pid_t spawn(const QStringList& argv, const QStringList& env, const QString& logFile, int fd3)
{
    std::vector<std::string> words = toStrings(argv);
    std::vector<std::string> vars = toStrings(env);
    const QByteArray log = QFile::encodeName(logFile);
    // The parent gets the child's pid, or -1 if fork failed; both are returned at once.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::setpgid(0, 0);
    // putenv keeps a pointer to each string's buffer; vars stays alive because the child never
    // returns from this function.
    for (std::string& v : vars)
        ::putenv(v.data());
    // If the log cannot be opened, stdout and stderr stay on the inherited descriptors.
    const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
    }
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0)
        ::dup2(devnull, STDIN_FILENO);
    // -1 means no extra descriptor; a descriptor that is already 3 is left in place.
    if (fd3 >= 0 && fd3 != 3) {
        ::dup2(fd3, 3);
        ::close(fd3);
    }
    std::vector<char*> args;
    for (std::string& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

} // namespace

pid_t spawnOnDisplay(const QStringList& argv, const QString& display, const QString& logFile,
                     const QStringList& extraEnv)
{
    QStringList env = extraEnv;
    // DISPLAY is put last, and the child calls putenv in list order, so it overrides any DISPLAY
    // in extraEnv.
    env << QStringLiteral("DISPLAY=") + display;
    return spawn(argv, env, logFile, -1);
}

// With ms 0 the child is checked once: a running child gives waitpid 0 and elapsed >= 0, so the
// result is -1. A waitpid error, for example a pid that has already been reaped, also gives -1. An
// exit with status 0 gives 1000, and death by SIGTERM gives 15.
int waitForEnd(pid_t pid, int ms)
{
    QElapsedTimer t;
    t.start();
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
        if (r < 0 || t.elapsed() >= ms)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// pid 0 (a field that was never set) and -1 (a failed fork) are skipped.
void endProgram(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    // If the program is still running after two seconds it is killed and then reaped with a
    // blocking waitpid.
    if (waitForEnd(pid, 2000) == -1) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// done is checked once more after the timeout, so a condition that became true during the last
// sleep still counts. A condition that is already true returns at once.
bool eventually(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() >= ms)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

DesktopSession::DesktopSession(const QString& wm, const QString& logFile)
    : logFile_(logFile), wmName_(wm)
{
    // -displayfd: the server picks a free display number and writes it to descriptor 3, so
    // tests running side by side never meet on one display.
    int fds[2];
    // Failure leaves every pid at 0 and c_ null, so the destructor has nothing to end.
    if (::pipe(fds) != 0) {
        why_ = QStringLiteral("no pipe");
        return;
    }
    // The write end of the pipe becomes Xvfb's descriptor 3. The parent closes its own copy so
    // that read sees end of file if Xvfb exits without writing.
    xvfb_ = spawn({QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QStringLiteral("3"),
                   QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                   QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24")},
                  {}, logFile, fds[1]);
    ::close(fds[1]);
    QByteArray number;
    char ch = 0;
    // Bytes are read one at a time up to a newline or end of file; "5\n" gives number "5" and
    // display ":5".
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    ::close(fds[0]);
    if (number.isEmpty()) {
        why_ = QStringLiteral("Xvfb did not start");
        return;
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(number);
    const QByteArray d = display_.toLatin1();
    int screenNo = 0;
    c_ = xcb_connect(d.constData(), &screenNo);
    // xcb_connect returns a connection object even when it fails, so the error is checked here and
    // the destructor still disconnects it.
    if (xcb_connection_has_error(c_)) {
        why_ = QStringLiteral("no connection to ") + display_;
        return;
    }
    // The first screen's root is used; Xvfb was started with screen 0 only.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;

    // xfwm4 reads its settings through xfconf, a D-Bus service: it gets a session bus of its
    // own (the shell does not see it, so its tray icon uses the X11 tray protocol).
    QStringList wmArgs;
    if (wm == QLatin1String("openbox"))
        wmArgs << wm << QStringLiteral("--sm-disable");
    else
        wmArgs << QStringLiteral("dbus-run-session") << QStringLiteral("--") << wm
               << QStringLiteral("--compositor=off") << QStringLiteral("--sm-client-disable");
    wm_ = spawnOnDisplay(wmArgs, display_, logFile);
    // The window manager counts as running once the root window's _NET_SUPPORTING_WM_CHECK holds a
    // nonzero window.
    const auto wmRunning = [this] {
        const auto v = values(root_, atom("_NET_SUPPORTING_WM_CHECK"));
        return !v.empty() && v.front() != 0;
    };
    // A wait of 0 ms checks that the started process is still alive; for xfwm4 that process is
    // dbus-run-session.
    if (!eventually(wmRunning, 20000) || waitForEnd(wm_, 0) != -1) {
        why_ = wm + QStringLiteral(" did not start");
        return;
    }
    tray_ = spawnOnDisplay(
        {QStringLiteral("trayer"), QStringLiteral("--edge"), QStringLiteral("bottom"),
         QStringLiteral("--align"), QStringLiteral("right"), QStringLiteral("--widthtype"),
         QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("32"),
         QStringLiteral("--SetDockType"), QStringLiteral("true"),
         QStringLiteral("--SetPartialStrut"), QStringLiteral("true")},
        display_, logFile);
    // trayer counts as running once the screen 0 system tray selection has an owner.
    if (!eventually([this] { return selectionOwned("_NET_SYSTEM_TRAY_S0"); }, 20000)) {
        why_ = QStringLiteral("trayer did not take the tray selection");
        return;
    }
    available_ = true;
}

// The tray and the window manager are ended while their X server still runs; Xvfb is ended last,
// after this connection is closed.
DesktopSession::~DesktopSession()
{
    endProgram(tray_);
    endProgram(wm_);
    if (c_)
        xcb_disconnect(c_);
    endProgram(xvfb_);
}

// only_if_exists is 0, so a missing atom is created; 0 is returned if the request fails.
xcb_atom_t DesktopSession::atom(const char* name)
{
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : 0;
}

// The name in the reply is not NUL-terminated, so its length is passed explicitly.
QString DesktopSession::atomName(xcb_atom_t a)
{
    Reply<xcb_get_atom_name_reply_t> r(
        xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr));
    if (!r)
        return {};
    return QString::fromLatin1(xcb_get_atom_name_name(r.p), xcb_get_atom_name_name_length(r.p));
}

// At most 1024 32-bit items are read. Properties of another format give an empty vector, and the
// byte length is divided by 4 to count the items.
std::vector<std::uint32_t> DesktopSession::values(xcb_window_t w, xcb_atom_t prop)
{
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!r || r->format != 32)
        return {};
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.p));
    return {v, v + xcb_get_property_value_length(r.p) / 4};
}

// Only 8-bit properties are returned, up to 4096 bytes; any other format gives an empty array.
QByteArray DesktopSession::bytes(xcb_window_t w, xcb_atom_t prop)
{
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!r || r->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.p)),
                      xcb_get_property_value_length(r.p));
}

// The children come in X stacking order, bottom first; an empty vector is returned on error.
std::vector<xcb_window_t> DesktopSession::children(xcb_window_t w)
{
    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
    if (!r)
        return {};
    const xcb_window_t* kids = xcb_query_tree_children(r.p);
    return {kids, kids + xcb_query_tree_children_length(r.p)};
}

bool DesktopSession::selectionOwned(const char* selection)
{
    Reply<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom(selection)), nullptr));
    return r && r->owner != XCB_NONE;
}

// The search is breadth first from the root, so a client window reparented into a frame is still
// found one level deeper. Only the first 4096 windows have their children added. The first window
// whose UTF-8 _NET_WM_NAME matches title is returned.
xcb_window_t DesktopSession::windowByTitle(const QString& title)
{
    const xcb_atom_t name = atom("_NET_WM_NAME");
    std::vector<xcb_window_t> todo = children(root_);
    for (std::size_t i = 0; i < todo.size(); ++i) {
        if (QString::fromUtf8(bytes(todo[i], name)) == title)
            return todo[i];
        if (i < 4096) {
            for (xcb_window_t k : children(todo[i]))
                todo.push_back(k);
        }
    }
    return 0;
}

QStringList DesktopSession::netWmState(xcb_window_t w)
{
    QStringList out;
    for (std::uint32_t a : values(w, atom("_NET_WM_STATE")))
        out << atomName(a);
    return out;
}

QStringList DesktopSession::allowedActions(xcb_window_t w)
{
    QStringList out;
    for (std::uint32_t a : values(w, atom("_NET_WM_ALLOWED_ACTIONS")))
        out << atomName(a);
    return out;
}

// Only the first value of WM_STATE, the state itself, is read.
int DesktopSession::wmState(xcb_window_t w)
{
    const auto v = values(w, atom("WM_STATE"));
    return v.empty() ? 0 : static_cast<int>(v.front());
}

// The viewable state requires the window and all of its ancestors to be mapped.
bool DesktopSession::viewable(xcb_window_t w)
{
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t DesktopSession::parentOf(xcb_window_t w)
{
    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
    // The root window's parent is XCB_NONE, which is 0, and a failed query also gives 0.
    return r ? r->parent : 0;
}

xcb_window_t DesktopSession::activeWindow()
{
    const auto v = values(root_, atom("_NET_ACTIVE_WINDOW"));
    return v.empty() ? 0 : v.front();
}

// The window's origin is translated into root coordinates, and its size comes from the geometry
// reply without the border. If either request fails the result is an empty QRect.
QRect DesktopSession::rootGeometry(xcb_window_t w)
{
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
    Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr));
    if (!g || !t)
        return {};
    return QRect(t->dst_x, t->dst_y, g->width, g->height);
}

// The extents grow the rectangle on each side; with r (100,50 400x300) and extents 2,2,20,2, the
// frame is (98,30 404x322).
QRect DesktopSession::frameGeometry(xcb_window_t w)
{
    const QRect r = rootGeometry(w);
    const auto e = values(w, atom("_NET_FRAME_EXTENTS")); // left, right, top, bottom
    if (e.size() != 4)
        return r;
    return r.adjusted(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
}

// Only the first four values are read, the work area of desktop 0; without them the whole screen
// is returned.
QRect DesktopSession::workArea()
{
    const auto v = values(root_, atom("_NET_WORKAREA"));
    if (v.size() < 4)
        return screen();
    return QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
}

int DesktopSession::workspaces()
{
    const auto v = values(root_, atom("_NET_NUMBER_OF_DESKTOPS"));
    return v.empty() ? 1 : static_cast<int>(v.front());
}

// The breadth-first walk adds every window's children before testing it, and visits at most 8192
// windows. A visible window whose _NET_WM_PID is pid counts when one of its ancestors below the
// root carries trayer's pid. The first such window's rootGeometry is returned.
QRect DesktopSession::trayIconOf(pid_t pid)
{
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    const auto pidOf = [&](xcb_window_t w) {
        const auto v = values(w, pidAtom);
        return v.empty() ? 0u : v.front();
    };
    std::vector<xcb_window_t> todo = children(root_);
    for (std::size_t i = 0; i < todo.size() && i < 8192; ++i) {
        const xcb_window_t w = todo[i];
        for (xcb_window_t k : children(w))
            todo.push_back(k);
        if (pidOf(w) != static_cast<std::uint32_t>(pid) || !viewable(w))
            continue;
        for (xcb_window_t up = parentOf(w); up != 0 && up != root_; up = parentOf(up)) {
            if (pidOf(up) == static_cast<std::uint32_t>(tray_))
                return rootGeometry(w);
        }
    }
    return {};
}

// Another client's grab is detected by trying one on the root window: ALREADY_GRABBED means
// another client holds the keyboard. Any other failure status gives false, and a successful grab
// is released at once.
bool DesktopSession::keyboardGrabbedByOther()
{
    Reply<xcb_grab_keyboard_reply_t> r(xcb_grab_keyboard_reply(
        c_,
        xcb_grab_keyboard(c_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    const bool taken = r && r->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (r && r->status == XCB_GRAB_STATUS_SUCCESS)
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
    // The flush sends the ungrab request right away.
    xcb_flush(c_);
    return taken;
}

// The event is sent to the root window with the substructure redirect and notify masks, as EWMH
// requires for requests to the window manager. Its window field names the target window.
void DesktopSession::sendToRoot(xcb_window_t w, const char* type, std::uint32_t d0,
                                std::uint32_t d1, std::uint32_t d2)
{
    xcb_client_message_event_t ev;
    // Zeroing the event leaves the unused data words at 0.
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom(type);
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    xcb_send_event(c_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<char*>(&ev));
    xcb_flush(c_);
}

void DesktopSession::minimize(xcb_window_t w)
{
    // 3 is the ICCCM IconicState.
    sendToRoot(w, "WM_CHANGE_STATE", 3); // IconicState
}

void DesktopSession::requestClose(xcb_window_t w)
{
    // The second word, 2, marks the request as coming from a pager or taskbar in EWMH terms.
    sendToRoot(w, "_NET_CLOSE_WINDOW", XCB_CURRENT_TIME, 2);
}

void DesktopSession::maximize(xcb_window_t w)
{
    // The first word, 1, is _NET_WM_STATE_ADD, followed by both maximised state atoms.
    sendToRoot(w, "_NET_WM_STATE", 1, atom("_NET_WM_STATE_MAXIMIZED_VERT"),
               atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
}

void DesktopSession::switchWorkspace(int n)
{
    sendToRoot(root_, "_NET_CURRENT_DESKTOP", static_cast<std::uint32_t>(n), XCB_CURRENT_TIME);
}

// Returns true only if xdotool exits with status 0 (code 1000) within ten seconds.
bool DesktopSession::xdotool(const QStringList& args)
{
    const pid_t pid =
        spawnOnDisplay(QStringList{QStringLiteral("xdotool")} + args, display_, logFile_);
    return waitForEnd(pid, 10000) == 1000;
}

} // namespace posshell::test
