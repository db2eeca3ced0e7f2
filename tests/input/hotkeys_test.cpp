// The key table, the shortcut numbers and the templates of "设置热键" / "清空热键".

#include "input/hotkeys.h"

#include "support/recording_page.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace posshell::input {
namespace {

TEST(HotkeyKeys, NamesActionsAndShortcutsRunInStep)
{
    const auto& keys = hotkeyKeys();
    // 51 keys, of which 46 have an action; the other 5 have none.
    ASSERT_EQ(keys.size(), 51u);
    int actions = 0;
    for (const HotkeyKey& k : keys)
        actions += k.action.isEmpty() ? 0 : 1;
    EXPECT_EQ(actions, 46);

    struct Case {
        const char* name;
        const char* action;
        int shortcut;
        QKeyCombination key;
    };
    // Each K_CTRL_ shortcut is the plain key's number plus 16384. For example K_CTRL_DEL is 16430
    // = 16384 + 46, K_DEL's number. K_107 has no action and shortcut 0.
    const Case cases[] = {
        {"K_F1", "Action1", 112, QKeyCombination(Qt::Key_F1)},
        {"K_F12", "Action12", 123, QKeyCombination(Qt::Key_F12)},
        {"K_INS", "Action13", 45, QKeyCombination(Qt::Key_Insert)},
        {"K_DEL", "Action14", 46, QKeyCombination(Qt::Key_Delete)},
        {"K_CTRL_DEL", "Action15", 16430, QKeyCombination(Qt::ControlModifier, Qt::Key_Delete)},
        {"K_CTRL_INS", "Action16", 16429, QKeyCombination(Qt::ControlModifier, Qt::Key_Insert)},
        {"K_CTRL_A", "Action17", 16449, QKeyCombination(Qt::ControlModifier, Qt::Key_A)},
        {"K_CTRL_Z", "Action42", 16474, QKeyCombination(Qt::ControlModifier, Qt::Key_Z)},
        {"K_ESC", "ESC", 27, QKeyCombination(Qt::Key_Escape)},
        {"K_HOME", "HOME", 36, QKeyCombination(Qt::Key_Home)},
        {"K_CTRL_HOME", "CTRLHOME", 16420, QKeyCombination(Qt::ControlModifier, Qt::Key_Home)},
        {"K_187", "k187", 187, QKeyCombination(Qt::Key_Equal)},
        {"K_107", "", 0, QKeyCombination(Qt::Key_unknown)},
    };
    for (const Case& c : cases) {
        auto it = std::find_if(keys.begin(), keys.end(),
                               [&](const HotkeyKey& k) { return k.name == QLatin1String(c.name); });
        ASSERT_NE(it, keys.end()) << c.name;
        EXPECT_EQ(it->action, QLatin1String(c.action)) << c.name;
        EXPECT_EQ(it->shortcut, c.shortcut) << c.name;
        // Shortcut 0 maps to no key, so it is not looked up.
        if (c.shortcut) {
            EXPECT_EQ(keyForShortcut(c.shortcut), c.key) << c.name;
        }
    }
    // The order "设置热键" reads them in.
    EXPECT_EQ(keys[0].name, QLatin1String("K_ESC"));
    EXPECT_EQ(keys[8].name, QLatin1String("K_107"));
    EXPECT_EQ(keys[9].name, QLatin1String("K_F1"));
    EXPECT_EQ(keys[23].name, QLatin1String("K_CTRL_INS"));
    EXPECT_EQ(keys[24].name, QLatin1String("K_CTRL_DEL"));
    EXPECT_EQ(keys[50].name, QLatin1String("K_CTRL_Z"));
}

TEST(HotkeyTemplates, SetOnlyAddsAndABadMemberStopsInOrder)
{
    test::RecordingPage page;
    HotkeyTemplates t;
    // Each call parses the JSON, keeping its member order, and runs it as a command against the
    // recording page.
    auto set = [&](const char* json) {
        auto j = nlohmann::ordered_json::parse(json);
        t.set(bridge::JsonCommand(j, page));
    };
    set(R"J({"cmd":"设置热键","K_F2":"f2([val])","K_F3":" \t\r\n","K_HOME":"home()"})J");
    EXPECT_TRUE(t.isSet(QStringLiteral("K_F2")));
    // A template of only blanks and control characters does not bind the key.
    EXPECT_FALSE(t.isSet(QStringLiteral("K_F3"))) << "blanks and control characters only";
    EXPECT_TRUE(t.isSet(QStringLiteral("K_HOME")));

    // An empty member cannot remove a binding.
    set(R"J({"cmd":"设置热键","K_F2":""})J");
    EXPECT_EQ(t.templateOf(QStringLiteral("K_F2")), QStringLiteral("f2([val])"));

    // K_ESC comes before K_F1 in the fixed order, K_CTRL_A after it, whatever the JSON order.
    EXPECT_THROW(set(R"J({"K_CTRL_A":"a()","K_F1":1,"K_ESC":"esc()"})J"), bridge::MemberTypeError);
    EXPECT_TRUE(t.isSet(QStringLiteral("K_ESC")));
    EXPECT_FALSE(t.isSet(QStringLiteral("K_CTRL_A")));

    // clear() removes every binding, including those from both earlier sets.
    t.clear();
    EXPECT_FALSE(t.isSet(QStringLiteral("K_F2")));
    EXPECT_FALSE(t.isSet(QStringLiteral("K_ESC")));
}

} // namespace
} // namespace posshell::input
