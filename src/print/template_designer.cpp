/*
 * Adds three things to the report designer: uploading a saved template to the template cloud,
 * naming new templates, and the template market. hooks installs SaveTemplate as the designer's
 * save and adds the "模板市场" menu, whose action runs OpenTemplateMarket; that opens the fetched
 * template, fills its texts, saves it through SaveTemplate and reopens it. Saving an opened
 * template uploads it on a worker thread while the main thread keeps painting; saving a new one
 * asks for a plain name and writes <TemplateDir>/<name>.rmf. The constructor fills every empty
 * setup function with a standard box, so later calls use them unchecked.
 */
#include "print/template_designer.h"

#include "platform/http_client.h"
#include "platform/textcodec.h"
#include "print/moban.h"
#include "print/print_command.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <thread>

namespace posshell::print {
namespace {

// Runs work on a worker thread while the calling (main) thread keeps painting; user input waits
// until it is done, so that no second save starts inside the first.
QString awaitOffMainThread(const std::function<QString()>& work)
{
    QString result;
    QEventLoop loop;
    // result is captured by reference; join runs before it is read, so the worker's write is
    // finished and visible when it is returned.
    std::thread worker([&] {
        result = work();
        // Queued, so a worker that finishes before exec starts still ends the loop: the quit waits
        // in the event queue until the loop runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QApplication::setOverrideCursor(Qt::WaitCursor);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
    worker.join();
    return result;
}

void standardMessage(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Information, text::Caption, message, QMessageBox::Ok, parent);
    box.exec();
}

bool standardQuestion(QWidget* parent, const QString& question)
{
    QMessageBox box(QMessageBox::Question, text::ReplaceCaption, question,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // The nearest to a system-modal box: above every window, nothing else takes input.
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

QByteArray encodeUploadValue(const QString& value)
{
    // The value is converted to GBK first, then form-encoded: a space becomes "+", and each GBK
    // byte of a Chinese character becomes "%" with two upper-case hex digits.
    return platform::formEncodeBytes(platform::toGbk(value), platform::HexCase::Upper);
}

QByteArray uploadAddress(const QString& cloudServer, const QString& userKey, const QString& fileId,
                         const QString& path)
{
    // Only the file name part of path is sent, so "/x/Report/7/sale.rmf" goes up as
    // file_name=sale.rmf; cloudServer is used as it is, with no separator added or removed.
    return cloudServer.toUtf8() + "/rm/update.php?user_key=" + encodeUploadValue(userKey) +
           "&file_id=" + encodeUploadValue(fileId) +
           "&file_name=" + encodeUploadValue(QFileInfo(path).fileName());
}

QString uploadTemplateFile(const QString& cloudServer, const UploadLimits& limits,
                           const QString& userKey, const QString& fileId, const QString& path)
{
    const QByteArray address = uploadAddress(cloudServer, userKey, fileId, path);
    // The address is checked before the file is read: one that does not parse or is not http or
    // https, such as one built from an empty cloudServer, ends at once with an empty result.
    const QUrl parsed = QUrl::fromEncoded(address);
    if (!parsed.isValid() ||
        (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))) {
        qWarning().noquote() << "template upload: no usable template cloud address";
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "template upload: cannot read" << path << file.errorString();
        return {};
    }
    const QByteArray body = file.readAll();
    // A read that reported an error sends nothing and returns empty.
    if (file.error() != QFileDevice::NoError)
        return {};
    file.close();

    namespace http = platform::http;
    http::Request request;
    request.url = address;
    request.post = true;
    request.body = body;
    // The body goes at once ("Expect:" off), as the tills sent it.
    request.headers << QByteArrayLiteral("Content-Type: application/octet-stream")
                    << QByteArrayLiteral("Expect:");
    request.limits.connectSeconds = limits.connectSeconds;
    request.limits.totalSeconds = limits.totalSeconds;
    const http::Reply reply = http::fetch(request);
    if (!reply.ok) {
        // The logged address drops its query, so the user key, file id and file name do not reach
        // the log.
        qWarning().noquote() << "template upload to"
                             << QUrl(parsed).adjusted(QUrl::RemoveQuery).toString()
                             << "failed:" << reply.error;
        return {};
    }
    // A successful reply is decoded even when its body is empty, and the caller cannot tell an
    // empty reply from a failure.
    return platform::fromGbk(reply.body);
}

// A fixed-size dialog with only a title and a close box; the layout's SetFixedSize below keeps it
// at the size of its contents.
TMB_INPUT::TMB_INPUT(MessageSink refuse, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      refuse_(std::move(refuse))
{
    setWindowTitle(QStringLiteral("请输入"));
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    requestLabel = new QLabel(QStringLiteral("请为模板设置一个名称"), this);
    requestLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(requestLabel);
    auto* row = new QHBoxLayout;
    nameLabel = new QLabel(QStringLiteral("模板名称："), this);
    nameEdit = new QLineEdit(this);
    nameEdit->setMinimumWidth(220);
    nameLabel->setBuddy(nameEdit);
    row->addWidget(nameLabel);
    row->addWidget(nameEdit);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    okButton = new QPushButton(QStringLiteral("确定"), this);
    okButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("取消"), this);
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    // The dialog's result as askName reads it after exec: hidden, and checked only by confirm.
    confirmedBox = new QCheckBox(this);
    confirmedBox->hide();
    connect(okButton, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
}

void TMB_INPUT::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the available area of its own screen each time it shows, whatever its parent.
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    nameEdit->setFocus();
}

void TMB_INPUT::confirm()
{
    const QString name = nameEdit->text();
    // An empty name neither refuses nor closes; the dialog waits for text.
    if (name.isEmpty())
        return;
    // The name becomes a file of the template folder and nothing else.
    if (!isPlainName(name)) {
        if (refuse_)
            refuse_(text::NameRefused);
        return;
    }
    confirmedBox->setChecked(true);
    accept();
}

void TMB_INPUT::cancel()
{
    reject();
}

TemplateDesigner::TemplateDesigner(TemplateDesignerSetup setup) : setup_(std::move(setup))
{
    // Each empty function gets a default here, so SaveTemplate and OpenTemplateMarket call
    // message, askReplace and askName without checking them.
    if (!setup_.message)
        setup_.message = &standardMessage;
    if (!setup_.askReplace)
        setup_.askReplace = &standardQuestion;
    if (!setup_.askName) {
        // The default ignores its parent and shows the dialog without one; refusals go to message
        // with a null parent, and message is captured by value, so the lambda does not refer to
        // this.
        setup_.askName = [message = setup_.message](QWidget*) -> std::optional<QString> {
            // Centred on the desktop, as a window of its own.
            TMB_INPUT dialog([&](const QString& t) { message(nullptr, t); });
            dialog.exec();
            if (!dialog.confirmedBox->isChecked())
                return std::nullopt;
            return dialog.nameEdit->text();
        };
    }
}

QString TemplateDesigner::UploadTemplate(const QString& userKey, const QString& fileId,
                                         const QString& path) const
{
    return uploadTemplateFile(setup_.services.cloudServer, setup_.uploadLimits, userKey, fileId,
                              path);
}

bool TemplateDesigner::SaveTemplate(DesignerSurface& designer, const TemplateContext& context) const
{
    QWidget* window = designer.window();
    const QString current = designer.currentFileName();
    // Any current file name other than the designer's untitled name, compared ignoring case,
    // counts as an opened template and is saved in place.
    if (current.compare(report::designer::UntitledName, Qt::CaseInsensitive) != 0) {
        // A save the designer could not do has been reported by it; nothing goes up.
        if (!designer.saveToFile(current))
            return false;
        // The upload runs off the main thread. A non-empty reply is shown; an empty one, which
        // includes every failure, shows nothing, and the save still counts as done.
        const QString reply = awaitOffMainThread(
            [&] { return UploadTemplate(context.UserKEY, context.FileID, current); });
        if (!reply.isEmpty())
            setup_.message(window, reply);
        designer.markSaved();
    } else {
        if (context.TemplateDir.isEmpty()) {
            setup_.message(window, text::NoTemplateFolder);
            return false;
        }
        const std::optional<QString> name = setup_.askName(window);
        if (!name)
            return false;
        if (!isPlainName(*name)) { // a name dialog of the host's may not check
            setup_.message(window, text::NameRefused);
            return false;
        }
        QDir().mkpath(context.TemplateDir);
        // E.g. TemplateDir "/opt/pos/Report/7" and name "sale" give "/opt/pos/Report/7/sale.rmf".
        const QString path =
            context.TemplateDir + QStringLiteral("/") + *name + QStringLiteral(".rmf");
        // An existing file is overwritten only after Yes; No ends the save as not saved.
        if (QFileInfo::exists(path) && !setup_.askReplace(window, *name + text::ReplaceQuestion))
            return false;
        // The cloud gets the template the next time it is saved.
        if (!designer.saveAs(path))
            return false;
    }
    // Reached only after a successful save on either path.
    designer.refreshCaptionAndButtons();
    return true;
}

void TemplateDesigner::OpenTemplateMarket(DesignerSurface& designer,
                                          const TemplateContext& context) const
{
    // Without a template folder the market would have nowhere of the customer's to write.
    if (context.TemplateDir.isEmpty()) {
        setup_.message(designer.window(), text::NoTemplateFolder);
        return;
    }
    // The market gets boxes that show without a parent, built from copies of the setup functions.
    auto message = setup_.message;
    auto ask = setup_.askReplace;
    TFRM_MoBan form(
        setup_.services, [message](const QString& t) { message(nullptr, t); },
        [ask](const QString& q) { return ask(nullptr, q); }, setup_.marketLimits);
    form.userKey = context.UserKEY;
    form.templateId = context.FileID;
    form.templateType = QStringLiteral("ReportMachine");
    form.templateFolder = context.TemplateDir;
    form.exec();
    // Only a market window that closes with Chk_exit checked goes on to open templatePath;
    // otherwise the designer is left as it was.
    if (!form.Chk_exit->isChecked())
        return;
    // If the fetched template cannot be opened, nothing is filled or saved.
    if (!designer.openWithoutAsking(form.templatePath))
        return;
    // Pairs go by index, once for each entry of linkParams: for n = 0, 1, … the value of T_n goes
    // into the object named by VCL_n, e.g. VCL_0 "Memo1" and T_0 "Shop" put "Shop" into Memo1; an
    // index with no VCL_n name is skipped.
    for (qsizetype n = 0; n < form.linkParams.size(); ++n) {
        const QString object = linkParam(form.linkParams, QStringLiteral("VCL_%1").arg(n));
        const QString value = linkParam(form.linkParams, QStringLiteral("T_%1").arg(n));
        if (!object.isEmpty())
            designer.setObjectText(object, value); // a name the template lacks is skipped
    }
    // The filled template is saved, and uploaded when it is an opened file, then opened again from
    // templatePath.
    SaveTemplate(designer, context);
    designer.openWithoutAsking(form.templatePath);
}

DesignerHooks TemplateDesigner::hooks(const TemplateContext& context) const
{
    DesignerHooks h;
    // Both hooks capture this and a copy of context; the menu action also holds designer by
    // reference, so the designer must outlive its menu.
    h.save = [this, context](DesignerSurface& designer) { return SaveTemplate(designer, context); };
    h.addMenus = [this, context](DesignerSurface& designer, QMenuBar& bar) {
        QMenu* market = bar.addMenu(QStringLiteral("模板市场"));
        QAction* choose = market->addAction(QStringLiteral("选择模板"));
        QObject::connect(choose, &QAction::triggered, market,
                         [this, context, &designer] { OpenTemplateMarket(designer, context); });
    };
    h.showHelpMenu = false;
    return h;
}

} // namespace posshell::print
