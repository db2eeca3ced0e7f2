#pragma once
// The hot keys and the input panel as one module: "设置热键", "清空热键", "显示面板",
// "隐藏面板", the panel's text and prompt on every command, and the keys of the main window.

#include "bridge/module.h"
#include "input/hotkeys.h"
#include "input/panel_widgets.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

class QAction;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMainWindow;
class QWidget;

namespace posshell::input {

// Binds the commands, creates the 46 hot-key actions on the window and takes its keys.
class Module final : public QObject, public bridge::Module {
public:
    explicit Module(PanelWidgets widgets);
    ~Module() override;

    void bind(bridge::Channels& channels, bridge::Page& page,
              const bridge::Environment& env) override;
    void shutdown() override;

    // UpdateHotkeyActions: every template action enabled exactly when its template is set.
    void updateHotkeyActions();
    // The action of a key name ("K_F1" -> Action1), or null for the text-box keys.
    QAction* action(const QString& keyName) const;

    const QString& enterTemplate() const { return enterTemplate_; }
    const QString& changeTemplate() const { return changeTemplate_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createActions();
    void runKey(const QString& keyName);
    void runWithText(const QString& tmpl);
    bool takesShortcut(QObject* receiver, const QKeyEvent& key) const;
    bool edit1KeyDown(const QKeyEvent& key);
    void setText(const QString& text);
    void showPanel(const bridge::JsonCommand& command);

    PanelWidgets w_;
    bridge::Page* page_ = nullptr;
    HotkeyTemplates hotkeys_;
    std::map<QString, QPointer<QAction>> actions_;
    QString enterTemplate_;
    QString changeTemplate_;
    bool filtering_ = false;
};

} // namespace posshell::input
