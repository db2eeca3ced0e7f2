#pragma once
// The page's hot keys: the 51 key names, their keys, and the templates the page binds to them.
// Qt Core only.

#include "bridge/dialog_channel.h"

#include <QKeyCombination>
#include <QString>

#include <map>
#include <vector>

namespace posshell::input {

// One key name. shortcut is the action list's number (virtual-key code + 16384 for Ctrl), or 0
// for the five keys that only the text box takes.
struct HotkeyKey {
    QString name;   // "K_F1"
    QString action; // "Action1"; empty for the text-box keys
    int shortcut;
    int virtualKey; // the key's own code, without Ctrl
};

// The 51 keys, in the order "设置热键" reads them.
const std::vector<HotkeyKey>& hotkeyKeys();

// The Qt key of an action list shortcut number; an unknown code gives Qt::Key_unknown.
QKeyCombination keyForShortcut(int shortcut);

// A template counts as set when it is not empty once blanks and control characters are taken
// off both ends.
bool templateIsSet(const QString& tmpl);

// The templates, empty at start.
class HotkeyTemplates {
public:
    // "设置热键": every member in the fixed order; a non-empty one replaces that key's
    // template. A member of another JSON type throws bridge::MemberTypeError there, keeping the
    // keys read before it.
    void set(const bridge::JsonCommand& command);
    // "清空热键".
    void clear() { templates_.clear(); }

    QString templateOf(const QString& name) const;
    bool isSet(const QString& name) const { return templateIsSet(templateOf(name)); }

private:
    std::map<QString, QString> templates_;
};

} // namespace posshell::input
