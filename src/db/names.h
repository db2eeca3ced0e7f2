#pragma once
// Field names, answers and event texts of the database commands, in one place.

#include "bridge/protocol.h"

#include <QString>

namespace posshell::db {

namespace field {
inline const QString SelectDb = QStringLiteral("Select_DB");
inline const QString FileName = QStringLiteral("file_name");
inline const QString Sql = QStringLiteral("SQL");
inline const QString DbName = QStringLiteral("db_name");
inline const QString OleObjectName = QStringLiteral("db_oleobject_name");
inline const QString ConnectionString = QStringLiteral("connectionString");
inline const QString Convert = QStringLiteral("convert");
} // namespace field

namespace answer = bridge::answer;

// Event object texts of "创建ACCESS" and "执行SQL" (script object literals, not JSON).
namespace event {
inline const QString FileExists =
    QStringLiteral("{event:\"CreateOleObject\",code:-1,msg:\"文件已存在\"}");
inline const QString Created =
    QStringLiteral("{event:\"CreateOleObject\",code:1,msg:\"创建成功！\"}");
inline const QString CreateFailed =
    QStringLiteral("{event:\"CreateOleObject\",code:-2,msg:\"对象创建失败\"}");
inline const QString Connected = QStringLiteral("{event:\"Connected\",code:1,msg:\"连接成功！\"}");
inline const QString ConnectFailed =
    QStringLiteral("{event:\"Connected\",code:-1,msg:\"连接失败！\"}");
inline const QString SqlFailed = QStringLiteral("{event:\"SQL\",code:-1,msg:\"SQL执行失败！\"}");
inline const QString SqlDone = QStringLiteral("{event:\"SQL\",code:2,msg:\"SQL执行结束\"}");
inline const QString RowPrefix = QStringLiteral("{event:\"SQL\",code:1,msg:\"SQL执行中\",data:");
inline const QString RowSuffix = QStringLiteral("}");
} // namespace event

} // namespace posshell::db
