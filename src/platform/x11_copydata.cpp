/*
 * Sends bytes to another program's top-level window over a fresh xcb connection for each call.
 * sendCopyData connects, finds the first window whose WM_CLASS class and title match, selects
 * property and structure events on it, writes the property and sends the ClientMessage.
 * awaitDeletion then waits on the connection's descriptor for the receiver's deletion, the
 * window's destruction or the deadline. The Reply and ConnectionCloser deleters free replies with
 * free() and close the connection on every return path.
 */
#include "platform/x11_copydata.h"

#include <QList>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <poll.h>

namespace posshell::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// Owns an xcb reply, which must be released with free().
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    // Interns the atom, creating it when missing; 0 (None) when the reply fails.
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's bytes, with its type; empty when absent.
QByteArray property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t* type)
{
    // Reads at most 4096 32-bit units, that is 16384 bytes. Only format-8 properties are returned,
    // and type is set only then.
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
    if (!r || r->format != 8)
        return {};
    if (type)
        *type = r->type;
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())),
                      xcb_get_property_value_length(r.get()));
}

std::vector<xcb_window_t> topLevelWindows(xcb_connection_t* c, xcb_window_t root,
                                          xcb_atom_t clientList)
{
    std::vector<xcb_window_t> out;
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 65536), nullptr));
    // _NET_CLIENT_LIST windows come first, then the root's children, so a window may appear twice;
    // the search stops at the first match either way.
    if (list && list->format == 32) {
        const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
        out.assign(w, w + xcb_get_property_value_length(list.get()) / 4);
    }
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (tree) {
        const xcb_window_t* w = xcb_query_tree_children(tree.get());
        out.insert(out.end(), w, w + xcb_query_tree_children_length(tree.get()));
    }
    return out;
}

bool matches(xcb_connection_t* c, xcb_window_t w, const CopyDataTarget& target,
             xcb_atom_t netWmName, xcb_atom_t utf8)
{
    // WM_CLASS is "instance\0class\0".
    const QList<QByteArray> cls = property(c, w, XCB_ATOM_WM_CLASS, nullptr).split('\0');
    // Splitting at NUL gives the instance, the class and an empty tail, so index 1 is the class.
    if (cls.size() < 2 || QString::fromUtf8(cls.at(1)) != target.windowClass)
        return false;
    QByteArray title = property(c, w, netWmName, nullptr);
    QString text = QString::fromUtf8(title);
    // Without _NET_WM_NAME, WM_NAME is read as UTF-8 only when its type is UTF8_STRING, else as
    // Latin-1.
    if (title.isEmpty()) {
        xcb_atom_t type = XCB_ATOM_NONE;
        title = property(c, w, XCB_ATOM_WM_NAME, &type);
        text = type == utf8 ? QString::fromUtf8(title) : QString::fromLatin1(title);
    }
    return text == target.title;
}

// Waits for the receiver to delete prop on w, or for w to go, until deadline.
bool awaitDeletion(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, Clock::time_point deadline)
{
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
            Reply<xcb_generic_event_t> ev(raw);
            // The top bit marks events sent with SendEvent and is masked off.
            const uint8_t kind = ev->response_type & 0x7f;
            if (kind == XCB_PROPERTY_NOTIFY) {
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
                if (p->window == w && p->atom == prop && p->state == XCB_PROPERTY_DELETE)
                    return true;
            } else if (kind == XCB_DESTROY_NOTIFY) {
                const auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(raw);
                if (d->window == w)
                    return false;
            }
        }
        if (xcb_connection_has_error(c))
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remaining time is recomputed on each pass, so unrelated events cannot stretch the
        // wait past the deadline.
        if (left.count() <= 0)
            return false;
        // Sleeps until the connection has data or the time is up; the loop then drains events
        // again.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
}

} // namespace

CopyDataResult sendCopyData(const CopyDataTarget& target, quint32 tag, const QByteArray& bytes,
                            int timeoutMs)
{
    if (bytes.size() > MaxCopyDataBytes)
        return CopyDataResult::TooLarge;
    // The deadline starts before connecting, so the connection and lookup time count against
    // timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, ConnectionCloser> conn(xcb_connect(nullptr, &screenNumber));
    xcb_connection_t* c = conn.get();
    if (xcb_connection_has_error(c))
        return CopyDataResult::NoDisplay;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen named by DISPLAY; a number past the last screen counts as no display.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return CopyDataResult::NoDisplay;
    const xcb_window_t root = it.data->root;

    const xcb_atom_t messageType = intern(c, "_POSSHELL_COPYDATA");
    const xcb_atom_t prop = intern(c, "_POSSHELL_COPYDATA_BYTES");
    const xcb_atom_t netWmName = intern(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
    const xcb_atom_t clientList = intern(c, "_NET_CLIENT_LIST");
    // Only the two copy-data atoms are required here.
    if (!messageType || !prop)
        return CopyDataResult::NoDisplay;

    xcb_window_t targetWindow = XCB_WINDOW_NONE;
    for (xcb_window_t w : topLevelWindows(c, root, clientList)) {
        if (matches(c, w, target, netWmName, utf8)) {
            targetWindow = w;
            break;
        }
    }
    if (targetWindow == XCB_WINDOW_NONE)
        return CopyDataResult::NoWindow;

    // Listen before writing so that the deletion cannot be missed.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // This sets this connection's own event mask on the window, independent of the receiver's.
    xcb_change_window_attributes(c, targetWindow, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, targetWindow, prop, messageType, 8,
                        static_cast<uint32_t>(bytes.size()), bytes.constData());
    xcb_client_message_event_t msg{};
    msg.response_type = XCB_CLIENT_MESSAGE;
    msg.format = 32;
    msg.window = targetWindow;
    msg.type = messageType;
    msg.data.data32[0] = XCB_WINDOW_NONE;
    msg.data.data32[1] = tag;
    msg.data.data32[2] = static_cast<uint32_t>(bytes.size());
    msg.data.data32[3] = prop;
    msg.data.data32[4] = 0;
    // With an empty event mask the event goes to the client that created the window.
    xcb_send_event(c, 0, targetWindow, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&msg));
    // Nothing reaches the server before this flush, so it must come before waiting.
    xcb_flush(c);

    if (awaitDeletion(c, targetWindow, prop, deadline))
        return CopyDataResult::Handled;
    // A late receiver finds nothing rather than a stale text.
    xcb_delete_property(c, targetWindow, prop);
    // A round trip, so the deletion has been carried out before the connection closes on return.
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return CopyDataResult::TimedOut;
}

} // namespace posshell::platform
