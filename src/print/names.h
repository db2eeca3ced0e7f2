#pragma once
// The page's printing vocabulary: the members of "打印" and "打印机状态", the pos.ini keys of the
// template services and of printing, the template market's link and its settings file, and the
// names a template's scripts find in the report context. The command names themselves live in
// bridge/protocol.h; the journal commands' members are in journal_commands.h.

#include <QString>

namespace posshell::print {

namespace member {
// "打印", read in this order.
inline const char* const Operation = "操作";
inline const char* const ChoosePrinter = "选择打印机";
inline const char* const TemplateName = "mb_file";
inline const char* const SaveFile = "savefile";
inline const char* const UpdateAddress = "update_rmf";
inline const char* const UpdateMd5 = "update_rmf_md5";
inline const char* const Body = "body";
inline const char* const UserKey = "UserKEY";
inline const char* const FileId = "FileID";
inline const char* const Copies = "Copies";
inline const char* const PrintDone = "事件_打印结束";
// "打印机状态".
inline const char* const Printer = "打印机";
inline const char* const PrinterStatusDone = "事件_打印机状态";
} // namespace member

// The operations of "打印" (member 操作).
namespace op {
inline const QString Preview = QStringLiteral("预览");
inline const QString Design = QStringLiteral("设计");
inline const QString Debug = QStringLiteral("调试");
inline const QString Print = QStringLiteral("打印");
inline const QString Save = QStringLiteral("保存");
inline const QString Jpeg = QStringLiteral("导出JPG");
} // namespace op

// The names a template's scripts and the designer's additions read from the report context.
namespace context {
inline const QString FileId = QStringLiteral("FileID");
inline const QString UserKey = QStringLiteral("UserKEY");
inline const QString TemplateDir = QStringLiteral("TemplateDir");
} // namespace context

namespace ini {
// pos.ini, the template services' section.
inline const QString MarketServer = QStringLiteral("模板市场");
inline const QString MarketSign = QStringLiteral("市场签名");
inline const QString CloudServer = QStringLiteral("模板云");
// pos.ini [打印].
inline const QString PrintSection = QStringLiteral("打印");
inline const QString JobTimeout = QStringLiteral("job_timeout");
// pos.ini, the journal's section.
inline const QString JournalEnabled = QStringLiteral("启用");
inline const QString ReprintKey = QStringLiteral("热键");
inline const QString KeepDays = QStringLiteral("保留天数");
inline const QString CapacityMb = QStringLiteral("容量MB");
// qv.ini: the till's terminal number.
inline const QString TerminalSection = QStringLiteral("终端设置");
inline const QString TerminalKey = QStringLiteral("终端号");
// 配置.ini in a template folder: the default template.
inline const QString TemplateSettingsFile = QStringLiteral("配置.ini");
inline const QString TemplateSection = QStringLiteral("模板设置");
inline const QString DefaultTemplate = QStringLiteral("默认模板");
} // namespace ini

// The market page's link parameters of a template to download.
namespace link {
inline const QString Template = QStringLiteral("mb");
inline const QString Title = QStringLiteral("mbbt");
inline const QString MakeDefault = QStringLiteral("mrmb");
} // namespace link

} // namespace posshell::print
