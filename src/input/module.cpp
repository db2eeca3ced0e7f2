#include "input/module.h"
#include "input/names.h"

#include "bridge/protocol.h"
#include "bridge/textops.h"

#include <QAction>
#include <QFocusEvent>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>

namespace posshell::input {
namespace {

// The keys only the text box takes, tested in this order.
struct TextBoxKey {
    Qt::Key key;
    bool keypad;
    const char* name;
};
constexpr TextBoxKey textBoxKeys[] = {
    {Qt::Key_Left, false, "K_37"}, {Qt::Key_Up, false, "K_38"},   {Qt::Key_Right, false, "K_39"},
    {Qt::Key_Down, false, "K_40"}, {Qt::Key_Plus, true, "K_107"},
};

void setBackground(QLineEdit* edit, const QColor& colour)
{
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, colour);
    edit->setPalette(p);
}

bool isActivationChange(const QFocusEvent& e)
{
    return e.reason() == Qt::ActiveWindowFocusReason || e.reason() == Qt::PopupFocusReason;
}

} // namespace

Module::Module(PanelWidgets widgets) : w_(widgets) {}

Module::~Module() = default;

void Module::bind(bridge::Channels& channels, bridge::Page& page, const bridge::Environment&)
{
    page_ = &page;
    // The prompt shows the page's text as written, never as markup.
    w_.prompt->setTextFormat(Qt::PlainText);
    bridge::DialogChannel& dialogs = channels.dialogs;
    dialogs.bind(bridge::cmd::SetHotkeys, [this](const bridge::JsonCommand& c) {
        hotkeys_.set(c);
        updateHotkeyActions();
    });
    dialogs.bind(bridge::cmd::ClearHotkeys, [this](const bridge::JsonCommand&) {
        hotkeys_.clear();
        updateHotkeyActions();
    });
    dialogs.bind(bridge::cmd::ShowPanel, [this](const bridge::JsonCommand& c) { showPanel(c); });
    dialogs.bind(bridge::cmd::HidePanel, [this](const bridge::JsonCommand&) { w_.panel->hide(); });
    dialogs.bindPanelText([this](const QString& text) { setText(text); },
                          [this](const QString& text) { w_.prompt->setText(text); });

    QObject::connect(w_.textBox, &QLineEdit::textChanged, this, [this](const QString&) {
        if (!changeTemplate_.isEmpty())
            runWithText(changeTemplate_);
    });
    createActions();
    updateHotkeyActions();
    // Shortcut overrides reach the focused widget (the text box, the browser) before the window's
    // shortcuts; the application filter sees them first, for every widget of the window. It also
    // sees the text box's own events.
    qApp->installEventFilter(this);
    filtering_ = true;
}

void Module::shutdown()
{
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    for (auto& [name, a] : actions_)
        delete a.data();
    actions_.clear();
    if (w_.textBox)
        QObject::disconnect(w_.textBox, nullptr, this, nullptr);
    page_ = nullptr;
}

void Module::createActions()
{
    for (const HotkeyKey& k : hotkeyKeys()) {
        if (k.action.isEmpty())
            continue;
        auto* a = new QAction(k.action, w_.window);
        a->setObjectName(k.action);
        a->setShortcut(QKeySequence(keyForShortcut(k.shortcut)));
        a->setShortcutContext(Qt::WindowShortcut);
        const QString name = k.name;
        QObject::connect(a, &QAction::triggered, this, [this, name] { runKey(name); });
        w_.window->addAction(a);
        actions_[k.name] = a;
    }
}

void Module::updateHotkeyActions()
{
    for (auto& [name, a] : actions_) {
        if (a)
            a->setEnabled(hotkeys_.isSet(name));
    }
}

QAction* Module::action(const QString& keyName) const
{
    auto it = actions_.find(keyName);
    return it == actions_.end() ? nullptr : it->second.data();
}

