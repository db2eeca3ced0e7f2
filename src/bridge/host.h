#pragma once
// What a module may ask of the window that hosts the page, besides the page itself: the shell's
// own boxes, the title they carry, and where the browser sits. Every view of the main window a
// module is given extends this one interface, so a box is asked for the same way everywhere.

#include <QRect>
#include <QString>

namespace posshell::bridge {

// Implemented by the application over its main window; tests record what is asked.
// Main thread only.
class Host {
public:
    // The caption of the shell's own information box.
    static inline const QString MessageCaption = QStringLiteral("系统提示");

    virtual ~Host() = default;

    // A modal box with an OK button and the information icon; returns when it is closed.
    virtual void showMessage(const QString& text, const QString& caption) = 0;
    // The same box with the error icon.
    virtual void showError(const QString& text, const QString& caption)
    {
        showMessage(text, caption);
    }
    // The title the application's own boxes carry.
    virtual QString applicationTitle() const { return QStringLiteral("posshell"); }
    // The browser's client area in the main window's coordinates; empty without a window.
    virtual QRect browserArea() const { return {}; }
};

} // namespace posshell::bridge
