/*
 * Test double for the main window: a QMainWindow that also implements MainWindowControl, so the
 * commands under test move, resize, show and hide a real window, while tray, cover, DevTools,
 * message boxes, quitting and process ending only update public fields the tests read. The
 * handlers the commands bind through setCloseHandler and setResizeHandler are stored and then
 * called from closeEvent and resizeEvent. This means a plain close() or resize() in a test reaches
 * the bound handler the same way a user's close or resize would.
 */
#pragma once
// A real QMainWindow standing in for TForm1: its close and resize events call the bound
// handlers as TForm1's do; what only the application owns (tray, cover, DevTools, boxes,
// quitting, ending processes) is recorded.

#include "commands/window_control.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QResizeEvent>
#include <QStringList>

namespace posshell::test {

class TestWindow : public QMainWindow, public commands::MainWindowControl {
public:
    QMainWindow& window() override { return *this; }
    void setTrayText(const QString& t) override { trayText = t; }
    void setTrayHint(const QString& h) override { trayHint = h; }
    void setTrayShowHint(bool on) override { trayShowHint = on; }
    void setTrayVisible(bool on) override { trayVisible = on; }
    bool trayShown() override { return trayVisible; }
    // hide runs only while onThisWorkspace is true, so a test can set it false to stand for a
    // minimise the window manager made on another workspace.
    void whenMinimized(std::function<void()> hide) override
    {
        if (onThisWorkspace)
            hide();
    }
    void hideCover() override { coverVisible = false; }
    void openDevTools() override { ++devToolsOpened; }
    void showMessage(const QString& text, const QString&) override { messages << text; }
    std::optional<QString> askText(const QString& caption, const QString& prompt) override
    {
        asked << caption + QLatin1Char('|') + prompt;
        // answer is handed back as it is; leaving it empty stands for no text given, and asked
        // still records the caption and prompt.
        return answer;
    }
    void setCloseHandler(std::function<void(QCloseEvent*)> h) override { onClose = std::move(h); }
    void setResizeHandler(std::function<void()> h) override { onResize = std::move(h); }
    void quitApplication() override { ++quits; }
    void terminateOwnProcesses() override { ++terminations; }

    QString trayText, trayHint;
    // trayShowHint starts true and trayVisible starts false: the state the tests expect when no
    // command has touched the tray.
    bool trayShowHint = true;
    bool trayVisible = false;
    bool onThisWorkspace = true;
    // Starts true so a test can tell hideCover ran by seeing it go false.
    bool coverVisible = true;
    int devToolsOpened = 0;
    QStringList messages;
    QStringList asked;
    std::optional<QString> answer;
    int quits = 0;
    int terminations = 0;
    std::function<void(QCloseEvent*)> onClose;
    std::function<void()> onResize;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        // With no handler bound the close is accepted, so a window no command has configured
        // closes as a plain QMainWindow would.
        if (onClose)
            onClose(e);
        else
            e->accept();
    }
    void resizeEvent(QResizeEvent* e) override
    {
        // The base class handles the event first, so the handler sees the new size.
        QMainWindow::resizeEvent(e);
        if (onResize)
            onResize();
    }
};

} // namespace posshell::test
