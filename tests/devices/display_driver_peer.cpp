// Plays the price display's driver program: a top-level window of class "TForm1" titled
// "客显驱动" that takes copy-data messages. Prints "ready" when its window exists, then one line
// per message: "tag count hex-of-the-property-bytes". With --no-answer it never deletes the
// property (a driver that hangs); with --title TEXT it uses another title.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Returns 0 when the server gives no reply; with only_if_exists set to 0 the atom is created if it
// does not exist yet.
xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    bool answer = true;
    std::string title = "客显驱动";
    // A trailing "--title" with no text after it is ignored and the default title stays.
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--no-answer"))
            answer = false;
        else if (!strcmp(argv[i], "--title") && i + 1 < argc)
            title = argv[++i];
    }
    // A null display name means the DISPLAY environment variable picks the server; without one the
    // program exits with 2 before printing anything.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "no display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 200, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    // WM_CLASS holds instance then class, each NUL-terminated; sizeof counts the final NUL, so
    // both strings end properly.
    const char cls[] = "pdhost\0TForm1";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof cls, cls);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern(c, "_NET_WM_NAME"),
                        intern(c, "UTF8_STRING"), 8, static_cast<uint32_t>(title.size()),
                        title.data());
    const xcb_atom_t type = intern(c, "_POSSHELL_COPYDATA");
    xcb_map_window(c, w);
    xcb_flush(c);
    // Printed only after the map and flush, so a reader of "ready" can already find the window.
    printf("ready\n");
    fflush(stdout);

    while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
        // The mask drops the high bit that the server sets on events delivered through SendEvent.
        if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
            if (m->type == type && m->format == 32) {
                // The sender names the property holding the bytes in the fourth word; the second
                // and third words are printed as tag and count.
                const xcb_atom_t prop = m->data.data32[3];
                xcb_get_property_reply_t* r =
                    xcb_get_property_reply(c,
                                           xcb_get_property(c, answer ? 1 : 0, w, prop,
                                                            XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                                           nullptr);
                std::string hex;
                if (r) {
                    const auto* p = static_cast<const unsigned char*>(xcb_get_property_value(r));
                    for (int i = 0; i < xcb_get_property_value_length(r); ++i) {
                        char b[3];
                        snprintf(b, sizeof b, "%02x", p[i]);
                        hex += b;
                    }
                    free(r);
                }
                // Flushed before printing, so the deletion has reached the server by the time the
                // line appears.
                xcb_flush(c);
                printf("%u %u %s\n", m->data.data32[1], m->data.data32[2], hex.c_str());
                fflush(stdout);
            }
        }
        free(ev);
    }
    return 0;
}
