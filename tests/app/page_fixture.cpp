/*
 * Gives each page test a temporary folder, a fresh profile and a real TForm1. SetUp must run
 * first. createForm points every path in the config into the folder, and openPage writes
 * index.html, loads it and waits until the script frame shows that URL with readyState complete.
 * eval runs script in the main world and spins the event loop until the callback arrives, and
 * waitFor and waitForValue poll on top of it.
 */
#include "page_fixture.h"

#include "app/webpage.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

namespace posshell::test {

void PageFixture::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    profile = std::make_unique<QWebEngineProfile>(); // off the record: nothing shared between tests
}

void PageFixture::TearDown()
{
    // The window goes before the profile it was created with; processEvents then lets deferred
    // deletions run.
    form.reset();
    profile.reset();
    QCoreApplication::processEvents();
}

QString PageFixture::writePage(const QString& name, const QString& html)
{
    QFile f(dir.filePath(name));
    // An empty string is returned when the file cannot be written.
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(html.toUtf8());
    return QUrl::fromLocalFile(dir.filePath(name)).toString();
}

void PageFixture::createForm(const QString& pageAddress, bool debug)
{
    app::Config c;
    c.programFolder = dir.path();
    c.userFolder = dir.path();
    c.posIniPath = dir.filePath(QStringLiteral("pos.ini"));
    c.qvIniPath = dir.filePath(QStringLiteral("qv.ini"));
    c.cachePath = dir.filePath(QStringLiteral("cache"));
    c.cookiePath = dir.filePath(QStringLiteral("brisolhub"));
    c.pageAddress = pageAddress;
    c.debug = debug;
    c.commandLine = {QStringLiteral("/opt/posshell/posshell")};
    form = std::make_unique<app::TForm1>(c, profile.get());
    form->show();
}

void PageFixture::openPage(const QString& html)
{
    QString url = writePage(QStringLiteral("index.html"), html);
    createForm(url);
    form->loadPage();
    // All three conditions must hold: a script frame exists, it shows this URL, and the document
    // has finished loading.
    ASSERT_TRUE(waitFor([&] {
        return form->hasScriptFrame() && form->scriptFrameUrl() == url &&
               eval(QStringLiteral("document.readyState")).toString() == QLatin1String("complete");
    })) << "page did not load";
}

QVariant PageFixture::eval(const QString& expression)
{
    QVariant result;
    bool done = false;
    form->browserPage()->runJavaScript(expression, QWebEngineScript::MainWorld,
                                       [&](const QVariant& v) {
                                           result = v;
                                           done = true;
                                       });
    QElapsedTimer t;
    t.start();
    // After 15 seconds without a callback, result is still an invalid QVariant.
    while (!done && t.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result;
}

bool PageFixture::waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    return waitUntil(pred, timeoutMs);
}

bool PageFixture::waitForValue(const QString& expression, const QVariant& expected, int timeoutMs)
{
    return waitFor([&] { return eval(expression) == expected; }, timeoutMs);
}

} // namespace posshell::test
