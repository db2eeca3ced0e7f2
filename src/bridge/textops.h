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

// The one way text from outside (answers, statuses, data, names, messages of peers) enters a page
// script: the text as the content of a script string literal, in double quotes, single quotes or
// backquotes alike, and inside an inline <script> element too. Backslash, both quotes, the
// backquote and "$" (no template substitution), CR, LF, U+2028, U+2029, every other control
// character, "<" and ">" (no "</script>" or "<!--"), and lone surrogate halves (kept as written
// rather than turned into U+FFFD) are escaped; the literal then holds exactly the text given.
// Inserting text anywhere else than inside a literal is never safe: a page template that writes
// "[val]" bare gets the escaped form.
QString escapeForScript(const QString& text);

// The form in which "cmd" hands a program's output to the page (the page unescapes it): backslash,
// double quote, CR and LF preceded by a backslash, CR and LF written as r and n. A data format,
// not a way into a script: the result still goes through escapeForScript like any answer.
QString backslashEscaped(const QString& text);

// The value of the first "key=" anywhere in message, up to the next CR LF; empty when the key
// is absent or no CR LF follows it. See bridge/protocol.h for the grammar.
QString getCommandField(const QString& message, const QString& key);

// The shell's command line as the page sees it: words separated by blanks, double quotes group
// words and are removed (the Windows rules).
QStringList splitCommandLine(const QString& line);

} // namespace posshell::bridge
