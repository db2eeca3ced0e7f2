#pragma once
// "Copy data" between programs on one X display, the stand-in for WM_COPYDATA.
//
// The sender writes the bytes as the property _POSSHELL_COPYDATA_BYTES (type
// _POSSHELL_COPYDATA, format 8) on the receiver's top-level window, then sends that window a
// ClientMessage of type _POSSHELL_COPYDATA, format 32: l[0] the sending window (0: none),
// l[1] the tag, l[2] the byte count, l[3] the property's atom, l[4] 0. The receiver reads the
// property and deletes it when it has handled the data; the deletion is the acknowledgement the
// sender waits for. A sender that stops waiting deletes the property itself.

#include <QByteArray>
#include <QString>

namespace posshell::platform {

struct CopyDataTarget {
    QString windowClass; // the class part of WM_CLASS
    QString title;       // _NET_WM_NAME (or WM_NAME), compared exactly
};

enum class CopyDataResult {
    Handled,   // the receiver deleted the property
    TimedOut,  // the window exists but did not answer in time (or went away meanwhile)
    NoWindow,  // no top-level window matches
    NoDisplay, // no X display could be reached
    TooLarge   // more than MaxCopyDataBytes: nothing sent
};

// Largest byte count sent in one message.
inline constexpr int MaxCopyDataBytes = 256 * 1024;

// Looks the window up among the display's top-level windows (_NET_CLIENT_LIST and the root's
// children), sends bytes with tag and waits up to timeoutMs for the acknowledgement. Opens its
// own connection to $DISPLAY for the call; any thread.
CopyDataResult sendCopyData(const CopyDataTarget& target, quint32 tag, const QByteArray& bytes,
                            int timeoutMs);

} // namespace posshell::platform
