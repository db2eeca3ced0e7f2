/*
 * Drives foreign top-level windows through one xcb connection shared by the whole program.
 * Display::instance opens it on the first call, finds the root of DISPLAY's screen and interns
 * four atoms into Impl; other atoms are interned on each call. The methods send requests on that
 * connection: reads of properties and the window tree, EWMH messages to the root, direct property
 * writes and reparenting. Methods whose effect a caller checks next end with a round trip (sync);
 * the rest only flush. clientMessageOf decodes a native xcb event into a ClientMessage without
 * using the connection.
 */
#include "platform/x11_windows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace posshell::platform::x11 {
namespace {

// Frees what xcb hands back.
template <class T> struct Reply {
    T* p = nullptr;
    explicit Reply(T* r) : p(r) {}
    // std::free of a null reply does nothing, so a failed request needs no check here.
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

} // namespace

std::optional<ClientMessage> clientMessageOf(const QByteArray& eventType, void* message)
{
    // Anything other than a native xcb event, or a null pointer, is not a client message.
    if (eventType != "xcb_generic_event_t" || message == nullptr)
        return std::nullopt;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    // Masking with 0x7f drops the bit set on events delivered through SendEvent, so sent client
    // messages match too.
    if ((ev->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return std::nullopt;
    auto* cm = reinterpret_cast<xcb_client_message_event_t*>(ev);
    if (cm->format != 32)
        return std::nullopt;
    // Only the first data word is kept; broadcast puts the sender's window there.
    return ClientMessage{cm->window, cm->type, cm->data.data32[0]};
}

struct Display::Impl {
    // Owned by Impl: the destructor disconnects it.
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    // Interned once in instance(); 0 if interning failed.
    xcb_atom_t netWmPid = 0;
    xcb_atom_t wmState = 0;
    xcb_atom_t wmProtocols = 0;
    xcb_atom_t wmDeleteWindow = 0;

    ~Impl()
    {
        if (c)
            xcb_disconnect(c);
    }

    // A round trip: every request sent so far has been carried out when this returns.
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    // Errors of requests sent without checking arrive as events: drop them.
    void dropEvents()
    {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c))
            std::free(ev);
    }

    // With onlyIfExists, an atom no client has interned yields 0 instead of being created.
    // hasNetWmState and removeNetWmState test for that 0.
    xcb_atom_t atom(const char* name, bool onlyIfExists = false)
    {
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, onlyIfExists, std::strlen(name), name), nullptr));
        return r ? r->atom : 0;
    }

    std::vector<xcb_window_t> children(xcb_window_t w)
    {
        // Children come in bottom-to-top stacking order. An error, such as a window already gone,
        // gives an empty list.
        Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!r)
            return {};
        const xcb_window_t* kids = xcb_query_tree_children(r.p);
        return {kids, kids + xcb_query_tree_children_length(r.p)};
    }

    // The 32-bit values of a property (CARDINAL, ATOM, WINDOW...), empty when absent.
    std::vector<std::uint32_t> values(xcb_window_t w, xcb_atom_t prop, std::uint32_t max = 64)
    {
        // max counts 32-bit units, so a longer property is cut to its first max values.
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, max), nullptr));
        if (!r || r->format != 32)
            return {};
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.p));
        return {v, v + xcb_get_property_value_length(r.p) / 4};
    }

    // An EWMH request about w, sent to the root with the substructure masks so that the window
    // manager, which listens there, receives it.
    void sendToRoot(xcb_window_t w, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                    std::uint32_t d2)
    {
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = type;
        ev.data.data32[0] = d0;
        ev.data.data32[1] = d1;
        ev.data.data32[2] = d2;
        xcb_send_event(c, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<char*>(&ev));
    }

    bool hasProperty(xcb_window_t w, xcb_atom_t prop)
    {
        // A zero-length read still reports the type; None means the property is absent.
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
        return r && r->type != XCB_NONE;
    }

    // Top-level windows, top of the stacking order first: the root's children, and under a
    // window manager the client windows (those with WM_STATE) inside its frames.
    std::vector<xcb_window_t> topLevels()
    {
        std::vector<xcb_window_t> out;
        std::vector<xcb_window_t> rootKids = children(root);
        // Reversed so the topmost root child comes first.
        for (auto it = rootKids.rbegin(); it != rootKids.rend(); ++it) {
            out.push_back(*it);
            // A root child with WM_STATE is a client window itself. One without is taken for a
            // frame: it is kept and searched one level down for clients.
            if (hasProperty(*it, wmState))
                continue;
            std::vector<xcb_window_t> inner = children(*it);
            // Inner clients also come in top-first order.
            for (auto jt = inner.rbegin(); jt != inner.rend(); ++jt) {
                if (hasProperty(*jt, wmState))
                    out.push_back(*jt);
            }
        }
        return out;
    }
};

