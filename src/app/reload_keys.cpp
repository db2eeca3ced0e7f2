/*
 * Gives the window two reload shortcuts, F5 and Ctrl+R, and watches the window's action list so
 * that each shortcut is switched off while an enabled window action uses the same key.
 */
#include "app/reload_keys.h"

#include <QAction>
#include <QEvent>
#include <QShortcut>
#include <QWidget>

namespace posshell::app {

ReloadKeys::ReloadKeys(QWidget* window, std::function<void()> reload)
    : QObject(window), window_(window), reload_(std::move(reload))
{
    f5_ = new QShortcut(QKeySequence(Qt::Key_F5), window);
    ctrlR_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), window);
    for (QShortcut* s : {f5_, ctrlR_}) {
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this] { reload_(); });
    }
    window->installEventFilter(this);
    // Running update() here covers actions the window already held before the filter was
    // installed.
    update();
}

bool ReloadKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ &&
        (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionChanged ||
         event->type() == QEvent::ActionRemoved))
        update();
    return QObject::eventFilter(watched, event);
}

void ReloadKeys::update()
{
    // Two enabled shortcuts on one key would both be ambiguous and neither would run.
    for (QShortcut* s : {f5_, ctrlR_}) {
        bool taken = false;
        for (QAction* a : window_->actions()) {
            // The whole key sequence is compared, so an action on Ctrl+Shift+R leaves Ctrl+R
            // enabled.
            if (a->isEnabled() && a->shortcut() == s->key())
                taken = true;
        }
        s->setEnabled(!taken);
    }
}

} // namespace posshell::app
