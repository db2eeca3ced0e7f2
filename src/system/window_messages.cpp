/*
 * Turns a page-chosen name into an X11 atom, broadcasts numbers as ClientMessages and catches the
 * registered one arriving at the main window. bind() stores the number and callback template that
 * the native event filter reads; the filter is installed there, once, and only when a main window
 * exists. A matching event is swallowed and its delivery is queued behind the running command, so
 * the page hears of it from the event loop.
 */
#include "system/window_messages.h"
#include "system/names.h"

#include "bridge/mainthread.h"
#include "bridge/protocol.h"
#include "platform/x11_windows.h"
#include "system/program_window.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

namespace posshell::system {

WindowMessages::WindowMessages(bridge::Page& page, ProgramWindow* window)
    : page_(page), window_(window)
{}

WindowMessages::~WindowMessages()
{
    // The application object may already be gone at destruction; the filter is only removed when
    // bind() installed it.
    if (installed_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void WindowMessages::bind(bridge::ConsoleChannel& console)
{
    console.bind(bridge::cmd::RegisterWindowMessage, [this](const bridge::ConsoleMessage& msg) {
        // The template is replaced before the name is checked, so a refused or empty name still
        // changes it while message_ drops to 0.
        template_ = msg.field(field::WndProc);
        const QString name = msg.field(field::MessageId);
        platform::x11::Display* x = window_ ? platform::x11::Display::instance() : nullptr;
        if (isReservedName(name)) {
            qWarning().noquote() << "RegisterWindowMessage: the name" << name
                                 << "belongs to X11 or the window manager and is refused";
            x = nullptr;
        }
        // Without a main window, or for a reserved name such as "_NET_WM_STATE", the number is 0,
        // which the filter treats as nothing registered.
        message_ = x ? x->internAtom(name) : 0;
        if (!msg.returnTemplate().isEmpty())
            msg.answer(QString::number(message_));
    });
    console.bind(bridge::cmd::GetWindowMessageId, [this](const bridge::ConsoleMessage& msg) {
        if (!msg.returnTemplate().isEmpty())
            msg.answer(QString::number(message_));
    });
    console.bind(bridge::cmd::SendWindowMessage, [this](const bridge::ConsoleMessage& msg) {
        const QString text = msg.field(field::MessageId);
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        // "12abc" or an empty field fails the command here, before any broadcast.
        if (!ok)
            throw bridge::CommandError(QStringLiteral("'") + text +
                                       QStringLiteral("' is not a valid integer value"));
        platform::x11::Display* x = window_ ? platform::x11::Display::instance() : nullptr;
        if (x)
            x->broadcast(static_cast<std::uint32_t>(number), window_->nativeWindow());
    });
    // installed_ keeps a second bind() from adding the filter twice.
    if (window_ && QCoreApplication::instance() && !installed_) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        installed_ = true;
    }
}

bool WindowMessages::isReservedName(const QString& name)
{
    static const char* const prefixes[] = {"WM_",  "_NET_", "_XEMBED", "_MOTIF_",
                                           "_QT_", "_GTK_", "_KDE_",   "Xdnd"};
    for (const char* p : prefixes) {
        // Case-sensitive: "wm_foo" is not refused.
        if (name.startsWith(QLatin1String(p)))
            return true;
    }
    // Exact matches only, so "MANAGER2" passes.
    return name == QLatin1String("MANAGER") || name == QLatin1String("UTF8_STRING");
}

bool WindowMessages::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (message_ == 0)
        return false;
    const auto cm = platform::x11::clientMessageOf(eventType, message);
    // A broadcast also reaches the toolkit's hidden helper windows: only the main window's copy
    // counts.
    if (!cm || cm->type != message_ || cm->window != window_->nativeWindow())
        return false;
    // With no template the event is still swallowed, just not reported.
    if (!template_.isEmpty()) {
        const std::uint32_t number = cm->type;
        // Not inside the filter: the page is called back from the command queue, after the
        // command running now.
        bridge::toCommandQueue(&context_, page_.commands(),
                               [this, number, tmpl = template_] { arrived(number, tmpl); });
    }
    return true;
}

void WindowMessages::arrived(std::uint32_t number, const QString& tmpl)
{
    page_.sendResultToPage(tmpl, bridge::Page::Placeholder, QString::number(number), Variable);
}

} // namespace posshell::system
