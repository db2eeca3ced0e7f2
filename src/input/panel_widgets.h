#pragma once
// The main window's input panel as the input module drives it.

class QLabel;
class QLineEdit;
class QMainWindow;
class QWidget;

namespace posshell::input {

// The main window's widgets this module drives; the window owns them.
struct PanelWidgets {
    QMainWindow* window = nullptr;
    QWidget* panel = nullptr;     // the input panel, hidden at start
    QLineEdit* textBox = nullptr; // the scanner's and the cashier's text box
    QLabel* prompt = nullptr;     // the page's prompt beside it
};

} // namespace posshell::input
