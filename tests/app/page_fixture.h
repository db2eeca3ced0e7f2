#pragma once
// A real main window with its browser on a local test page, and ways to read the page back.

#include "app/form1.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace posshell::test {

class PageFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file into the test's folder and returns its file:// URL.
    QString writePage(const QString& name, const QString& html);
    // Creates the window (not yet loading) with the given page address.
    void createForm(const QString& pageAddress, bool debug = false);
    // Creates the window and loads the page, waiting for load and script frame.
    void openPage(const QString& html);

    // Evaluates an expression in the top frame (main world) and waits for its value.
    QVariant eval(const QString& expression);
    // Waits until pred() holds; false after timeoutMs.
    bool waitFor(const std::function<bool()>& pred, int timeoutMs = 15000);
    // Waits until the expression evaluates to the expected value.
    bool waitForValue(const QString& expression, const QVariant& expected, int timeoutMs = 15000);
    // A part of the window (a widget, a timer) by its object name; the window keeps them to
    // itself.
    template <class T> T* part(const char* name) const
    {
        T* found = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << "no part named " << name;
        return found;
    }

    QTemporaryDir dir;
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<app::TForm1> form;
};

} // namespace posshell::test
