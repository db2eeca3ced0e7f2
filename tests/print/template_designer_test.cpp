// The designer additions over a real report engine: the upload to a local template cloud
// (encoding, body, reply, silent failures), the save of an opened and of a new report with the
// real name dialog driven by keys and clicks, the replace question, the hooks, and the print
// command's "设计" and "调试".
#include "command_fixture.h"
#include "engine_surface.h"
#include "http_server.h"
#include "platform/textcodec.h"
#include "print/template_designer.h"
#include "report/template.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace posshell;
using print::TemplateContext;
using test::EngineSurface;

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing file compares
// equal to an empty body.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates or truncates the file. ASSERT_TRUE in a void helper returns only from the helper, so a
// failed open leaves the calling test running without the file.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An address where nothing listens: a port taken from the system and given back.
QString deadServer()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zero-initialised address leaves sin_port at 0, so bind asks the system for any free
    // loopback port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname reads back the port the system chose. After close nothing listens there, so a
    // request to it is refused rather than answered.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // ntohs turns the port from network order back to a plain number for the address.
    return QStringLiteral("http://127.0.0.1:%1").arg(ntohs(a.sin_port));
}

// The request line of a recorded request head.
QByteArray requestLine(const QByteArray& head)
{
    // The request line ends at the first CRLF of the head, for example "POST /rm/update.php?...
    // HTTP/1.1".
    return head.left(head.indexOf("\r\n"));
}

// A designer setup whose boxes are recorded and whose questions are answered by the test.
struct Answers {
    // Every text passed to the message hook, in order. Tests compare the whole list, so an
    // unexpected extra box fails them.
    QStringList messages;
    QStringList questions;
    // The single answer returned to every replace question asked through this setup.
    bool replace = false;
    std::optional<QString> name; // the name dialog's answer when askName is replaced

    // Limits are fixed at {5, 20}. With realNameDialog true, askName stays unset so the designer's
    // own name dialog runs; otherwise the hook returns name, which stays empty unless a test sets
    // it.
    print::TemplateDesignerSetup setup(const QString& cloud, bool realNameDialog)
    {
        print::TemplateDesignerSetup s;
        s.services.cloudServer = cloud;
        s.uploadLimits = {5, 20};
        // The hooks capture this, so an Answers must outlive the designer built from its setup.
        // Every test declares both in one scope, Answers first.
        s.message = [this](QWidget*, const QString& t) { messages << t; };
        s.askReplace = [this](QWidget*, const QString& q) {
            questions << q;
            return replace;
        };
        if (!realNameDialog)
            s.askName = [this](QWidget*) { return name; };
        return s;
    }
};

// A template folder with the receipt template opened in the stand-in designer.
struct Opened {
    Opened()
    {
        // The first value is sent as file_id and the second as user_key, as the upload request
        // lines in the tests show ("key 1" goes up as key+1).
        context = {QStringLiteral("店1"), QStringLiteral("key 1"), dir.filePath("Report/店1")};
        // mkpath also creates the Report folder, so the template folder exists before the file is
        // written.
        QDir().mkpath(context.TemplateDir);
        path = context.TemplateDir + QStringLiteral("/小票 80.rmf");
        write(path, test::kReceiptTemplate);
    }
    // Members are built in declaration order, so dir exists before the constructor body calls
    // filePath. It is destroyed last, removing the folder and every file saved into it.
    QTemporaryDir dir;
    TemplateContext context;
    QString path;
};

// Runs f once the application's modal dialog of type T is up (the caller then blocks in it).
template <typename T> void whenModal(std::function<void(T&)> f)
{
    // The timer is on the heap because it must outlive this call. The caller blocks in the
    // dialog's modal loop, and the timer's ticks are delivered from inside that loop.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, f] {
        // Ticks that come before the dialog shows find no modal widget, or one of another type,
        // and do nothing.
        if (auto* d = dynamic_cast<T*>(QApplication::activeModalWidget()); d && d->isVisible()) {
            // Stopping first means no later tick can call f again while f is still clicking
            // through the dialog.
            timer->stop();
            timer->deleteLater();
            f(*d);
        }
    });
    timer->start();
}

} // namespace

