#pragma once
// The page-to-shell protocol, in one place.
//
// Two channels carry the cashier page's commands; the shell answers only by running script
// text in the page (bridge/page.h).
//
// 1. Console channel. The page writes a console message (console.log) made of fields
//    "key=value\r\n"; every field, the last included, ends with CR LF. getCommandField finds the
//    first "key=" anywhere in the message (so a key that is the tail of another key is found
//    inside the longer one when that comes first) and reads up to the next CR LF; an absent
//    key, an empty value and a field without a CR LF after it all read as empty. The field
//    "cmd" names the command, "variable" the page variable of the answer (default
//    qv_temp_var), "return" the callback template in which "[val]" stands for that variable.
//    Handling (ConsoleChannel::handle): the first group is tested in table order and at most
//    one runs; then "执行SQL", which, when it ran to its end, lets the second group be tested;
//    last, a message whose cmd is not "初始化" and that contains "pos_run://" anywhere runs the
//    command-line parameter query. Anything else does nothing; the browser's own console still
//    shows every message.
//
// 2. Dialog channel. The page raises alert/confirm/prompt; the browser never shows it and the
//    page gets no answer. The text is a framing text (DialogChannel::processCommandText):
//    "cmd_begin" empties the chunk buffer; a text containing "cmd_list=" appends its text from
//    the tenth character on; "cmd_end" takes the buffer's content (the buffer keeps it) and
//    goes on as the next test; a text containing "cmd_body=" is, from its tenth character on,
//    a JSON object run by the dispatcher; any other text is shown in the "系统提示" box.
//    Every member the dispatcher or a command reads is read as a JSON string by exact name:
//    absent = empty; any other JSON type ends the command silently, keeping what was done.
//
// Modules. Each module of commands is a bridge::Module (bridge/module.h): the application
// creates it, calls its bind() once at start-up to put its handlers into the channels' tables
// below, and shuts it down before the main window goes. Channels import no module.
//
// Threads. One command at a time, from every source. Everything that commands the shell or
// calls the page back enters one ordered queue on the main thread, Page::commands()
// (bridge/event_queue.h), and runs there only when the piece before it has ended:
//   source                        enters the queue                  what waits for it
//   console message of the page   TForm1::consoleMessage            nothing: answers are scripts
//   dialog of the page            TForm1::scriptDialog              nothing
//   address change (script frame) TForm1::consoleMessage            nothing
//   command server request        net MainThreadHandoff::run        the connection, up to
//                                                                   net::Module::MainThreadWait
//                                                                   before its command starts;
//                                                                   then to the command's end
//   relay forward's page step     net MainThreadHandoff::post       nothing, unless 256 scripts
//                                                                   wait: the relay's reply then
//                                                                   waits as above
//   MQTT event to the page        mqtt::MqttBridge::toPage          nothing (the reader only
//                                                                   waits for the hand-over)
//   scale block                   devices::Scale (reader thread)    nothing
//   registered window message     system::WindowMessages            nothing
//   hot key, input panel template input::Module::runWithText        nothing (text read at once)
//   window resize template        commands::WindowSettings          nothing
//   tray event                    TForm1's tray handlers            nothing
// A piece that waits in a nested loop - a message box, the preview, the designer, a program
// being waited for, the painting between the chunks of an answer (Page::processPendingEvents),
// a download - keeps the window painting and the page alive there, but nothing else from the
// queue runs inside it: what arrives meanwhile waits and runs after it, in arrival order. The
// window's close is the one exception: it decides at once and may end the application.
// Worker threads reach the main thread one way only, bridge/mainthread.h.
//
// Unhandled messages. A command name that is in the tables below but whose module has not
// bound a handler does nothing, like an unknown name. A failure that a console command does not
// catch (a CommandError or any std::exception) reaches the top-level error reporter, which shows
// its text in a message box; the shell goes on. A failure inside a dialog command is dropped.
//
// Command names are compared exactly and case-sensitively. Each appears once, here, and the
// order in which both channels test them is the one table at the end (commandTable): the
// console groups and the dispatcher's steps are read from it, nowhere else.

#include <QString>

#include <vector>

