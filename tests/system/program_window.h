#pragma once
// A real main window standing in for TForm1 as the process commands see it: a browser area
// placed away from the window's corner, boxes and quitting recorded.

#include "system/program_window.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QStringList>
#include <QVBoxLayout>

namespace posshell::test {

class ProgramTestWindow : public QMainWindow, public system::ProgramWindow {
public:
    ProgramTestWindow()
    {
        auto* central = new QWidget(this);
        auto* column = new QVBoxLayout(central);
        column->setContentsMargins(12, 20, 0, 0);
        browser = new QWidget(central);
        column->addWidget(browser);
        setCentralWidget(central);
        resize(480, 360);
        // Tests of other modules on the same display rely on their window keeping the focus.
        setAttribute(Qt::WA_ShowWithoutActivating);
    }

    std::uint32_t nativeWindow() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return 0;
        return static_cast<std::uint32_t>(winId());
    }
    QRect browserArea() const override
    {
        return QRect(browser->mapTo(this, QPoint(0, 0)), browser->size());
    }
    void showMessage(const QString& text, const QString& caption) override
    {
        messages << caption + QLatin1Char('|') + text;
    }
    void showError(const QString& text, const QString& caption) override
    {
        errors << caption + QLatin1Char('|') + text;
    }
    void quitApplication() override { ++quits; }

    QWidget* browser = nullptr;
    QStringList messages;
    QStringList errors;
    int quits = 0;
};

} // namespace posshell::test