Display::Display(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
Display::~Display() = default;

Display* Display::instance()
{
    // Built once on the first call. When DISPLAY is empty, the connection fails or the screen is
    // missing, instance() returns null for the rest of the program, so callers must check it.
    static std::unique_ptr<Display> display = [] {
        std::unique_ptr<Display> made;
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return made;
        auto impl = std::make_unique<Impl>();
        int screenNo = 0;
        impl->c = xcb_connect(nullptr, &screenNo);
        if (!impl->c || xcb_connection_has_error(impl->c))
            return made;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl->c));
        // Steps to the screen number that DISPLAY names.
        for (int i = 0; i < screenNo && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return made;
        impl->root = it.data->root;
        impl->netWmPid = impl->atom("_NET_WM_PID");
        impl->wmState = impl->atom("WM_STATE");
        impl->wmProtocols = impl->atom("WM_PROTOCOLS");
        impl->wmDeleteWindow = impl->atom("WM_DELETE_WINDOW");
        made.reset(new Display(std::move(impl)));
        return made;
    }();
    return display.get();
}

std::uint32_t Display::internAtom(const QString& name)
{
    if (name.isEmpty())
        return 0;
    const QByteArray utf8 = name.toUtf8();
    // The request's name length is a 16-bit field, so longer names get 0, as do empty ones.
    if (utf8.size() > 0xffff)
        return 0;
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        d->c, xcb_intern_atom(d->c, 0, utf8.size(), utf8.constData()), nullptr));
    return r ? r->atom : 0;
}

WindowId Display::findProcessWindow(pid_t pid, bool mappedOnly)
{
    if (pid <= 0)
        return 0;
    // Pending events, such as errors of earlier unchecked requests, are dropped first.
    d->dropEvents();
    const std::vector<xcb_window_t> windows = d->topLevels();
    std::vector<xcb_get_property_cookie_t> pids;
    std::vector<xcb_get_window_attributes_cookie_t> attrs;
    // All requests go out before any reply is read, so one round trip covers every window.
    for (xcb_window_t w : windows) {
        pids.push_back(xcb_get_property(d->c, 0, w, d->netWmPid, XCB_ATOM_CARDINAL, 0, 1));
        attrs.push_back(xcb_get_window_attributes(d->c, w));
    }
    WindowId found = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // Both replies are read for every index, even after a match, so no cookie is left pending.
        Reply<xcb_get_property_reply_t> p(xcb_get_property_reply(d->c, pids[i], nullptr));
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(d->c, attrs[i], nullptr));
        // The first match in top-first order wins; a window without a 32-bit _NET_WM_PID is
        // skipped.
        if (found || !p || p->format != 32 || xcb_get_property_value_length(p.p) < 4)
            continue;
        const auto owner = *static_cast<const std::uint32_t*>(xcb_get_property_value(p.p));
        if (owner != static_cast<std::uint32_t>(pid))
            continue;
        // With mappedOnly, a window that is unmapped or under an unmapped parent is passed over.
        if (mappedOnly && (!a || a->map_state != XCB_MAP_STATE_VIEWABLE))
            continue;
        found = windows[i];
    }
    return found;
}

