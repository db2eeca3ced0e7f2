// "选择模板" from the designer: the real market window against a market page of a local HTTP
// server, the fetched template opened in a designer stand-in over the real report engine, the
// link's texts put into it, the template saved and uploaded to the same server.
#include "engine_surface.h"
#include "http_server.h"
#include "platform/textcodec.h"
#include "print/moban.h"
#include "print/template_designer.h"
#include "report/template.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace posshell;

namespace {

// One title band holding a memo named Shop whose text is the `[_shop]` variable. The link's
// `VCL_0=Shop` pair targets this memo, while `VCL_1=NoSuch` names a memo the template lacks.
const char* const kTemplate = R"(<report version="1">
  <page width="80" roll="true"/>
  <band type="ReportTitle" name="Title" height="8"><memo name="Shop" x="0" y="0" width="76" height="7">[_shop]</memo></band>
</report>)";

// Gives an empty array when the file cannot be opened, so a missing saved template shows up as a
// failed comparison with the upload body rather than as an exception.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Acts on the market window once it is up and its page recognised; closes it after a minute
// so that a market page that never comes cannot hold the test.
void whenMarketReady(std::function<void(print::TFRM_MoBan&)> act)
{
    // Allocated on the heap because it has to outlive this call. It polls every 50 ms and removes
    // itself through `deleteLater` from its own slot once it has acted or given up.
    auto* timer = new QTimer;
    timer->setInterval(50);
    // Captured by value when the lambda is made, so the minute counts from scheduling, not from
    // when the window first shows.
    const QDeadlineTimer deadline(60000);
    QObject::connect(timer, &QTimer::timeout, [timer, act, deadline] {
        // Only a visible market window is handled; any other top-level widget is skipped, and the
        // timer keeps polling if none is found.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = dynamic_cast<print::TFRM_MoBan*>(w);
            if (!form || !form->isVisible())
                continue;
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "the market page was not recognised";
                form->close();
            } else if (form->coverShown()) {
                return;
            } else {
                act(*form);
            }
            // Reached after either acting or closing, so `act` runs at most once per call of
            // `whenMarketReady`.
            timer->stop();
            timer->deleteLater();
            return;
        }
    });
    timer->start();
}

// Points a `TemplateDesigner` at the local server. The server holds the template file, the upload
// reply and a market page with one template link. Messages are collected for checking, and any
// replace question is answered no.
struct Market {
    Market()
    {
        server.put(QStringLiteral("t.rmf"), kTemplate);
        // The upload reply is GBK-encoded; the test later expects exactly this text as the only
        // message, so the designer must decode the reply before showing it.
        server.put(QStringLiteral("update.php"), platform::toGbk(QStringLiteral("已上传")));
        // Besides the template address (`mb`) and title (`mbbt`), the link carries `VCL_n`/`T_n`
        // pairs, each a memo name and its new text. The `+` in `T_0` turns into the space seen in
        // "Market Shop" below.
        const QString link = QStringLiteral("kvrx://moban/?mb=%1&mbbt=%E5%B0%8F%E7%A5%A8"
                                            "&VCL_0=Shop&T_0=Market+Shop&VCL_1=NoSuch&T_1=x")
                                 .arg(server.url(QStringLiteral("/t.rmf")));
        server.put(QStringLiteral("moban.asp"),
                   QStringLiteral("<html><body><h1>Brisol软件模板市场</h1>"
                                  "<a id=t href=\"%1\">t</a></body></html>")
                       .arg(link)
                       .toUtf8(),
                   "text/html; charset=utf-8");
        // The first two values appear as `mb_id`/`file_id` F and `user_key` K in the requests
        // asserted below. The third is `TemplateDir`, where the fetched template is written.
        context = {QStringLiteral("F"), QStringLiteral("K"), dir.filePath("Report/F")};
        print::TemplateDesignerSetup s;
        // Market and upload both go to the local server; the middle value is the key the market
        // address is signed with.
        s.services = {server.url(QString()), QStringLiteral("sign"), server.url(QString())};
        s.marketLimits = {5, 5, 30};
        s.uploadLimits = {5, 20};
        // Every message the designer shows lands here in order, which lets the test assert the
        // upload reply word for word.
        s.message = [this](QWidget*, const QString& t) { messages << t; };
        s.askReplace = [](QWidget*, const QString&) { return false; };
        designer = std::make_unique<print::TemplateDesigner>(std::move(s));
    }
    // Keeps only the request line of each POST, cut at the first CRLF, so comparisons ignore
    // headers and body.
    std::vector<QByteArray> posts() const
    {
        std::vector<QByteArray> out;
        for (const QByteArray& head : server.requests())
            if (head.startsWith("POST "))
                out.push_back(head.left(head.indexOf("\r\n")));
        return out;
    }

