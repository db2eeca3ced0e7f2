#pragma once
// The page's vocabulary for the local servers and downloads: the members of "启动服务器" and
// "下载", and the request parameters the relay reads and adds. The command names themselves
// live in bridge/protocol.h; the pos.ini settings in settings.h.

namespace posshell::net {

namespace member {
// "启动服务器".
inline const char* const RelayTarget = "回传URL";
inline const char* const PageTemplate = "接收事件";
inline const char* const OperationType = "操作类型";
inline const char* const Port = "端口";
// "下载".
inline const char* const ProgressEvent = "事件_下载进度";
inline const char* const EndEvent = "事件_下载结束";
inline const char* const Address = "下载地址";
inline const char* const SavePath = "保存路径";
} // namespace member

// Request parameters: the command server's text, and the relay's body and operation type.
namespace param {
inline constexpr char Command[] = "cmd";
inline constexpr char Body[] = "body";
inline constexpr char OperationType[] = "cmd_type";
} // namespace param

} // namespace posshell::net