void Display::embed(WindowId window, WindowId parent, int x, int y, bool hidden)
{
    // Unmapped first, so that with hidden the window stays unmapped under parent at x, y;
    // otherwise it is mapped again there.
    xcb_unmap_window(d->c, window);
    xcb_reparent_window(d->c, window, parent, static_cast<int16_t>(x), static_cast<int16_t>(y));
    if (!hidden)
        xcb_map_window(d->c, window);
    // A round trip: the requests have reached the server when this returns.
    d->sync();
}

void Display::withdraw(WindowId window)
{
    // The window stays under its current parent here. isReleased tells when it is back under the
    // root and withdrawn.
    xcb_unmap_window(d->c, window);
    // ICCCM 4.1.4: a window manager may not see the real UnmapNotify of a window it reparented.
    xcb_unmap_notify_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_UNMAP_NOTIFY;
    ev.event = d->root;
    ev.window = window;
    ev.from_configure = 0;
    // Sent to the root with the substructure masks so that the window manager receives it.
    xcb_send_event(d->c, 0, d->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<char*>(&ev));
    xcb_flush(d->c);
}

bool Display::isReleased(WindowId window)
{
    // Released means a child of the root again, with WM_STATE absent or 0. A window still in a
    // frame, or with state 1 or 3, is not released.
    if (parentOf(window) != d->root)
        return false;
    const std::vector<std::uint32_t> state = d->values(window, d->wmState, 2);
    return state.empty() || state.front() == 0; // WithdrawnState
}

bool Display::isEmbedded(WindowId window, WindowId parent, bool hidden)
{
    // With hidden only the parent is checked; otherwise the window must also be viewable.
    return parentOf(window) == parent && (hidden || isViewable(window));
}

bool Display::isViewable(WindowId window)
{
    // Also false when the window is gone.
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(d->c, xcb_get_window_attributes(d->c, window), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

void Display::setFrameFunctions(WindowId window, bool minimize, bool maximize)
{
    // _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
    enum : std::uint32_t {
        HintsFunctions = 1,
        HintsDecorations = 2,
        FuncResize = 2,
        FuncMove = 4,
        FuncMinimize = 8,
        FuncMaximize = 16,
        FuncClose = 32,
        DecorBorder = 2,
        DecorResize = 4,
        DecorTitle = 8,
        DecorMenu = 16,
        DecorMinimize = 32,
        DecorMaximize = 64,
    };
    // Resize, move and close are always allowed, with border, resize handles, title and menu.
    // Example: minimize only gives functions 2 | 4 | 32 | 8 = 46 and decorations 2 | 4 | 8 | 16 |
    // 32 = 62.
    std::uint32_t hints[5] = {HintsFunctions | HintsDecorations, FuncResize | FuncMove | FuncClose,
                              DecorBorder | DecorResize | DecorTitle | DecorMenu, 0, 0};
    if (minimize) {
        hints[1] |= FuncMinimize;
        hints[2] |= DecorMinimize;
    }
    if (maximize) {
        hints[1] |= FuncMaximize;
        hints[2] |= DecorMaximize;
    }
    const xcb_atom_t motif = d->atom("_MOTIF_WM_HINTS");
    // The property's type is the _MOTIF_WM_HINTS atom itself, written as five 32-bit words.
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, window, motif, motif, 32, 5, hints);
    xcb_flush(d->c);
}

// The data words are source 2, CurrentTime as the timestamp, and no currently active window.
void Display::activate(WindowId window)
{
    // Source 2: a pager's request, which window managers carry out without focus-stealing rules.
    d->sendToRoot(window, d->atom("_NET_ACTIVE_WINDOW"), 2, XCB_CURRENT_TIME, 0);
    xcb_flush(d->c);
}

bool Display::onCurrentWorkspace(WindowId window)
{
    const std::vector<std::uint32_t> mine = d->values(window, d->atom("_NET_WM_DESKTOP"), 1);
    const std::vector<std::uint32_t> shown = d->values(d->root, d->atom("_NET_CURRENT_DESKTOP"), 1);
    // When either desktop is unknown, or the window's is 0xFFFFFFFF (all desktops in EWMH), the
    // window counts as on the current one.
    if (mine.empty() || shown.empty() || mine.front() == 0xFFFFFFFFu)
        return true;
    return mine.front() == shown.front();
}

void Display::removeNetWmState(WindowId window, const char* state)
{
    const xcb_atom_t prop = d->atom("_NET_WM_STATE");
    // onlyIfExists: a state nobody interned cannot be on the window.
    const xcb_atom_t gone = d->atom(state, true);
    std::vector<std::uint32_t> atoms = d->values(window, prop, 32);
    const auto end = std::remove(atoms.begin(), atoms.end(), gone);
    // gone == 0 or an unchanged list means there is nothing to remove, so the property is not
    // rewritten.
    if (gone == 0 || end == atoms.end())
        return;
    atoms.erase(end, atoms.end());
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, window, prop, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    // The round trip makes the rewrite take effect before the caller goes on.
    d->sync();
}

void Display::clearIconicHint(WindowId window)
{
    // WM_HINTS: flags, input, initial_state, ... (ICCCM 4.1.2.4); StateHint is flag bit 1.
    enum : std::uint32_t { StateHint = 2, NormalState = 1, IconicState = 3 };
    // Example: hints {flags with StateHint, input, 3, ...} get initial_state 1 and are written
    // back in full. Without StateHint, or with another state, nothing changes.
    std::vector<std::uint32_t> hints = d->values(window, XCB_ATOM_WM_HINTS, 9);
    if (hints.size() < 3 || !(hints[0] & StateHint) || hints[2] != IconicState)
        return;
    hints[2] = NormalState;
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
                        32, static_cast<std::uint32_t>(hints.size()), hints.data());
    d->sync();
}