TEST(TemplateUpload, ValuesEncodedByteWiseInGbk)
{
    // Pairs of an input and its expected bytes: non-ASCII text goes as percent-escaped GBK bytes,
    // space becomes +, and / & = + ~ % are escaped. The listed punctuation passes unchanged, and
    // an empty value gives no bytes.
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("receipt.rmf"), "receipt.rmf"},
        {QStringLiteral("小票 80.rmf"), "%D0%A1%C6%B1+80.rmf"},
        {QStringLiteral("@!$'()*-._"), "@!$'()*-._"},
        {QStringLiteral("a/b&c=d+e~f%"), "a%2Fb%26c%3Dd%2Be%7Ef%25"},
        {QStringLiteral("店1"), "%B5%EA1"},
        {QString(), ""},
    };
    for (const auto& [value, encoded] : cases)
        EXPECT_EQ(print::encodeUploadValue(value), encoded) << value.toStdString();
    // Only the last part of the path is sent as file_name, encoded as in the second case above,
    // and the space in the key becomes +.
    EXPECT_EQ(print::uploadAddress(QStringLiteral("http://h"), QStringLiteral("k y"),
                                   QStringLiteral("店1"), QStringLiteral("/t/店1/小票 80.rmf")),
              QByteArray("http://h/rm/update.php?user_key=k+y&file_id=%B5%EA1&file_name=%D0%A1%C6%"
                         "B1+80.rmf"));
}

TEST(TemplateUpload, PostsTheFileAndReturnsTheReply)
{
    test::HttpServer server;
    // The reply is stored as GBK bytes, but the expected result is the same text as a QString, so
    // the reply is decoded from GBK before it is returned.
    server.put(QStringLiteral("update.php"), platform::toGbk(QStringLiteral("上传成功")));
    QTemporaryDir dir;
    struct Case {
        QString name;
        QByteArray encoded;
    };
    const Case cases[] = {
        {QStringLiteral("receipt.rmf"), "receipt.rmf"},
        {QStringLiteral("小票.rmf"), "%D0%A1%C6%B1.rmf"},
        {QStringLiteral("a b.rmf"), "a+b.rmf"},
    };
    // Bytes of every value, a zero byte and a large body among them, go up unchanged.
    QByteArray bytes(70000, '\0');
    // Because 7 and 256 share no factor, i * 7 runs through all 256 byte values in every 256
    // bytes, starting with a zero byte. The 70000 bytes cover that cycle more than 273 times.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    // The running count of requests; each case must add exactly one.
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = dir.filePath(c.name);
        // Appending the name makes each case's file differ, so a body left from an earlier case
        // cannot pass the comparison.
        write(path, bytes + c.name.toUtf8());
        // The bare server address is passed and the upload adds /rm/update.php itself. The key
        // "k&1" shows that & is escaped to %261 and cannot split the query.
        EXPECT_EQ(print::uploadTemplateFile(server.url(QString()), {5, 20}, QStringLiteral("k&1"),
                                            QStringLiteral("店1"), path),
                  QStringLiteral("上传成功"));
        ASSERT_EQ(server.requests().size(), ++n);
        const QByteArray head = server.requests().back();
        EXPECT_EQ(requestLine(head),
                  "POST /rm/update.php?user_key=k%261&file_id=%B5%EA1&file_name=" + c.encoded +
                      " HTTP/1.1");
        EXPECT_TRUE(head.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
        // The recorded body equals the file bytes, so the file is posted raw and not form-encoded.
        EXPECT_EQ(server.bodies().back(), bytes + c.name.toUtf8());
    }
}

TEST(TemplateUpload, FailuresGiveEmptyText)
{
    test::HttpServer server;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.rmf"));
    write(path, "x");
    // Each case must yield an empty QString. The caller gets no error text to tell the cases
    // apart.
    const std::pair<QString, QString> cases[] = {
        {deadServer(), path},                              // nothing listens
        {server.url(QStringLiteral("/status/500")), path}, // an error status
        {server.url(QString()), path},                     // 404: no upload page
        {server.url(QString()), dir.filePath("none.rmf")}, // no file
        {QString(), path},                                 // no cloud configured
    };
    for (const auto& [cloud, file] : cases) {
        SCOPED_TRACE(cloud.toStdString() + " " + file.toStdString());
        EXPECT_EQ(print::uploadTemplateFile(cloud, {5, 20}, QStringLiteral("k"),
                                            QStringLiteral("f"), file),
                  QString());
    }
}