    test::HttpServer server;
    QTemporaryDir dir;
    print::TemplateContext context;
    QStringList messages;
    // Declared last so it is destroyed first, before the directory and the server it was set up
    // with.
    std::unique_ptr<print::TemplateDesigner> designer;
};

} // namespace

TEST(MarketMenu, FetchedTemplateFilledSavedAndUploaded)
{
    Market m;
    test::EngineSurface surface;
    // Scheduled before opening the market, since the checks below expect the fetch, filling,
    // saving and upload all to be done when `OpenTemplateMarket` returns.
    whenMarketReady([](print::TFRM_MoBan& form) {
        form.marketView->page()->runJavaScript(
            QStringLiteral("document.getElementById('t').click()"));
    });
    m.designer->OpenTemplateMarket(surface, m.context);

    // The link's title becomes the file name under the customer's template folder.
    const QString path = m.context.TemplateDir + QStringLiteral("/小票.rmf");
    EXPECT_EQ(surface.file, path);
    // Texts are set pair by pair in link order. A memo the template lacks is skipped, not an
    // error. Only after saving does the surface mark the file saved, refresh and reopen it.
    EXPECT_EQ(surface.log,
              (QStringList{QStringLiteral("open ") + path, QStringLiteral("text Shop set"),
                           QStringLiteral("text NoSuch skipped"), QStringLiteral("save ") + path,
                           QStringLiteral("mark saved"), QStringLiteral("refresh"),
                           QStringLiteral("open ") + path}));
    // The saved file itself, read back by the report engine, carries the link's text.
    EXPECT_EQ(report::ReportTemplate::loadFile(path).findObject(QStringLiteral("Shop"))->text,
              QStringLiteral("Market Shop"));
    const std::vector<QByteArray> posts = m.posts();
    ASSERT_EQ(posts.size(), 1u);
    // The upload names the user key, file id and percent-encoded file name in its query, under the
    // `/rm` path of the upload base.
    EXPECT_EQ(posts[0],
              "POST /rm/update.php?user_key=K&file_id=F&file_name=%D0%A1%C6%B1.rmf HTTP/1.1");
    // The upload body is the saved file byte for byte.
    EXPECT_EQ(m.server.bodies().back(), read(path));
    EXPECT_EQ(m.messages, QStringList{QStringLiteral("已上传")});
    // The market page was asked for this customer's templates.
    EXPECT_TRUE(m.server.requests().front().startsWith(
        "GET /moban.asp?mb_id=F&mb_type=ReportMachine&rndstr="));
}

// Closing the window without taking a template leaves the designer surface untitled and untouched,
// and nothing is uploaded or shown.
TEST(MarketMenu, MarketClosedWithoutATemplateChangesNothing)
{
    Market m;
    test::EngineSurface surface;
    whenMarketReady([](print::TFRM_MoBan& form) { form.close(); });
    m.designer->OpenTemplateMarket(surface, m.context);
    EXPECT_EQ(surface.file, report::designer::UntitledName);
    EXPECT_TRUE(surface.log.isEmpty());
    EXPECT_TRUE(m.posts().empty());
    EXPECT_TRUE(m.messages.isEmpty());
}