void Module::runKey(const QString& keyName)
{
    const QString tmpl = hotkeys_.templateOf(keyName);
    if (!tmpl.isEmpty())
        runWithText(tmpl);
}

void Module::runWithText(const QString& tmpl)
{
    // The text as it is now; the script runs once the command running now has ended.
    if (page_)
        page_->commands().post(
            this, [page = page_, script = bridge::replaceAll(tmpl, bridge::Page::Placeholder,
                                                             bridge::escapeForScript(w_.textBox->text()))] {
                page->runPageScript(script);
            });
}

bool Module::takesShortcut(QObject* receiver, const QKeyEvent& key) const
{
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget || widget->window() != w_.window)
        return false;
    // With NumLock off the keypad's Home, End, Delete, Insert, arrows and page keys arrive with
    // the keypad modifier: on the Windows tills they are the same keys as the main block's, and
    // the window's shortcuts take them without it too.
    const QKeySequence pressed(key.keyCombination());
    const QKeySequence plain(
        QKeyCombination(key.modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier),
                        static_cast<Qt::Key>(key.key())));
    const bool keypad = key.modifiers().testFlag(Qt::KeypadModifier);
    for (const auto& [name, a] : actions_) {
        if (!a || !a->isEnabled())
            continue;
        if (a->shortcut().matches(pressed) == QKeySequence::ExactMatch ||
            (keypad && a->shortcut().matches(plain) == QKeySequence::ExactMatch))
            return true;
    }
    return false;
}

bool Module::edit1KeyDown(const QKeyEvent& key)
{
    const bool keypad = key.modifiers().testFlag(Qt::KeypadModifier);
    for (const TextBoxKey& k : textBoxKeys) {
        if (key.key() != k.key || (k.keypad && !keypad))
            continue;
        const QString name = QString::fromLatin1(k.name);
        if (!hotkeys_.isSet(name))
            return false;
        runWithText(hotkeys_.templateOf(name));
        // The keypad plus still types its character; an arrow no longer moves the caret.
        return !k.keypad;
    }
    return false;
}

bool Module::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Left unaccepted, the window's enabled hot-key action takes the key, whatever the
        // focused widget would have done with it (copy in the text box, the page's own keys).
        if (takesShortcut(watched, static_cast<QKeyEvent&>(*event)))
            return true;
        break;
    case QEvent::KeyPress:
        if (watched == w_.textBox) {
            const auto& key = static_cast<QKeyEvent&>(*event);
            if (edit1KeyDown(key))
                return true;
            // Enter in the text box runs its template and still reaches the text box.
            if ((key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
                !enterTemplate_.isEmpty())
                runWithText(enterTemplate_);
        }
        break;
    // The colours follow the focus between the window's own controls: the window losing or
    // regaining activation (a message box, another program, a menu) changes nothing.
    case QEvent::FocusIn:
        if (watched == w_.textBox && !isActivationChange(static_cast<QFocusEvent&>(*event)))
            setBackground(w_.textBox, QColor(0xFF, 0xFF, 0xFF));
        break;
    case QEvent::FocusOut:
        if (watched == w_.textBox && !isActivationChange(static_cast<QFocusEvent&>(*event)))
            setBackground(w_.textBox, QColor(0x99, 0x99, 0x99));
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void Module::setText(const QString& text)
{
    // Setting the text it already holds changes nothing, so no change reaction runs.
    if (w_.textBox->text() != text)
        w_.textBox->setText(text);
}

void Module::showPanel(const bridge::JsonCommand& command)
{
    enterTemplate_ = command.str(member::EnterTemplate);
    changeTemplate_ = command.str(member::ChangeTemplate);
    w_.panel->show();
    // A hidden main window (in the tray) cannot give the text box the focus: stop here.
    if (!w_.textBox->isVisible())
        return;
    w_.textBox->setFocus(Qt::OtherFocusReason);
    w_.textBox->selectAll();
}

} // namespace posshell::input
