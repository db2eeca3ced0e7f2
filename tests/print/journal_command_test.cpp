// The print journal through the dialog channel, without a printer: what "打印" records, what
// "打印记录" lists, "导出打印记录" writing only new files, a journal that cannot be written.
#include "command_fixture.h"
#include "print/digest.h"
#include "print/reprint_window.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace posshell;
using nlohmann::ordered_json;

namespace {

// Sends a journal command; returns the value delivered to the variable "v".
QString ask(test::PrintFixture& f, ordered_json c, const char* doneMember)
{
    // [val] in the done template is replaced by the variable name, so a finished command reports
    // got(v) and the value itself is read from the page variable.
    c["variable"] = "v";
    c[doneMember] = "got([val])";
    const QString last = f.run(c);
    EXPECT_EQ(last, QStringLiteral("got(v)"));
    return f.page.variable(QStringLiteral("v"));
}

// The listing arrives as JSON text with code, total and rows members.
ordered_json listing(test::PrintFixture& f, ordered_json c = ordered_json::object())
{
    c["cmd"] = "打印记录";
    return ordered_json::parse(ask(f, c, "事件_打印记录").toStdString());
}

// The answer is 1 when the document was written and -1 when the export was refused.
QString exportTo(test::PrintFixture& f, qint64 id, const QString& file)
{
    return ask(f,
               {{"cmd", "导出打印记录"},
                {"记录号", QString::number(id).toStdString()},
                {"savefile", file.toStdString()}},
               "事件_导出结束");
}

// Counted by countWarnings while it is installed as the Qt message handler; the test resets it
// first.
int warnings = 0;
void countWarnings(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type == QtWarningMsg)
        ++warnings;
}

} // namespace

TEST(PrintJournalCommands, SaveIsJournaledListedAndExported)
{
    test::PrintFixture f;
    f.putTemplate();
    f.env.qvIni.writeString(QStringLiteral("终端设置"), QStringLiteral("终端号"),
                            QStringLiteral("T07"));
    ASSERT_EQ(f.run(f.command({{"操作", "保存"}})), QStringLiteral("done('005','005')"));
    // Stopped before "003": not journaled.
    ASSERT_EQ(f.run(f.command({{"mb_file", "missing"}, {"update_rmf", ""}})),
              QStringLiteral("done('001','001')"));

    // Only the saved print appears: total 1 and id 1.
    const ordered_json page = listing(f);
    ASSERT_EQ(page["code"], 1) << page.dump();
    ASSERT_EQ(page["total"], 1) << page.dump();
    const ordered_json& e = page["rows"][0];
    EXPECT_EQ(e["id"], 1);
    EXPECT_EQ(e["terminal"], "T07");
    EXPECT_EQ(e["template"], "receipt");
    EXPECT_EQ(e["folder"], "shop1");
    // The digest is the MD5 of the template file; a row carries metadata and a byte count but no
    // document.
    EXPECT_EQ(e["digest"], print::file_md5(f.templateFile()).toStdString());
    EXPECT_EQ(e["operation"], "保存");
    EXPECT_EQ(e["status"], "005");
    EXPECT_EQ(e["printer"], "");
    EXPECT_GT(e["bytes"].get<int>(), 100);
    EXPECT_FALSE(e.contains("document"));

    // Export: a new file holds the document; an existing file, a link and a folder are refused
    // and left as they were.
    const QString out = f.folder() + QStringLiteral("/out.pdf");
    // The first export goes to a path that does not exist yet and writes the stored document byte
    // for byte.
    EXPECT_EQ(exportTo(f, 1, out), QStringLiteral("1"));
    QFile pdf(out);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    print::JournalEntry stored;
    ASSERT_TRUE(f.module.journal().journal().find(1, stored).ok());
    EXPECT_EQ(bytes, stored.document);
    // The same path now exists, so a second export is refused.
    EXPECT_EQ(exportTo(f, 1, out), QStringLiteral("-1"));
    const QString victim = f.folder() + QStringLiteral("/victim");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep");
    v.close();
    const QString link = f.folder() + QStringLiteral("/link.pdf");
    // The link points at an existing file; the export is refused and the file keeps its four
    // bytes.
    ASSERT_TRUE(QFile::link(victim, link));
    EXPECT_EQ(exportTo(f, 1, link), QStringLiteral("-1"));
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), QByteArray("keep"));
    // A folder as target and an unknown id 99 are refused too, and the unknown id leaves no file
    // behind.
    EXPECT_EQ(exportTo(f, 1, f.folder()), QStringLiteral("-1"));
    EXPECT_EQ(exportTo(f, 99, f.folder() + QStringLiteral("/none.pdf")), QStringLiteral("-1"));
    EXPECT_FALSE(QFile::exists(f.folder() + QStringLiteral("/none.pdf")));

    // Reprinting an entry that is not there answers 001 and prints nothing.
    EXPECT_EQ(ask(f, {{"cmd", "重打印"}, {"记录号", "99"}}, "事件_重打印结束"),
              QStringLiteral("001:no entry 99"));
}

