#pragma once
// The page's vocabulary for processes, embedding, window messages, the registry and text files:
// the console commands' field names. The command names themselves live in bridge/protocol.h.

#include <QString>

namespace posshell::system::field {
// "exec", "exec_show", "run": the command line and how its window shows.
inline const QString CommandLine = QStringLiteral("command_line");
inline const QString CommandShow = QStringLiteral("command_show");
// "AppIn_Create", "AppIn_Move", "AppIn_Close".
inline const QString AppPath = QStringLiteral("AppPath");
inline const QString X = QStringLiteral("x");
inline const QString Y = QStringLiteral("y");
// The named mutex and its message, the working folder.
inline const QString MutexId = QStringLiteral("Mutex_Id");
inline const QString Tip = QStringLiteral("Tip");
inline const QString Dir = QStringLiteral("dir");
// Window messages.
inline const QString WndProc = QStringLiteral("WndProc");
inline const QString MessageId = QStringLiteral("mes_id");
// The registry.
inline const QString Key = QStringLiteral("key");
inline const QString Name = QStringLiteral("name");
inline const QString Val = QStringLiteral("val");
inline const QString SubKey = QStringLiteral("sub_key");
// Text files.
inline const QString File = QStringLiteral("file");
inline const QString Content = QStringLiteral("content");
} // namespace posshell::system::field
