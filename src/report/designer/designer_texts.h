#pragma once
// The translation context of the designer's texts.

#include <QCoreApplication>

namespace posshell::report::designer {

// Gives the designer's texts one translation context (translations/, lupdate and lrelease).
struct Designer {
    Q_DECLARE_TR_FUNCTIONS(Designer)
};

} // namespace posshell::report::designer