TEST(SaveTemplate, OpenedTemplateSavedUploadedAndReplyShown)
{
    test::HttpServer server;
    server.put(QStringLiteral("update.php"), platform::toGbk(QStringLiteral("模板已上传")));
    Opened t;
    Answers answers;
    const print::TemplateDesigner designer(answers.setup(server.url(QString()), false));
    EngineSurface surface;
    // The edit below makes the saved file differ from the one written at setup, so reloading it
    // afterwards shows that the edit reached disk.
    ASSERT_TRUE(surface.openWithoutAsking(t.path));
    ASSERT_TRUE(surface.setObjectText(QStringLiteral("Shop"), QStringLiteral("New Name")));
    // Clearing the log leaves only the save's own entries for the comparison below.
    surface.log.clear();

    EXPECT_TRUE(designer.SaveTemplate(surface, t.context));
    EXPECT_EQ(surface.log, (QStringList{QStringLiteral("save ") + t.path,
                                        QStringLiteral("mark saved"), QStringLiteral("refresh")}));
    EXPECT_FALSE(surface.modified);
    EXPECT_EQ(report::ReportTemplate::loadFile(t.path).findObject(QStringLiteral("Shop"))->text,
              QStringLiteral("New Name"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(requestLine(server.requests()[0]),
              "POST /rm/update.php?user_key=key+1&file_id=%B5%EA1&file_name=%D0%A1%C6%B1+80.rmf "
              "HTTP/1.1");
    // The posted body equals the file as it is on disk after the save, so the upload reads the
    // file after it is written.
    EXPECT_EQ(server.bodies()[0], read(t.path));
    EXPECT_EQ(answers.messages, QStringList{QStringLiteral("模板已上传")});
}

TEST(SaveTemplate, FailedUploadIsSilentAndTheFileSavedAllTheSame)
{
    test::HttpServer server;
    // With update.php answering an empty body, the third cloud is a reply with no text, which must
    // show no box either.
    server.put(QStringLiteral("update.php"), QByteArray()); // an empty reply shows nothing
    const QString clouds[] = {deadServer(), server.url(QStringLiteral("/status/500")),
                              server.url(QString())};
    for (const QString& cloud : clouds) {
        SCOPED_TRACE(cloud.toStdString());
        Opened t;
        Answers answers;
        const print::TemplateDesigner designer(answers.setup(cloud, false));
        EngineSurface surface;
        ASSERT_TRUE(surface.openWithoutAsking(t.path));
        surface.setObjectText(QStringLiteral("Shop"), QStringLiteral("Saved"));
        EXPECT_TRUE(designer.SaveTemplate(surface, t.context));
        EXPECT_FALSE(surface.modified);
        EXPECT_TRUE(surface.log.contains(QStringLiteral("refresh")));
        EXPECT_EQ(report::ReportTemplate::loadFile(t.path).findObject(QStringLiteral("Shop"))->text,
                  QStringLiteral("Saved"));
        EXPECT_EQ(answers.messages, QStringList());
    }
}

TEST(SaveTemplate, SaveTheDesignerCannotDoUploadsNothing)
{
    test::HttpServer server;
    Opened t;
    Answers answers;
    const print::TemplateDesigner designer(answers.setup(server.url(QString()), false));
    EngineSurface surface;
    ASSERT_TRUE(surface.openWithoutAsking(t.path));
    // Folders that do not exist make the save fail. The designer then returns false, logs only the
    // failure and makes no request, because the upload depends on a successful save.
    surface.file = t.dir.filePath(QStringLiteral("no/such/folder/x.rmf"));
    surface.log.clear();
    EXPECT_FALSE(designer.SaveTemplate(surface, t.context));
    EXPECT_EQ(surface.log, QStringList{QStringLiteral("save failed")});
    EXPECT_TRUE(server.requests().empty());
}

TEST(SaveTemplate, NewReportNamedInTheDialogThenUploadedOnTheNextSave)
{
    test::HttpServer server;
    server.put(QStringLiteral("update.php"), "OK");
    Opened t;
    Answers answers;
    const print::TemplateDesigner designer(answers.setup(server.url(QString()), true));
    EngineSurface surface;
    surface.engine.loadFromFile(t.path);
    surface.file = QStringLiteral("untitled"); // a new report, whatever the letter case

    bool stayedOpen = false;
    bool refused = false;
    // Armed before SaveTemplate, which blocks in the dialog until this function accepts a name.
    whenModal<print::TMB_INPUT>([&](print::TMB_INPUT& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("请输入"));
        // OK is the default button, so Return in the name field also tries to accept, as the
        // refusal step below relies on.
        EXPECT_TRUE(d.okButton->isDefault());
        EXPECT_FALSE(d.confirmedBox->isVisible());
        // 确定 with nothing typed keeps the dialog.
        QTest::mouseClick(d.okButton, Qt::LeftButton);
        stayedOpen = d.isVisible() && !d.confirmedBox->isChecked();
        // A name with a folder part is refused and the dialog stays.
        QTest::keyClicks(d.nameEdit, QStringLiteral("../x"));
        QTest::keyClick(d.nameEdit, Qt::Key_Return);
        // The refusal comes through the message hook while the dialog stays open for another try.
        refused = d.isVisible() && answers.messages == QStringList{print::text::NameRefused};
        d.nameEdit->clear();
        // Chinese arrives from the input method as committed text.
        QInputMethodEvent typed;
        typed.setCommitString(QStringLiteral("新模板"));
        QApplication::sendEvent(d.nameEdit, &typed);
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    });
    // Returns only after the dialog closes with the committed name.
    EXPECT_TRUE(designer.SaveTemplate(surface, t.context));
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(refused);
    const QString path = t.context.TemplateDir + QStringLiteral("/新模板.rmf");
    EXPECT_EQ(surface.file, path);
    // A named new report logs "saved as" where an opened one logs "mark saved", and the surface's
    // file becomes the new path.
    EXPECT_EQ(surface.log, (QStringList{QStringLiteral("save ") + path, QStringLiteral("saved as"),
                                        QStringLiteral("refresh")}));
    EXPECT_TRUE(report::ReportTemplate::loadFile(path).findObject(QStringLiteral("Qr")));
    // The first save of a new report makes no request, and no replace question is asked because
    // the name was not in use.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(answers.questions.isEmpty());

    // The next save is the saved file's: it goes up.
    EXPECT_TRUE(designer.SaveTemplate(surface, t.context));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(requestLine(server.requests()[0]).contains("&file_name=%D0%C2%C4%A3%B0%E5.rmf "));
    EXPECT_EQ(server.bodies()[0], read(path));
}

TEST(SaveTemplate, NameDialogCancelledOrClosedSavesNothing)
{
    Opened t;
    Answers answers;
    const print::TemplateDesigner designer(answers.setup(deadServer(), true));
    EngineSurface surface;
    surface.engine.loadFromFile(t.path);
    // Three ways to leave the dialog after typing a name: the cancel button, Escape and closing
    // the window. whenModal is armed again for each one because its timer deletes itself after one
    // dialog.
    const std::function<void(print::TMB_INPUT&)> ways[] = {
        [](print::TMB_INPUT& d) {
            QTest::keyClicks(d.nameEdit, QStringLiteral("a"));
            QTest::mouseClick(d.cancelButton, Qt::LeftButton);
        },
        [](print::TMB_INPUT& d) {
            QTest::keyClicks(d.nameEdit, QStringLiteral("a"));
            QTest::keyClick(&d, Qt::Key_Escape);
        },
        [](print::TMB_INPUT& d) {
            QTest::keyClicks(d.nameEdit, QStringLiteral("a"));
            d.close();
        },
    };
    for (const auto& way : ways) {
        whenModal<print::TMB_INPUT>(way);
        EXPECT_FALSE(designer.SaveTemplate(surface, t.context));
    }
    // surface.file is never set in this test, so it still holds the surface's initial untitled
    // name.
    EXPECT_EQ(surface.file, report::designer::UntitledName);
    EXPECT_TRUE(surface.log.isEmpty());
    EXPECT_FALSE(QFile::exists(t.context.TemplateDir + QStringLiteral("/a.rmf")));
}

TEST(SaveTemplate, ExistingNameAskedBeforeItIsReplaced)
{
    Opened t;
    const QString other = t.context.TemplateDir + QStringLiteral("/旧.rmf");
    write(other, "old");
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        Answers answers;
        answers.name = QStringLiteral("旧");
        answers.replace = yes;
        const print::TemplateDesigner designer(answers.setup(deadServer(), false));
        EngineSurface surface;
        surface.engine.loadFromFile(t.path);
        EXPECT_EQ(designer.SaveTemplate(surface, t.context), yes);
        // The question is the name followed by a fixed suffix, asked once for each save.
        EXPECT_EQ(answers.questions, QStringList{QStringLiteral("旧 已存在,要替换它吗？  ")});
        // Refusing the replace leaves the report modified and untitled and keeps the old file's
        // bytes. Accepting overwrites the old file and renames the surface to it.
        EXPECT_EQ(surface.modified, !yes);
        EXPECT_EQ(surface.file, yes ? other : report::designer::UntitledName);
        EXPECT_EQ(read(other) == "old", !yes);
    }
}