void Display::prepareNormalMap(WindowId window)
{
    // Clears both the ICCCM Iconic initial state and EWMH _NET_WM_STATE_HIDDEN before the window
    // is mapped.
    clearIconicHint(window);
    removeNetWmState(window, "_NET_WM_STATE_HIDDEN");
}

void Display::setWithdrawnState(WindowId window, bool maximized, bool fullScreen)
{
    const xcb_atom_t prop = d->atom("_NET_WM_STATE");
    const xcb_atom_t maxVert = d->atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const xcb_atom_t maxHorz = d->atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    const xcb_atom_t full = d->atom("_NET_WM_STATE_FULLSCREEN");
    const xcb_atom_t hidden = d->atom("_NET_WM_STATE_HIDDEN");
    std::vector<std::uint32_t> atoms = d->values(window, prop, 32);
    // The four states are stripped first so each call sets them afresh. Example: maximized only
    // gives any other states followed by MAXIMIZED_VERT and MAXIMIZED_HORZ.
    atoms.erase(std::remove_if(atoms.begin(), atoms.end(),
                               [&](std::uint32_t a) {
                                   return a == maxVert || a == maxHorz || a == full || a == hidden;
                               }),
                atoms.end());
    if (maximized) {
        atoms.push_back(maxVert);
        atoms.push_back(maxHorz);
    }
    if (fullScreen)
        atoms.push_back(full);
    // Written even when empty: the change is what makes the toolkit read its state again.
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, window, prop, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    d->sync();
}

WindowId Display::activeWindow()
{
    const std::vector<std::uint32_t> active = d->values(d->root, d->atom("_NET_ACTIVE_WINDOW"), 1);
    // 0 when no window manager sets _NET_ACTIVE_WINDOW.
    return active.empty() ? 0 : active.front();
}

