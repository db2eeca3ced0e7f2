#pragma once
// What the print command adds to the report designer: a save that also uploads the template to
// the template cloud, the name dialog that stores a new report in the customer's template
// folder, and the "模板市场" menu that fetches a template from the market and fills in the
// texts its link carries. Main thread only; everything waits modally inside a designer action.

#include "print/form_rm.h"
#include "print/form_update.h"
#include "print/market.h"
#include "report/designer/designer.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace posshell::print {

using report::designer::DesignerHooks;
using report::designer::DesignerSurface;

namespace text {
inline const QString NameRefused = QStringLiteral("模板名称不能包含 \\ / : 或 ..，请换一个名称。");
inline const QString NoTemplateFolder = QStringLiteral("没有模板文件夹，无法保存或下载模板。");
} // namespace text

// The template cloud must answer within these times; the designer waits (disabled, events
// still handled) meanwhile, so a cloud that is down costs at most totalSeconds per save.
struct UploadLimits {
    long connectSeconds = 10;
    long totalSeconds = 30;
};

// One upload value as the template cloud reads it: its GBK bytes, letters, digits and
// @!$'()*-._ as they are, a space as "+", every other byte as "%" and two upper-case digits.
QByteArray encodeUploadValue(const QString& value);

// The upload address: <cloudServer>/rm/update.php?user_key=..&file_id=..&file_name=.. with
// the file name being the last component of path.
QByteArray uploadAddress(const QString& cloudServer, const QString& userKey, const QString& fileId,
                         const QString& path);

// UploadTemplate: POSTs the file's bytes to the upload address and returns the reply read as
// GBK. Empty on any failure (no file, no connection, no success status, time-out); never
// throws, shows nothing. Runs on any thread.
QString uploadTemplateFile(const QString& cloudServer, const UploadLimits& limits,
                           const QString& userKey, const QString& fileId, const QString& path);

// The "请输入" dialog that names a new template (TMB_INPUT).
class TMB_INPUT : public QDialog {
public:
    // refuse: shows why a typed name cannot be taken (a modal "系统提示" box).
    explicit TMB_INPUT(MessageSink refuse, QWidget* parent = nullptr);

    // "确定": with a plain name in nameEdit, confirmedBox is checked and the dialog closes; an
    // empty text keeps it open; a name with a folder part is refused and the dialog stays.
    void confirm();
    // "取消" (also Esc and the close box): closes unconfirmed.
    void cancel();

    QLabel* requestLabel = nullptr; // the centred request line
    QLabel* nameLabel = nullptr;    // "模板名称："
    QLineEdit* nameEdit = nullptr;
    QPushButton* okButton = nullptr;     // 确定, the default button
    QPushButton* cancelButton = nullptr; // 取消
    QCheckBox* confirmedBox = nullptr;   // hidden; checked when confirmed

protected:
    void showEvent(QShowEvent* event) override;

private:
    MessageSink refuse_;
};

// How the designer additions talk to the user and where the servers are. Empty functions use
// the standard boxes over the designer's window.
struct TemplateDesignerSetup {
    TemplateServices services;
    DownloadLimits marketLimits;
    UploadLimits uploadLimits;
    // A modal "系统提示" box with an OK button and the information icon.
    std::function<void(QWidget* parent, const QString& text)> message;
    // The modal "请选择" question with Yes and No; true for Yes.
    std::function<bool(QWidget* parent, const QString& question)> askReplace;
    // Shows TMB_INPUT modally; the confirmed name, or nothing.
    std::function<std::optional<QString>(QWidget* parent)> askName;
};

// The designer additions of one print module (see the file comment).
class TemplateDesigner {
public:
    explicit TemplateDesigner(TemplateDesignerSetup setup);

    // SaveTemplate: the designer's save. An opened template is saved in place and uploaded
    // (the cloud's reply, if any, is shown); a new report is named with TMB_INPUT and saved as
    // <TemplateDir>/<name>.rmf without upload. True when the report was saved.
    bool SaveTemplate(DesignerSurface& designer, const TemplateContext& context) const;

    // UploadTemplate: uploadTemplateFile to the configured cloud.
    QString UploadTemplate(const QString& userKey, const QString& fileId,
                           const QString& path) const;

    // OpenTemplateMarket: the "选择模板" action. After the market window fetched a template,
    // opens it, puts each T_n into the object VCL_n, saves (and uploads) it with SaveTemplate
    // and opens it again.
    void OpenTemplateMarket(DesignerSurface& designer, const TemplateContext& context) const;

    // The hooks for a designer opened on a template of that context: SaveTemplate as its save,
    // the "模板市场" menu with "选择模板", no help menu. The object must outlive the designer.
    DesignerHooks hooks(const TemplateContext& context) const;

    const TemplateDesignerSetup& setup() const { return setup_; }

private:
    TemplateDesignerSetup setup_;
};

} // namespace posshell::print
