#pragma once
// The main frame's last trusted address, kept in the user folder while the shell runs, so that a
// shell that died (killed, crashed, power cut) comes back on the page the cashier was on. A
// normal end removes it: the next start opens the configured page. The file holds the
// configured address too: once pos.ini names another page, the old one is never reopened.

#include <QString>

namespace posshell::app {

class LastPage {
public:
    // folder: the user folder; the file is folder + "/" + FileName. configured: the page
    // address pos.ini names now.
    LastPage(const QString& folder, const QString& configured);

    // The address the previous run recorded and did not clear, i.e. the page it was on when it
    // ended abnormally; empty when it ended normally, recorded nothing, or had another page
    // configured.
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
    QString configured_;
    QString recorded_;
};

} // namespace posshell::app