TEST(SaveTemplate, NamesOutsideTheTemplateFolderRefused)
{
    Opened t;
    // A parent folder, either slash, and a drive colon are each refused before anything is
    // written.
    for (const QString& name : {QStringLiteral("../x"), QStringLiteral("a/b"),
                                QStringLiteral("c:x"), QStringLiteral("a\\b")}) {
        SCOPED_TRACE(name.toStdString());
        Answers answers;
        answers.name = name;
        const print::TemplateDesigner designer(answers.setup(deadServer(), false));
        EngineSurface surface;
        surface.engine.loadFromFile(t.path);
        EXPECT_FALSE(designer.SaveTemplate(surface, t.context));
        EXPECT_EQ(answers.messages, QStringList{print::text::NameRefused});
        EXPECT_TRUE(surface.log.isEmpty());
    }
    // A designer without a template folder names nothing and writes nothing.
    Answers answers;
    // The real name dialog is kept but no whenModal is armed, so the missing-folder check must
    // come before the name dialog or the test would hang.
    const print::TemplateDesigner designer(answers.setup(deadServer(), true));
    EngineSurface surface;
    surface.engine.loadFromFile(t.path);
    EXPECT_FALSE(designer.SaveTemplate(surface, {QStringLiteral("F"), QStringLiteral("K"), {}}));
    designer.OpenTemplateMarket(surface, {QStringLiteral("F"), QStringLiteral("K"), {}});
    // SaveTemplate and OpenTemplateMarket each show the message once.
    EXPECT_EQ(answers.messages, QStringList(2, print::text::NoTemplateFolder));
    EXPECT_TRUE(surface.log.isEmpty());
}

