#pragma once
// The cashier's window of recent receipts, opened by the journal's hot key: the newest entries
// that kept a document, a preview of the selected one and a button that prints it again. Usable
// with the keyboard alone: arrows choose, Enter (or Alt+R) reprints, Esc closes. Main thread.

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace posshell::print {

class JournalCommands;

class ReprintWindow : public QDialog {
public:
    static constexpr int Count = 50;

    ReprintWindow(JournalCommands& journal, QWidget* parent = nullptr);

    // Reads the newest entries again and selects the newest.
    void reload();
    // Prints the selected entry again on the queue it first went to; the outcome shows below.
    void reprintSelected();

    QListWidget* entries() const { return list_; }
    QLabel* preview() const { return preview_; }
    QLabel* outcome() const { return outcome_; }
    QPushButton* reprintButton() const { return reprint_; }

private:
    void showPreview();

    JournalCommands& journal_;
    QListWidget* list_;
    QLabel* preview_;
    QLabel* outcome_;
    QPushButton* reprint_;
};

} // namespace posshell::print
