#pragma once
// The pos.ini settings of the local servers and downloads, all in section 系统设置
// (see docs/net.md).

#include <QString>

namespace posshell::net::setting {

// The address both servers listen on: 127.0.0.1 unless set (0.0.0.0 = every local address).
inline const QString ListenAddress = QStringLiteral("http_listen_address");
inline const QString DefaultListenAddress = QStringLiteral("127.0.0.1");
// 1 starts the command server at start-up; anything else leaves it closed.
inline const QString CommandServer = QStringLiteral("command_server");
// Its port; 18 unless set. Below 1024 the program needs CAP_NET_BIND_SERVICE.
inline const QString CommandServerPort = QStringLiteral("command_server_port");
constexpr int DefaultCommandServerPort = 18;
// The secret every request to the command server carries (header X-Command-Server-Key or field
// command_server_key). Written at install into a new pos.ini; when it is empty and the command
// server is to start, the shell writes a fresh random one first.
inline const QString CommandServerKey = QStringLiteral("command_server_key");
// Bytes the chunks of one command may gather (default 16 MiB); a command that would pass it is
// dropped whole.
inline const QString ChunkBufferLimit = QStringLiteral("chunk_buffer_limit");
constexpr int DefaultChunkBufferLimit = 16 * 1024 * 1024;
// Seconds a relay forward may take in all (default 30).
inline const QString RelayTimeout = QStringLiteral("relay_timeout");
constexpr int DefaultRelayTimeout = 30;
// Seconds a download may go without receiving a byte before it fails (default 60).
inline const QString DownloadStallTimeout = QStringLiteral("download_stall_timeout");
constexpr int DefaultDownloadStallTimeout = 60;
// Seconds a "下载" may take in all, however steadily the bytes drip (default 600).
inline const QString DownloadTotalTimeout = QStringLiteral("download_total_timeout");
constexpr int DefaultDownloadTotalTimeout = 600;

} // namespace posshell::net::setting
