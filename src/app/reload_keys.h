#pragma once
// F5 and Ctrl+R reload the page, for a page developer (pos.ini 调试模式 on). A hot key the page
// binds to the same key wins: the reload key steps aside while such an action is enabled on
// the window.

#include <QObject>

#include <functional>

class QShortcut;
class QWidget;

namespace posshell::app {

class ReloadKeys : public QObject {
public:
    // window: the main window (parent of this object); reload runs on the main thread.
    ReloadKeys(QWidget* window, std::function<void()> reload);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QWidget* window_;
    std::function<void()> reload_;
    QShortcut* f5_ = nullptr;
    QShortcut* ctrlR_ = nullptr;
};

} // namespace posshell::app
