#pragma once
// The print module bound into real channels over a recording page, with a main window that
// records what the command did to it and the boxes it showed.

#include "print/module.h"
#include "support/recording_page.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

namespace posshell::test {

inline const char* const kReceiptTemplate = R"(<report version="1">
  <page width="80" roll="true" margin-left="2" margin-top="2" margin-right="2" margin-bottom="3"/>
  <band type="ReportTitle" name="Title" height="8"><memo name="Shop" x="0" y="0" width="76" height="7">[_shop]</memo></band>
  <band type="MasterData" name="Rows" dataset="rows" height="5">
    <memo name="RowName" x="0" y="0" width="50" height="5">[rows.name]</memo>
    <memo name="RowQty" x="50" y="0" width="26" height="5" align="right">[rows.qty]</memo>
  </band>
  <band type="ReportSummary" name="Summary" height="44">
    <barcode name="Qr" x="18" y="2" width="40" height="40" type="qr">[_url]</barcode>
  </band>
</report>)";

inline const char* const kReceiptData =
    R"({"shop":"Corner Shop","url":"https://pay.example.cn/o/42","rows":[{"name":"Apple","qty":2},{"name":"Pear","qty":1}]})";

// The main window as the print command sees it: every call recorded in order.
class RecordingWindow : public print::PrintWindow {
public:
    void hideMainWindow() override { log << QStringLiteral("hide"); }
    void showMainWindow() override { log << QStringLiteral("show"); }
    void showMessage(const QString& text, const QString& caption) override
    {
        log << caption + QStringLiteral("|") + text;
    }
    QStringList messages() const { return log.filter(QStringLiteral("|")); }
    QStringList log;
};

struct PrintFixture {
    explicit PrintFixture(print::DownloadLimits limits = {5, 2, 30},
                          print::DesignerRunner designer = {})
        : module(window, limits, std::move(designer))
    {
        env.bind(module, console, dialogs, page);
    }

    QString folder() const { return env.dir.path(); }
    QString templateFile(const QString& fileId = QStringLiteral("shop1"),
                         const QString& name = QStringLiteral("receipt")) const
    {
        return folder() + QStringLiteral("/Report/") + fileId + QStringLiteral("/") + name +
               QStringLiteral(".rmf");
    }
    void putTemplate(const QByteArray& bytes = kReceiptTemplate)
    {
        QDir().mkpath(QFileInfo(templateFile()).absolutePath());
        QFile f(templateFile());
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }

    // A complete command; members of extra replace or add to the defaults.
    nlohmann::ordered_json command(const nlohmann::ordered_json& extra = {}) const
    {
        nlohmann::ordered_json c = {
            {"cmd", "打印"},        {"mb_file", "receipt"},
            {"body", kReceiptData}, {"UserKEY", "key1"},
            {"FileID", "shop1"},    {"事件_打印结束", "done('[val]','[val]')"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            if (it->is_null())
                c.erase(it.key());
            else
                c[it.key()] = *it;
        }
        return c;
    }

    // Runs it through the dialog channel; returns the completion script ("" when none ran).
    QString run(const nlohmann::ordered_json& c)
    {
        page.scripts.clear();
        dialogs.processCommandText(QStringLiteral("cmd_body=") + QString::fromStdString(c.dump()));
        return page.scripts.isEmpty() ? QString() : page.scripts.last();
    }
    QString status() { return module.command().PrintStatus(); }

    TestEnvironment env;
    RecordingPage page;
    bridge::ConsoleChannel console{page};
    bridge::DialogChannel dialogs{page};
    RecordingWindow window;
    print::Module module;
};

} // namespace posshell::test
