#pragma once
// Text operations behind every answer to the page: "[val]" replacement, escaping for a
// double-quoted script literal, and the field reader of console command messages.

#include <QString>
#include <QStringList>

namespace posshell::bridge {

// Replaces every occurrence of pattern, scanning left to right; inserted text is not scanned
// again, so a replacement that contains the pattern cannot loop. An empty pattern matches
// nowhere. Case-sensitive. Every character survives (no code-page loss).
QString replaceAll(const QString& text, const QString& pattern, const QString& replacement);

// The page's way of writing line breaks inside a field or member: "#13" becomes CR, then "#10"
// becomes LF.
QString decodeLineBreaks(const QString& text);

// Backslash, double quote, CR and LF escaped, in that order; nothing else is touched.
QString escapeForScript(const QString& text);

// The value of the first "key=" anywhere in message, up to the next CR LF; empty when the key
// is absent or no CR LF follows it. See bridge/protocol.h for the grammar.
QString getCommandField(const QString& message, const QString& key);

// The shell's command line as the page sees it: words separated by blanks, double quotes group
// words and are removed (the Windows rules).
QStringList splitCommandLine(const QString& line);

} // namespace posshell::bridge
