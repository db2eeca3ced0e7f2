/*
 * Holds the fixed table of hotkey keys, maps a shortcut number back to a Qt key combination, and
 * keeps the templates a set command supplies for each key name.
 */
#include "input/hotkeys.h"

namespace posshell::input {
namespace {

// A flag bit added to a key code to mark Ctrl; keyForShortcut strips it off again.
constexpr int Ctrl = 16384;

std::vector<HotkeyKey> buildKeys()
{
    std::vector<HotkeyKey> keys = {
        {QStringLiteral("K_ESC"), QStringLiteral("ESC"), 27, 27},
        {QStringLiteral("K_HOME"), QStringLiteral("HOME"), 36, 36},
        {QStringLiteral("K_CTRL_HOME"), QStringLiteral("CTRLHOME"), Ctrl + 36, 36},
        {QStringLiteral("K_37"), QString(), 0, 37},
        {QStringLiteral("K_38"), QString(), 0, 38},
        {QStringLiteral("K_39"), QString(), 0, 39},
        {QStringLiteral("K_40"), QString(), 0, 40},
        {QStringLiteral("K_187"), QStringLiteral("k187"), 187, 187},
        {QStringLiteral("K_107"), QString(), 0, 107},
    };
    // F1..F12 take codes 112..123 and Action1..Action12.
    for (int i = 1; i <= 12; ++i)
        keys.push_back(
            {QStringLiteral("K_F%1").arg(i), QStringLiteral("Action%1").arg(i), 111 + i, 111 + i});
    keys.push_back({QStringLiteral("K_INS"), QStringLiteral("Action13"), 45, 45});
    keys.push_back({QStringLiteral("K_DEL"), QStringLiteral("Action14"), 46, 46});
    keys.push_back({QStringLiteral("K_CTRL_INS"), QStringLiteral("Action16"), Ctrl + 45, 45});
    keys.push_back({QStringLiteral("K_CTRL_DEL"), QStringLiteral("Action15"), Ctrl + 46, 46});
    // Ctrl+A..Ctrl+Z take Action17..Action42 and codes Ctrl+65..Ctrl+90.
    for (int i = 0; i < 26; ++i) {
        const QChar letter(u'A' + i);
        keys.push_back({QStringLiteral("K_CTRL_") + letter, QStringLiteral("Action%1").arg(17 + i),
                        Ctrl + 65 + i, 65 + i});
    }
    return keys;
}

} // namespace

const std::vector<HotkeyKey>& hotkeyKeys()
{
    static const std::vector<HotkeyKey> keys = buildKeys();
    return keys;
}

QKeyCombination keyForShortcut(int shortcut)
{
    const Qt::KeyboardModifiers mods = (shortcut & Ctrl) ? Qt::ControlModifier : Qt::NoModifier;
    // Ctrl + 65 gives ControlModifier and vk 65, hence Ctrl+A; a code outside the listed ones
    // yields Qt::Key_unknown.
    const int vk = shortcut & ~Ctrl;
    Qt::Key key = Qt::Key_unknown;
    if (vk >= 112 && vk <= 123)
        key = Qt::Key(Qt::Key_F1 + (vk - 112));
    else if (vk >= 65 && vk <= 90)
        key = Qt::Key(Qt::Key_A + (vk - 65));
    else if (vk == 27)
        key = Qt::Key_Escape;
    else if (vk == 36)
        key = Qt::Key_Home;
    else if (vk == 45)
        key = Qt::Key_Insert;
    else if (vk == 46)
        key = Qt::Key_Delete;
    else if (vk == 187) // the main keyboard's "=" and "+" key, unshifted
        key = Qt::Key_Equal;
    return QKeyCombination(mods, key);
}

bool templateIsSet(const QString& tmpl)
{
    for (QChar c : tmpl) {
        // Only a character above space counts, so empty or all-blank text (spaces, tabs, line
        // breaks) is not set.
        if (c.unicode() > u' ')
            return true;
    }
    return false;
}

void HotkeyTemplates::set(const bridge::JsonCommand& command)
{
    for (const HotkeyKey& k : hotkeyKeys()) {
        const QString value = command.str(k.name);
        // An empty value leaves the key's earlier template in place, so a command can update some
        // keys without clearing the others.
        if (!value.isEmpty())
            templates_[k.name] = value;
    }
}

QString HotkeyTemplates::templateOf(const QString& name) const
{
    auto it = templates_.find(name);
    // An unknown name gives an empty string.
    return it == templates_.end() ? QString() : it->second;
}

} // namespace posshell::input
