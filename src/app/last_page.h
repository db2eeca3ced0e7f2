#pragma once
// The main frame's last trusted address, kept in the user folder while the shell runs, so that a
// shell that died (killed, crashed, power cut) comes back on the page the cashier was on. A
// normal end removes it: the next start opens the configured page.

#include <QString>

namespace posshell::app {

class LastPage {
public:
    // folder: the user folder; the address lives in folder + "/" + FileName.
    explicit LastPage(const QString& folder);

    // The address the previous run recorded and did not clear, i.e. the page it was on when it
    // ended abnormally; empty when it ended normally or recorded nothing.
    QString leftByAbnormalExit() const;
    // Replaces the recorded address (whole-or-nothing: a kill mid-write keeps the old one).
    // Returns false when the file cannot be written (logged).
    bool record(const QString& address);
    // The run ends normally: nothing is reopened next time.
    void clear();

    QString filePath() const { return path_; }
    static constexpr const char* FileName = "last_page";

private:
    QString path_;
    QString recorded_;
};

} // namespace posshell::app