TEST(TemplateDesigner, HooksGiveTheMarketMenuAndTheSave)
{
    test::HttpServer server;
    server.put(QStringLiteral("update.php"), "ok");
    Opened t;
    Answers answers;
    const print::TemplateDesigner designer(answers.setup(server.url(QString()), false));
    const report::designer::DesignerHooks hooks = designer.hooks(t.context);
    EXPECT_FALSE(hooks.showHelpMenu);
    EngineSurface surface;
    ASSERT_TRUE(surface.openWithoutAsking(t.path));
    QMenuBar bar;
    // A first menu is added so the test can see that the hook appends its menu after the existing
    // ones.
    bar.addMenu(QStringLiteral("文件"));
    ASSERT_TRUE(hooks.addMenus);
    hooks.addMenus(surface, bar);
    const QList<QAction*> menus = bar.actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[1]->text(), QStringLiteral("模板市场"));
    ASSERT_TRUE(menus[1]->menu());
    const QList<QAction*> items = menus[1]->menu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), QStringLiteral("选择模板"));
    ASSERT_TRUE(hooks.save);
    // The save hook takes the same path as SaveTemplate on an opened template, so the "ok" reply
    // appears as a box.
    EXPECT_TRUE(hooks.save(surface));
    EXPECT_EQ(answers.messages, QStringList{QStringLiteral("ok")});
}

TEST(PrintCommand, DesignOpensTheDesignerOnTheLoadedTemplate)
{
    for (const char* op : {"设计", "调试"}) {
        SCOPED_TRACE(op);
        QString file;
        QStringList objects;
        bool menus = false;
        // The fixture hands the designer the engine, the template path and the hooks. The launcher
        // records them and logs its run between the window's hide and show.
        test::PrintFixture f({5, 2, 30}, [&](report::ReportEngine& engine, const QString& path,
                                             const report::designer::DesignerHooks& hooks) {
            file = path;
            objects << (engine.findObject(QStringLiteral("Qr")) ? "Qr" : "");
            // The hooks must match what TemplateDesigner::hooks gives: save and menus set, help
            // menu off.
            menus = hooks.save && hooks.addMenus && !hooks.showHelpMenu;
            f.window.log << QStringLiteral("designer");
        });
        f.putTemplate();
        EXPECT_EQ(f.run(f.command({{"操作", op}})), QStringLiteral("done('005','005')"));
        EXPECT_EQ(file, f.templateFile());
        EXPECT_EQ(objects, QStringList{QStringLiteral("Qr")});
        EXPECT_TRUE(menus);
        QStringList expected{QStringLiteral("hide"), QStringLiteral("designer"),
                             QStringLiteral("show")};
        // Only the second operation first logs a line with the template content and the receipt
        // data.
        if (QString::fromUtf8(op) == QStringLiteral("调试"))
            expected.prepend(QStringLiteral("模板内容|") + QString::fromUtf8(test::kReceiptData));
        EXPECT_EQ(f.window.log, expected);
    }
    // Without a designer in the build the operation fails at its stage; the window stays.
    test::PrintFixture f;
    f.putTemplate();
    // The default fixture has no designer launcher. The status must begin with 003, and the log
    // must have no hide, so the window is never hidden before the failure.
    f.run(f.command({{"操作", "设计"}}));
    EXPECT_EQ(f.status(), QStringLiteral("003:the report designer is not available"));
    EXPECT_EQ(f.window.log.filter(QStringLiteral("hide")), QStringList());
}
