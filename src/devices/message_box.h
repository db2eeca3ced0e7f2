#pragma once
// What the device commands need of the main window: its modal message box.

#include <QString>

namespace posshell::devices {

// Implemented by the application over TForm1; tests record the boxes.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    // Modal, OK button, information icon; returns when closed.
    virtual void showMessage(const QString& text, const QString& caption) = 0;
};

} // namespace posshell::devices
