// "复制", the INI commands, the terminal number and "打开文件".

#include "commands/settings_commands.h"
#include "shell_fixture.h"
#include "support/wait.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

using namespace posshell;
using test::Shell;

namespace {

// Returns the whole file as UTF-8 text, or an empty string if it cannot be opened; the tests use
// it to compare a file before and after.
QString fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(Copy, PutsTextOnTheClipboardThenRunsTheCallbackUnchanged)
{
    Shell s;
    // The callback runs as given: [val] stays literal, as the next check shows.
    s.dialog(
        QStringLiteral(R"J({"cmd":"复制","内容":"单号 A-1","事件_复制回调":"done('[val]')"})J"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("单号 A-1"));
    EXPECT_EQ(s.page.scripts, QStringList{QStringLiteral("done('[val]')")});
    s.dialog(QStringLiteral(R"J({"cmd":"复制","内容":"二"})J"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("二"));
    EXPECT_EQ(s.page.scripts.size(), 1); // no callback: nothing run
    // With no "内容" member the clipboard ends up empty rather than still holding "二".
    s.dialog(QStringLiteral(R"J({"cmd":"复制"})J"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
}

TEST(DiyIni, WriteThenReadRoundTripsThroughTheVariable)
{
    // variableMember is a JSON fragment placed after the "值" member; variable is the page variable
    // that should receive the value.
    struct Case {
        QString variableMember;
        QString variable;
    };
    // With an explicit "variable" member the value goes to v9; without it, it goes to qv_temp_var.
    const Case cases[] = {{QStringLiteral(R"J(,"variable":"v9")J"), QStringLiteral("v9")},
                          {QString(), QStringLiteral("qv_temp_var")}};
    for (const Case& c : cases) {
        Shell s;
        const QString file = s.path(QStringLiteral("shop.ini"));
        s.dialog(QStringLiteral(
                     R"J({"cmd":"写DIY_ini","file":"%1","节点":"店铺","键":"名称","值":"甲\"乙"})J")
                     .arg(file));
        s.dialog(
            QStringLiteral(
                R"J({"cmd":"读DIY_ini","file":"%1","节点":"店铺","键":"名称","值":"got([val])"%2})J")
                .arg(file, c.variableMember));
        EXPECT_EQ(s.page.variable(c.variable), QStringLiteral("甲\"乙"));
        // [val] is replaced by the variable's name, not by the value: got([val]) becomes got(v9)
        // in the first case.
        EXPECT_EQ(s.page.lastTemplate(), QStringLiteral("got(") + c.variable + QLatin1Char(')'));
    }
}

TEST(DiyIni, ValueWithLineBreakCreatesNoKeys)
{
    Shell s;
    const QString file = s.path(QStringLiteral("a.ini"));
    s.dialog(QStringLiteral(R"J({"cmd":"写DIY_ini","file":"%1","节点":"s","键":"k","值":"one"})J")
                 .arg(file));
    // Snapshot after one valid write; each of the four writes that follow puts a line break or a
    // bracket into the value, key or section, and the file must stay unchanged.
    const QString before = fileText(file);
    for (const QString& json :
         {QStringLiteral(
              R"J({"cmd":"写DIY_ini","file":"%1","节点":"s","键":"k","值":"x\r\nadmin=1"})J"),
          QStringLiteral(
              R"J({"cmd":"写DIY_ini","file":"%1","节点":"s","键":"k\nadmin","值":"1"})J"),
          QStringLiteral(R"J({"cmd":"写DIY_ini","file":"%1","节点":"s]\n[t","键":"k","值":"1"})J"),
          QStringLiteral(R"J({"cmd":"写DIY_ini","file":"%1","节点":"s","键":"[t]","值":"1"})J")})
        s.dialog(json.arg(file));
    EXPECT_EQ(fileText(file), before);
    // Checks that "admin", which the value's second line would have created as a key, was not
    // created.
    EXPECT_EQ(platform::IniFile(file).readString(QStringLiteral("s"), QStringLiteral("admin")),
              QString());
}

TEST(DiyIni, FailedWriteEndsTheCommandSilently)
{
    Shell s;
    // The folder does not exist, so the write fails.
    s.dialog(QStringLiteral(
        R"J({"cmd":"写DIY_ini","file":"/nonexistent/dir/a.ini","节点":"s","键":"k","值":"v","获取终端号":"t([val])"})J"));
    // The "获取终端号" member, which otherwise runs its template (see the TerminalNumber tests),
    // produced nothing.
    EXPECT_TRUE(s.page.scripts.isEmpty()); // the member steps after it did not run
}

TEST(DiyIni, PathWithNulEndsTheCommandSilently)
{
    Shell s;
    // A valid write first stores k=v in cut.ini.
    const QString file = s.path(QStringLiteral("cut.ini"));
    s.dialog(QStringLiteral(R"J({"cmd":"写DIY_ini","file":"%1","节点":"s","键":"k","值":"v"})J")
                 .arg(file));
    // Cleared so that only scripts from the two commands with a NUL in the path are counted.
    s.page.scripts.clear();
    s.dialog(
        QStringLiteral(
            R"J({"cmd":"写DIY_ini","file":"%1\u0000.png","节点":"s","键":"k","值":"changed","获取终端号":"t([val])"})J")
            .arg(file));
    s.dialog(
        QStringLiteral(
            R"J({"cmd":"读DIY_ini","file":"%1\u0000.png","节点":"s","键":"k","值":"got([val])"})J")
            .arg(file));
    EXPECT_TRUE(s.page.scripts.isEmpty());
    // Still v: the write of "changed" never reached the file.
    EXPECT_EQ(
        posshell::platform::IniFile(file).readString(QStringLiteral("s"), QStringLiteral("k")),
        QStringLiteral("v"));
}

TEST(PosIni, WriteAndReadIntoTheTemplateAsLiteralContent)
{
    Shell s;
    s.dialog(QStringLiteral(R"J({"cmd":"写ini","节点":"打印","键":"纸宽","值":"58\"mm"})J"));
    EXPECT_EQ(s.posIni.readString(QStringLiteral("打印"), QStringLiteral("纸宽")),
              QStringLiteral("58\"mm"));
    // Read from the shell's pos.ini; each [val] is replaced with the value escaped for a
    // JavaScript string, so 58"mm becomes 58\"mm both inside the quotes and bare.
    s.dialog(QStringLiteral(
        R"J({"cmd":"读ini","节点":"打印","键":"纸宽","值":"w=\"[val]\";x=[val]"})J"));
    // A key that is not there replaces [val] with nothing, giving m('').
    s.dialog(QStringLiteral(R"J({"cmd":"读ini","节点":"打印","键":"没有","值":"m('[val]')"})J"));
    EXPECT_EQ(s.page.scripts,
              (QStringList{QStringLiteral("w=\"58\\\"mm\";x=58\\\"mm"), QStringLiteral("m('')")}));
}

TEST(TerminalNumber, StoredThenReadByTheSameCommandWhateverItsName)
{
    // The command name does not matter: "nope", an empty name and "读ini" all act on the terminal
    // members.
    for (const QString& cmd : {QStringLiteral("nope"), QString(), QStringLiteral("读ini")}) {
        Shell s;
        // "设置终端号" is stored before "获取终端号" is read in the same command, and every [val] in the
        // template is replaced.
        s.dialog(QStringLiteral(
                     R"J({"cmd":"%1","设置终端号":"T-07","获取终端号":"term('[val]','[val]')"})J")
                     .arg(cmd));
        // The number is kept in qvIni under "终端设置", key "终端号".
        EXPECT_EQ(s.qvIni.readString(QStringLiteral("终端设置"), QStringLiteral("终端号")),
                  QStringLiteral("T-07"));
        EXPECT_EQ(s.page.scripts.last(), QStringLiteral("term('T-07','T-07')"));
    }
}

TEST(TerminalNumber, ReadWithoutStoredNumberIsEmpty)
{
    Shell s;
    s.dialog(QStringLiteral(R"J({"cmd":"x","获取终端号":"t([val])"})J"));
    EXPECT_EQ(s.page.scripts, QStringList{QStringLiteral("t()")});
}

// Records what the desktop's opener would have been handed.
class Opener : public QObject {
    Q_OBJECT
public:
    // Holds the URLs in the order open was called.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST(OpenFile, AddressesAndDocumentsGoToTheDesktopOpener)
{
    Opener opener;
    // setUrlHandler sends QDesktopServices::openUrl for these four schemes to opener.open, so no
    // desktop program starts.
    for (const char* scheme : {"https", "http", "file", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opener, "open");
    Shell s;
    const QString doc = s.path(QStringLiteral("小票 1.txt"));
    QFile(doc).open(QIODevice::WriteOnly);
    EXPECT_EQ(commands::openFile(QStringLiteral("https://example.com/a?b=1"), QStringLiteral("x")),
              commands::OpenedAs::Address);
    EXPECT_EQ(commands::openFile(doc, {}), commands::OpenedAs::Document);
    // A folder also opens as a Document.
    EXPECT_EQ(commands::openFile(s.dir.path(), {}), commands::OpenedAs::Document);
    // A missing file, an empty path and a path with a NUL in it all give Nothing and call no
    // handler.
    EXPECT_EQ(commands::openFile(s.path(QStringLiteral("missing.txt")), {}),
              commands::OpenedAs::Nothing);
    EXPECT_EQ(commands::openFile(QString(), {}), commands::OpenedAs::Nothing);
    EXPECT_EQ(commands::openFile(doc + QChar(u'\0') + QStringLiteral(".png"), {}),
              commands::OpenedAs::Nothing);
    // With POSSHELL_HOME set, C:\pos\a.txt maps to drive_c/pos/a.txt under that folder, while the
    // \\host\share path gives Nothing.
    qputenv("POSSHELL_HOME", QFile::encodeName(s.dir.path()));
    QDir().mkpath(s.path(QStringLiteral("drive_c/pos")));
    QFile(s.path(QStringLiteral("drive_c/pos/a.txt"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(commands::openFile(QStringLiteral("C:\\pos\\a.txt"), {}),
              commands::OpenedAs::Document);
    EXPECT_EQ(commands::openFile(QStringLiteral("\\\\host\\share\\a.txt"), {}),
              commands::OpenedAs::Nothing);
    qunsetenv("POSSHELL_HOME");
    for (const char* scheme : {"https", "http", "file", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    // Four calls reached the opener; the indexes follow call order, so urls[3] is the mapped C:
    // file even though it is checked first.
    ASSERT_EQ(opener.urls.size(), 4);
    EXPECT_EQ(opener.urls[3], QUrl::fromLocalFile(s.path(QStringLiteral("drive_c/pos/a.txt"))));
    EXPECT_EQ(opener.urls[0], QUrl(QStringLiteral("https://example.com/a?b=1")));
    EXPECT_EQ(opener.urls[1], QUrl::fromLocalFile(doc));
    EXPECT_EQ(opener.urls[2], QUrl::fromLocalFile(s.dir.path()));
}

TEST(OpenFile, ProgramsStartDirectlyWithTheParametersSplitTheWindowsWay)
{
    Shell s;
    const QString out = s.path(QStringLiteral("args.txt"));
    // The name contains a space, so it works only if it is started as one path.
    const QString program = s.path(QStringLiteral("record args"));
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script prints each argument in brackets to a .tmp file and then renames it, so out
        // only appears once complete and waitUntil cannot see it half-written.
        f.write(
            QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '%1.tmp'\n"
                           "mv '%1.tmp' '%1'\n")
                .arg(out)
                .toUtf8());
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    // The parameters are split on spaces, with double quotes grouping, the way Windows splits
    // them; $( ) and ; stay plain characters because no shell reads them.
    const QString json =
        QStringLiteral(
            R"J({"cmd":"打开文件","文件名":"%1","参数":"a \"b c\" $(touch %2/pwned);x"})J")
            .arg(program, s.dir.path());
    s.dialog(json);
    posshell::test::waitUntil([&] { return QFile::exists(out); }, std::chrono::seconds(10));
    // Four arguments: a, b c, $(touch, and the rest up to ;x.
    EXPECT_EQ(fileText(out), QStringLiteral("[a][b c][$(touch][%1/pwned);x]").arg(s.dir.path()));
    // No pwned file exists, so the touch never ran.
    EXPECT_FALSE(QFile::exists(s.path(QStringLiteral("pwned"))));
}

} // namespace

#include "test_settings_commands.moc"