void Display::setMaximized(WindowId window, bool on)
{
    // EWMH action 1 adds and 0 removes both maximized states in one message.
    d->sendToRoot(window, d->atom("_NET_WM_STATE"), on ? 1 : 0,
                  d->atom("_NET_WM_STATE_MAXIMIZED_VERT"), d->atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
    xcb_flush(d->c);
}

bool Display::isIconic(WindowId window)
{
    const std::vector<std::uint32_t> state = d->values(window, d->wmState, 2);
    // A first WM_STATE word of 3 is IconicState; a window without WM_STATE is not iconic.
    return !state.empty() && state.front() == 3; // IconicState
}

bool Display::windowManagerRunning()
{
    const std::vector<std::uint32_t> check =
        d->values(d->root, d->atom("_NET_SUPPORTING_WM_CHECK"), 1);
    // This only checks that the root names a supporting window; that window itself is not read.
    return !check.empty() && check.front() != 0;
}

bool Display::hasNetWmState(WindowId window, const char* state)
{
    // onlyIfExists: if nobody interned the state, no window can have it.
    const xcb_atom_t wanted = d->atom(state, true);
    if (wanted == 0)
        return false;
    for (std::uint32_t a : d->values(window, d->atom("_NET_WM_STATE"), 32)) {
        if (a == wanted)
            return true;
    }
    return false;
}

void Display::move(WindowId window, int x, int y)
{
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(d->c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    // Flushed, not synced: the move may not have been carried out when this returns.
    xcb_flush(d->c);
}

void Display::setGeometry(WindowId window, const QRect& rect)
{
    // Width and height are kept at least 1, because X rejects a zero size.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(rect.x()),
                                    static_cast<std::uint32_t>(rect.y()),
                                    static_cast<std::uint32_t>(qMax(1, rect.width())),
                                    static_cast<std::uint32_t>(qMax(1, rect.height()))};
    xcb_configure_window(d->c, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // A zero width and height clear the whole window. With exposures on, the server sends Expose
    // so the contents are drawn again.
    xcb_clear_area(d->c, 1, window, 0, 0, 0, 0);
    xcb_flush(d->c);
}

void Display::requestClose(WindowId window)
{
    bool polite = false;
    // At most 64 protocol atoms are read.
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        d->c, xcb_get_property(d->c, 0, window, d->wmProtocols, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (r && r->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.p));
        const int n = xcb_get_property_value_length(r.p) / 4;
        for (int i = 0; i < n; ++i)
            polite = polite || atoms[i] == d->wmDeleteWindow;
    }
    // A window that lists WM_DELETE_WINDOW gets the ICCCM message and decides for itself; any
    // other window is destroyed at once.
    if (polite) {
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = d->wmProtocols;
        ev.data.data32[0] = d->wmDeleteWindow;
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(d->c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&ev));
    } else {
        xcb_destroy_window(d->c, window);
    }
    xcb_flush(d->c);
}

int Display::broadcast(std::uint32_t type, WindowId sender)
{
    d->dropEvents();
    // Frames found by topLevels get the message too.
    const std::vector<xcb_window_t> windows = d->topLevels();
    for (xcb_window_t w : windows) {
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = type;
        ev.data.data32[0] = sender;
        xcb_send_event(d->c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&ev));
    }
    // A round trip: every event is with the server when this returns.
    d->sync();
    // This is the count of windows sent to, not of windows that handled the message.
    return static_cast<int>(windows.size());
}

std::optional<QRect> Display::geometry(WindowId window)
{
    Reply<xcb_get_geometry_reply_t> r(
        xcb_get_geometry_reply(d->c, xcb_get_geometry(d->c, window), nullptr));
    if (!r)
        return std::nullopt;
    // Relative to the parent; nullopt when the window does not exist.
    return QRect(r->x, r->y, r->width, r->height);
}

WindowId Display::parentOf(WindowId window)
{
    Reply<xcb_query_tree_reply_t> r(
        xcb_query_tree_reply(d->c, xcb_query_tree(d->c, window), nullptr));
    // 0 when the window is gone.
    return r ? r->parent : 0;
}

bool Display::exists(WindowId window)
{
    // A window exists when its geometry can be read.
    return geometry(window).has_value();
}

} // namespace posshell::platform::x11