TEST(PrintJournalCommands, ListingMembers)
{
    test::PrintFixture f;
    f.putTemplate();
    // Three saves become ids 1 to 3; the fourth ends in a 003 error and is still journaled as id
    // 4, so the status filters have two codes to tell apart.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(f.run(f.command({{"操作", "保存"}})), QStringLiteral("done('005','005')"));
    ASSERT_EQ(f.run(f.command({{"操作", "保存"}, {"Copies", "x"}})),
              QStringLiteral("done('003:Copies is not a number','003:Copies is not a number')"));
    struct Case {
        ordered_json members;
        int code;
        std::vector<int> ids;
    };
    // Rows come newest first, so 每页 3 with 页 2 skips ids 4, 3 and 2 and returns only 1; 状态 003
    // matches 003:Copies is not a number by its code; page 0, more than 500 rows per page,
    // non-numbers and unreadable times answer code -1.
    const Case cases[] = {
        {ordered_json::object(), 1, {4, 3, 2, 1}},
        {{{"每页", "2"}}, 1, {4, 3}},
        {{{"每页", "2"}, {"页", "2"}}, 1, {2, 1}},
        {{{"每页", "3"}, {"页", "2"}}, 1, {1}},
        {{{"状态", "003"}}, 1, {4}},
        {{{"状态", "005"}}, 1, {3, 2, 1}},
        {{{"mb_file", "receipt"}, {"FileID", "shop1"}}, 1, {4, 3, 2, 1}},
        {{{"mb_file", "other"}}, 1, {}},
        {{{"开始时间", "2000-01-01 00:00:00"}, {"结束时间", "2999-01-01"}}, 1, {4, 3, 2, 1}},
        {{{"结束时间", "2000-01-01T00:00:00+08:00"}}, 1, {}},
        {{{"开始时间", "yesterday"}}, -1, {}},
        {{{"页", "0"}}, -1, {}},
        {{{"每页", "501"}}, -1, {}},
        {{{"每页", "ten"}}, -1, {}},
    };
    // A page with code -1 has no rows to compare, so only its code is checked.
    for (const Case& c : cases) {
        const ordered_json page = listing(f, c.members);
        ASSERT_EQ(page["code"], c.code) << c.members.dump() << " " << page.dump();
        if (c.code != 1)
            continue;
        std::vector<int> got;
        for (const auto& e : page["rows"])
            got.push_back(e["id"].get<int>());
        EXPECT_EQ(got, c.ids) << c.members.dump();
    }
}

// The journal cannot be written: every print still ends "005", and the failure is logged once.
TEST(PrintJournalCommands, WriteFailureNeverFailsThePrintAndIsLoggedOnce)
{
    // Built by hand rather than through PrintFixture, so that the journal's path is already a
    // folder when the module is bound.
    test::TestEnvironment env;
    ASSERT_TRUE(QDir(env.dir.path()).mkpath(print::JournalFileName)); // a folder in its place
    test::RecordingPage page;
    bridge::ConsoleChannel console{page};
    bridge::DialogChannel dialogs{page};
    test::RecordingWindow window;
    print::Module module(window);
    env.bind(module, console, dialogs, page);
    QDir().mkpath(env.dir.filePath(QStringLiteral("Report/shop1")));
    QFile t(env.dir.filePath(QStringLiteral("Report/shop1/receipt.rmf")));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write(test::kReceiptTemplate);
    t.close();
    const ordered_json c = {{"cmd", "打印"},        {"操作", "保存"},
                            {"mb_file", "receipt"}, {"body", test::kReceiptData},
                            {"UserKEY", "k"},       {"FileID", "shop1"}};
    warnings = 0;
    // The previous handler is put back once the last command has run, before the counts are
    // compared.
    const QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    for (int i = 0; i < 3; ++i) {
        dialogs.processCommandText(QStringLiteral("cmd_body=") + QString::fromStdString(c.dump()));
        EXPECT_EQ(module.command().PrintStatus(), QStringLiteral("005"));
    }
    // Three failing writes give one warning between them: the failure is logged when it begins,
    // not on every attempt.
    const int whileFailing = warnings;
    // Writable again: the next write succeeds; a later failure is logged again.
    ASSERT_TRUE(QDir(env.dir.filePath(print::JournalFileName)).removeRecursively());
    dialogs.processCommandText(QStringLiteral("cmd_body=") + QString::fromStdString(c.dump()));
    qInstallMessageHandler(previous);
    EXPECT_EQ(whileFailing, 1);
    EXPECT_EQ(warnings, 1);
    EXPECT_FALSE(module.journal().failing());
    // The journal failure never reaches the cashier as a window message.
    EXPECT_TRUE(window.messages().isEmpty()) << window.messages().join('\n').toStdString();
}

