// The market window against a market page served by a local HTTP server, in the real browser.
#include "http_server.h"
#include "print/moban.h"
#include "platform/inifile.h"
#include "support/wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace posshell;
using posshell::test::waitUntil;

TEST(MarketWindow, TakesATemplateLinkFromTheMarketPage)
{
    test::HttpServer server;
    server.put(QStringLiteral("t.rmf"), "<report version=\"1\"/>");
    // Carries `mrmb=1` and one memo/text pair besides the template address and title; the
    // downloaded file is stored under the title.
    const QString link =
        QStringLiteral("kvrx://moban/?mb=%1&mbbt=%E5%B0%8F%E7%A5%A8+80&mrmb=1&VCL_0=Memo1&T_0=Hi")
            .arg(server.url(QStringLiteral("/t.rmf")));
    // The page holds the template link and a second private-scheme link that is no template link.
    server.put(QStringLiteral("moban.asp"),
               QStringLiteral("<html><body><h1>Brisol软件模板市场</h1><a id=t href=\"%1\">t</a>"
                              "<a id=o href=\"kvrx://other\">o</a></body></html>")
                   .arg(link)
                   .toUtf8(),
               "text/html; charset=utf-8");
    QTemporaryDir folder;
    int questions = 0;
    QStringList messages;
    // Services, a message callback and a replace-question callback. Here every question is counted
    // and answered yes.
    print::TFRM_MoBan form(
        {server.url(QString()), QStringLiteral("s"), {}}, [&](const QString& t) { messages << t; },
        [&](const QString&) {
            ++questions;
            return true;
        });
    form.userKey = QStringLiteral("K");
    form.templateId = QStringLiteral("F");
    // `templateId` shows up as `mb_id` in the market request; `templateFolder` is where taken
    // templates are written.
    form.templateFolder = folder.path();
    form.show();
    // The cover hides once the page has loaded and been recognised; only then are the links on it
    // usable.
    ASSERT_TRUE(waitUntil([&] { return !form.coverShown(); })) << "the cover stayed";
    ASSERT_FALSE(server.requests().empty());
    const QByteArray first = server.requests().front();
    EXPECT_TRUE(first.startsWith("GET /moban.asp?mb_id=F&mb_type=ReportMachine&rndstr="))
        << first.left(120).toStdString();
    EXPECT_FALSE(form.newWindowsAllowed());

    // A private link that is no template link is cancelled; the page stays.
    form.marketView->page()->runJavaScript(QStringLiteral("document.getElementById('o').click()"));
    // Both clicks run in order. The first is cancelled without leaving the page, so the second
    // still finds its link.
    form.marketView->page()->runJavaScript(QStringLiteral("document.getElementById('t').click()"));
    // The checked exit box marks that a template was taken and saved.
    ASSERT_TRUE(waitUntil([&] { return form.Chk_exit->isChecked(); }));
    const QString path = folder.filePath(QStringLiteral("小票 80.rmf"));
    EXPECT_EQ(form.templatePath, path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("<report version=\"1\"/>"));
    // The taken template's title is also recorded as the default template in the folder's settings
    // file.
    EXPECT_EQ(platform::IniFile(folder.filePath(QStringLiteral("配置.ini")))
                  .readString(QStringLiteral("模板设置"), QStringLiteral("默认模板")),
              QStringLiteral("小票 80"));
    // The link items are kept on the form so the designer can later fill the named memos.
    EXPECT_TRUE(form.linkParams.contains(QStringLiteral("T_0=Hi")));
    // No file of that name existed, so no replace question was asked, and the window hides itself
    // after taking the template.
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(form.isVisible());
}

TEST(MarketWindow, ExistingTemplateAskedAndFailedDownloadReported)
{
    test::HttpServer server;
    QTemporaryDir folder;
    {
        // A file already named like the link's title makes the window ask before downloading.
        QFile old(folder.filePath(QStringLiteral("A.rmf")));
        old.open(QIODevice::WriteOnly);
        old.write("old");
    }
    QStringList messages;
    int questions = 0;
    bool answer = false;
    print::TFRM_MoBan form(
        {server.url(QString()), {}, {}}, [&](const QString& t) { messages << t; },
        [&](const QString& q) {
            // The question text, trailing spaces included, must match exactly.
            EXPECT_EQ(q, QStringLiteral("A 已存在,要替换它吗？  "));
            ++questions;
            return answer;
        });
    form.templateFolder = folder.path();
    const QString link =
        QStringLiteral("kvrx://moban/?mb=%1&mbbt=A").arg(server.url(QStringLiteral("/status/404")));
    // True for a template link even when it is not taken. The question may come after the call
    // returns, hence the wait.
    EXPECT_TRUE(form.beforeNavigate(link));
    ASSERT_TRUE(waitUntil([&] { return questions == 1; }));
    // No: nothing downloaded. Yes: the failing download is reported and the old file stays.
    answer = true;
    EXPECT_TRUE(form.beforeNavigate(link));
    ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages, QStringList{QStringLiteral("模板下载失败！            ")});
    // The refused first attempt fetched nothing; only the accepted second one reached the server
    // and got a 404.
    EXPECT_EQ(server.requests().size(), 1u);
    // A failed download neither marks the template taken nor touches the existing file.
    EXPECT_FALSE(form.Chk_exit->isChecked());
    QFile f(folder.filePath(QStringLiteral("A.rmf")));
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), QByteArray("old"));
    // A title with a folder part is never taken.
    EXPECT_TRUE(form.beforeNavigate(QStringLiteral("kvrx://moban/?mb=x&mbbt=..%5Cx")));
    // A link outside the private scheme is left to the browser.
    EXPECT_FALSE(form.beforeNavigate(QStringLiteral("http://127.0.0.1/a")));
}
