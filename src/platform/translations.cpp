/*
 * Keeps the translators it installs in a function-local static vector, which owns them while they
 * are installed. Each call first removes and frees those of the previous call.
 */
#include "platform/translations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>
#include <vector>

namespace posshell::platform {
namespace {

std::vector<std::unique_ptr<QTranslator>>& installed()
{
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

} // namespace

bool installTranslations(const QLocale& locale)
{
    for (auto& t : installed())
        QCoreApplication::removeTranslator(t.get());
    installed().clear();
    // Any non-Chinese locale leaves the application with no translators from here.
    if (locale.language() != QLocale::Chinese)
        return false;
    auto own = std::make_unique<QTranslator>();
    if (own->load(QStringLiteral(":/posshell/i18n/posshell_zh_CN.qm"))) {
        QCoreApplication::installTranslator(own.get());
        installed().push_back(std::move(own));
    } else {
        // A missing own file still lets Qt's texts load, and the result stays true.
        qWarning().noquote() << "the Chinese texts are missing from this build";
    }
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(QStringLiteral("qtbase_zh_CN"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt.get());
        installed().push_back(std::move(qt));
    }
    return true;
}

} // namespace posshell::platform
