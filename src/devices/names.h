#pragma once
// Members, defaults and texts of the till device commands, in one place.

#include <QString>

namespace posshell::devices {

namespace member {
inline const char* const Port = "串口";
inline const char* const BaudRate = "波特率";
inline const char* const ReadTimeout = "读超时";
inline const char* const Amount = "金额";
inline const char* const Kind = "类型";
} // namespace member

namespace text {
// The connect failure box: Port + the port name + ConnectFailed.
inline const QString Port = QStringLiteral("串口");
inline const QString ConnectFailed =
    QStringLiteral("连接失败，请确认该串口有效且未被其他程序占用！");
inline const QString DisplayCaption = QStringLiteral("连接价格显示器");
inline const QString ScaleCaption = QStringLiteral("连接电子秤");
// The raw job that kicks the drawer.
inline const QString DrawerDocument = QStringLiteral("开钱箱");
} // namespace text

// The display driver: a file beside the program selects it; its window is found by class and
// caption.
namespace driver {
inline const QString File = QStringLiteral("pdhost");
inline const QString WindowClass = QStringLiteral("TForm1");
inline const QString WindowTitle = QStringLiteral("客显驱动");
inline constexpr int AnswerTimeoutMs = 1000;
} // namespace driver

} // namespace posshell::devices
