#pragma once
// The page's vocabulary for the input panel: the members of "显示面板" that hold the text
// box's templates. The members of "设置热键" are the key names of the hot-key table
// (hotkeys.cpp); the command names themselves live in bridge/protocol.h.

namespace posshell::input::member {
inline const char* const EnterTemplate = "文本框回车";
inline const char* const ChangeTemplate = "文本改变";
} // namespace posshell::input::member
