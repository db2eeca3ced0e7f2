#pragma once
// The interface's language: the shell's own texts (the designer, the shell's dialogs, the
// cover's explanations) and Qt's (dialog buttons, file dialogs) in Chinese when the locale is
// Chinese, in English otherwise. Texts that are the Windows tills' own stay as they are in every
// language. Main thread only.

#include <QLocale>

namespace posshell::platform {

// Installs the translators for the locale into the running application (replacing any this
// function installed before); false when the locale needs none. The shell's Chinese texts are
// built into the program; Qt's come from Debian's qt6-translations-l10n when it is installed.
bool installTranslations(const QLocale& locale = QLocale::system());

} // namespace posshell::platform