namespace posshell::bridge::cmd {

#define POSSHELL_CMD(id, text) inline const QString id = QStringLiteral(text)

// Console channel, first group, in the order they are tested.
POSSHELL_CMD(Cmd, "cmd");
POSSHELL_CMD(Exec, "exec");
POSSHELL_CMD(SQLiteCreate, "SQLite_Create");
POSSHELL_CMD(SQLiteGetTable, "SQLite_GetTable");
POSSHELL_CMD(SQLiteFree, "SQLite_Free");
POSSHELL_CMD(AppInCreate, "AppIn_Create");
POSSHELL_CMD(AppInHandGet, "AppIn_Hand_Get");
POSSHELL_CMD(AppInWinSizeSet, "AppIn_WinSize_Set");
POSSHELL_CMD(AppInWinMaxSet, "AppIn_WinMax_Set");
POSSHELL_CMD(AppInClose, "AppIn_Close");
POSSHELL_CMD(RegisterWindowMessage, "RegisterWindowMessage");
POSSHELL_CMD(GetWindowMessageId, "GetWindowMessageId");
POSSHELL_CMD(SendWindowMessage, "SendWindowMessage");
POSSHELL_CMD(AppTerminate, "APP_Terminate");
POSSHELL_CMD(AppMutex, "APP_Mutex");
POSSHELL_CMD(Chdir, "chdir");
POSSHELL_CMD(ShowWindow, "显示窗口");
POSSHELL_CMD(HideWindow, "隐藏窗口");
POSSHELL_CMD(RegWrite, "reg_Write");
POSSHELL_CMD(RegRead, "reg_Read");
POSSHELL_CMD(RegDel, "reg_Del");
POSSHELL_CMD(RegDelKey, "reg_DelKey");
POSSHELL_CMD(ReadFile, "读取文件");
POSSHELL_CMD(WriteFile, "写入文件");
POSSHELL_CMD(CreateAccess, "创建ACCESS");
// Between the groups.
POSSHELL_CMD(ExecuteSql, "执行SQL");
// Console channel, second group.
POSSHELL_CMD(MqttConnect, "连接MQTT");
POSSHELL_CMD(MqttPublish, "推送MQTT");
POSSHELL_CMD(MqttPing, "发送心跳MQTT");
POSSHELL_CMD(MqttSubscribe, "订阅MQTT");
POSSHELL_CMD(MqttUnsubscribe, "取消订阅MQTT");
POSSHELL_CMD(Initialize, "初始化"); // also a dialog command
// Marker of the command-line parameter query.
POSSHELL_CMD(PosRunMarker, "pos_run://");

// Dialog channel, in the dispatcher's order.
POSSHELL_CMD(Close, "close");
POSSHELL_CMD(RestoreWindow, "还原窗口");
POSSHELL_CMD(MaximizeWindow, "最大化窗口");
POSSHELL_CMD(MinimizeWindow, "最小化窗口");
POSSHELL_CMD(Copy, "复制");
POSSHELL_CMD(StartServer, "启动服务器");
// "初始化" (Initialize) comes here.
POSSHELL_CMD(Download, "下载");
POSSHELL_CMD(Print, "打印");
// The print journal: beyond the Windows tills' commands.
POSSHELL_CMD(PrintJournalList, "打印记录");
POSSHELL_CMD(Reprint, "重打印");
POSSHELL_CMD(ExportPrintJournal, "导出打印记录");
POSSHELL_CMD(DisplayConnect, "连接价格显示器");
POSSHELL_CMD(DisplayWrite, "写价格显示器");
POSSHELL_CMD(DisplayDisconnect, "断开价格显示器");
POSSHELL_CMD(ScaleConnect, "连接电子秤");
POSSHELL_CMD(ScaleDisconnect, "断开电子秤");
POSSHELL_CMD(OpenDrawer, "开钱箱");
POSSHELL_CMD(PrinterStatus, "打印机状态"); // beyond the Windows set: CUPS queue state
POSSHELL_CMD(WriteDiyIni, "写DIY_ini");
POSSHELL_CMD(ReadDiyIni, "读DIY_ini");
POSSHELL_CMD(WriteIni, "写ini");
POSSHELL_CMD(ReadIni, "读ini");
POSSHELL_CMD(SetHotkeys, "设置热键");
POSSHELL_CMD(ClearHotkeys, "清空热键");
POSSHELL_CMD(OpenFile, "打开文件");
POSSHELL_CMD(ShowPanel, "显示面板");
POSSHELL_CMD(HidePanel, "隐藏面板");

#undef POSSHELL_CMD

} // namespace posshell::bridge::cmd

namespace posshell::bridge::member {
// Members the dispatcher reads itself; a command's own members are named in its module.
inline const char* const Cmd = "cmd";
inline const char* const Variable = "variable";
inline const char* const PanelText = "文本框赋值";
inline const char* const PanelPrompt = "提示";
inline const char* const ScaleWrite = "写电子秤";
inline const char* const ScaleTemplate = "读电子秤";
inline const char* const SetTerminal = "设置终端号";
inline const char* const GetTerminal = "获取终端号";
} // namespace posshell::bridge::member

namespace posshell::bridge::framing {
inline const QString Begin = QStringLiteral("cmd_begin");
inline const QString List = QStringLiteral("cmd_list=");
inline const QString End = QStringLiteral("cmd_end");
inline const QString Body = QStringLiteral("cmd_body=");
inline constexpr int PrefixLength = 9;
} // namespace posshell::bridge::framing

namespace posshell::bridge::answer {
// The short answers every command shares.
inline const QString Ok = QStringLiteral("1");
inline const QString Failed = QStringLiteral("-1");
inline const QString Nothing = QStringLiteral("0");
} // namespace posshell::bridge::answer

