#pragma once
// The tray icon that paints a short text over its base icon, with the menu "显示" / "退出".

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>

namespace posshell::app {

class TTextTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTextTrayIcon(QObject* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setHint(const QString& hint);
    const QString& hint() const { return hint_; }
    void setShowHint(bool on);
    bool showHint() const { return showHint_; }
    void setVisible(bool on);
    bool isVisible() const { return tray_->isVisible(); }
    // The icon's place on the screen, empty while it is not in a tray.
    QRect geometry() const { return tray_->geometry(); }

    QMenu* menu() const { return menu_.get(); }
    QAction* showAction() const { return N2; }
    QAction* exitAction() const { return N1; }

    std::function<void()> onShow;        // N2Click
    std::function<void()> onExit;        // N1Click
    std::function<void()> onDoubleClick; // TextTrayIcon1DblClick

private:
    void repaint();

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QAction* N1 = nullptr;
    QIcon base_;
    QString text_;
    QString hint_;
    bool showHint_ = true;
    QTimer leftClickMenu_;
    QPoint leftClickAt_;
};

} // namespace posshell::app