// The cashier's window: newest first, a preview of the selected receipt, keyboard only.
TEST(PrintJournalCommands, ReprintWindowListsAndPreviews)
{
    test::PrintFixture f;
    f.putTemplate();
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(f.run(f.command({{"操作", "保存"}})), QStringLiteral("done('005','005')"));
    // The 其他 operation is journaled without a document, so the window offers only the two saves,
    // newest (id 2) selected first, with a 320-pixel-wide preview.
    ASSERT_EQ(f.run(f.command({{"操作", "其他"}})), QStringLiteral("done('005','005')"));
    print::ReprintWindow w(f.module.journal());
    w.reload();
    w.show();
    // The entry without a document (nothing was prepared) is not offered.
    ASSERT_EQ(w.entries()->count(), 2);
    EXPECT_EQ(w.entries()->currentRow(), 0);
    EXPECT_EQ(w.entries()->currentItem()->data(Qt::UserRole).toLongLong(), 2);
    ASSERT_FALSE(w.preview()->pixmap().isNull());
    EXPECT_EQ(w.preview()->pixmap().width(), 320);
    // Down moves the selection to id 1 and draws a new preview.
    QTest::keyClick(w.entries(), Qt::Key_Down);
    EXPECT_EQ(w.entries()->currentItem()->data(Qt::UserRole).toLongLong(), 1);
    EXPECT_FALSE(w.preview()->pixmap().isNull());
    EXPECT_TRUE(w.reprintButton()->isEnabled());
}

namespace {
// The main window as a widget of its own, for the journal's hot key.
class WidgetWindow : public test::RecordingWindow {
public:
    // Giving the module a real widget lets it bind the hot key there; the reprint window is later
    // found as a child of that widget.
    QWidget* mainWidget() override { return &main; }
    QWidget main;
};
} // namespace

// pos.ini names the key; the key opens the window over the main window; Esc closes it.
TEST(PrintJournalCommands, HotKeyOpensTheReprintWindow)
{
    // Each pass starts a fresh environment: with no key configured Ctrl+Shift+F9 must open
    // nothing, and with it configured the window must appear.
    for (const char* key : {"", "Ctrl+Shift+F9"}) {
        test::TestEnvironment env;
        env.posIni.writeString(print::JournalSection, QStringLiteral("热键"),
                               QString::fromUtf8(key));
        test::RecordingPage page;
        bridge::ConsoleChannel console{page};
        bridge::DialogChannel dialogs{page};
        WidgetWindow window;
        print::Module module(window);
        env.bind(module, console, dialogs, page);
        window.main.show();
        QApplication::setActiveWindow(&window.main);
        // The key press is sent only once the main widget is the active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window.main));
        QTest::keyClick(&window.main, Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
        auto* reprint = window.main.findChild<print::ReprintWindow*>();
        if (*key == '\0') {
            EXPECT_EQ(reprint, nullptr) << "no key by default";
            continue;
        }
        ASSERT_NE(reprint, nullptr);
        EXPECT_TRUE(reprint->isVisible());
        // The fresh environment has no journal entries, so the list is empty and the reprint
        // button disabled.
        EXPECT_EQ(reprint->entries()->count(), 0);
        EXPECT_FALSE(reprint->reprintButton()->isEnabled());
        QTest::keyClick(reprint->entries(), Qt::Key_Escape);
        EXPECT_FALSE(reprint->isVisible());
    }
}