namespace posshell::bridge {

// Where an entry of the command table stands, in the order the channels test them.
enum class Step {
    ConsoleFirst,   // console, first group: at most one runs, then the message ends
    ConsoleGate,    // console, "执行SQL": reaching its end lets the second group be tested
    ConsoleSecond,  // console, second group: at most one runs
    DialogContinue, // dialog: runs when named, and the dispatch goes on
    DialogEnd,      // dialog: runs when named, and the dispatch ends
    DialogPanel,    // dialog: the input panel's text and prompt, for every command reaching it
    DialogMember,   // dialog: a member-driven step, run when the member is not empty
};

// One entry: a command name, or a member name for Step::DialogMember, or nothing for the
// panel step.
struct CommandEntry {
    QString name;
    Step step;
};

// Both channels' order, written once. A name may stand once per channel ("初始化" does twice).
inline const std::vector<CommandEntry>& commandTable()
{
    static const std::vector<CommandEntry> table = {
        // Console channel.
        {cmd::Cmd, Step::ConsoleFirst},
        {cmd::Exec, Step::ConsoleFirst},
        {cmd::SQLiteCreate, Step::ConsoleFirst},
        {cmd::SQLiteGetTable, Step::ConsoleFirst},
        {cmd::SQLiteFree, Step::ConsoleFirst},
        {cmd::AppInCreate, Step::ConsoleFirst},
        {cmd::AppInHandGet, Step::ConsoleFirst},
        {cmd::AppInWinSizeSet, Step::ConsoleFirst},
        {cmd::AppInWinMaxSet, Step::ConsoleFirst},
        {cmd::AppInClose, Step::ConsoleFirst},
        {cmd::RegisterWindowMessage, Step::ConsoleFirst},
        {cmd::GetWindowMessageId, Step::ConsoleFirst},
        {cmd::SendWindowMessage, Step::ConsoleFirst},
        {cmd::AppTerminate, Step::ConsoleFirst},
        {cmd::AppMutex, Step::ConsoleFirst},
        {cmd::Chdir, Step::ConsoleFirst},
        {cmd::ShowWindow, Step::ConsoleFirst},
        {cmd::HideWindow, Step::ConsoleFirst},
        {cmd::RegWrite, Step::ConsoleFirst},
        {cmd::RegRead, Step::ConsoleFirst},
        {cmd::RegDel, Step::ConsoleFirst},
        {cmd::RegDelKey, Step::ConsoleFirst},
        {cmd::ReadFile, Step::ConsoleFirst},
        {cmd::WriteFile, Step::ConsoleFirst},
        {cmd::CreateAccess, Step::ConsoleFirst},
        {cmd::ExecuteSql, Step::ConsoleGate},
        {cmd::MqttConnect, Step::ConsoleSecond},
        {cmd::MqttPublish, Step::ConsoleSecond},
        {cmd::MqttPing, Step::ConsoleSecond},
        {cmd::MqttSubscribe, Step::ConsoleSecond},
        {cmd::MqttUnsubscribe, Step::ConsoleSecond},
        {cmd::Initialize, Step::ConsoleSecond},
        // Dialog channel: the dispatcher's steps.
        {cmd::Close, Step::DialogContinue},
        {cmd::RestoreWindow, Step::DialogContinue},
        {cmd::MaximizeWindow, Step::DialogContinue},
        {cmd::MinimizeWindow, Step::DialogContinue},
        {cmd::Copy, Step::DialogEnd},
        {cmd::StartServer, Step::DialogEnd},
        {QString(), Step::DialogPanel},
        {cmd::Initialize, Step::DialogEnd},
        {cmd::Download, Step::DialogEnd},
        {cmd::Print, Step::DialogEnd},
        {cmd::PrintJournalList, Step::DialogEnd},
        {cmd::Reprint, Step::DialogEnd},
        {cmd::ExportPrintJournal, Step::DialogEnd},
        {cmd::DisplayConnect, Step::DialogEnd},
        {cmd::DisplayWrite, Step::DialogEnd},
        {cmd::DisplayDisconnect, Step::DialogEnd},
        {cmd::ScaleConnect, Step::DialogEnd},
        {cmd::ScaleDisconnect, Step::DialogEnd},
        {cmd::OpenDrawer, Step::DialogEnd},
        {cmd::PrinterStatus, Step::DialogEnd},
        {QString::fromUtf8(member::ScaleWrite), Step::DialogMember},
        {QString::fromUtf8(member::ScaleTemplate), Step::DialogMember},
        {cmd::WriteDiyIni, Step::DialogContinue},
        {cmd::ReadDiyIni, Step::DialogContinue},
        {cmd::WriteIni, Step::DialogContinue},
        {cmd::ReadIni, Step::DialogContinue},
        {cmd::SetHotkeys, Step::DialogContinue},
        {cmd::ClearHotkeys, Step::DialogContinue},
        {QString::fromUtf8(member::SetTerminal), Step::DialogMember},
        {QString::fromUtf8(member::GetTerminal), Step::DialogMember},
        {cmd::OpenFile, Step::DialogContinue},
        {cmd::ShowPanel, Step::DialogContinue},
        {cmd::HidePanel, Step::DialogContinue},
    };
    return table;
}

inline bool isConsoleStep(Step s)
{
    return s == Step::ConsoleFirst || s == Step::ConsoleGate || s == Step::ConsoleSecond;
}

} // namespace posshell::bridge
