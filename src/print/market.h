#pragma once
// The template market's texts, free of any window: the signed market address, and the
// decoding of the "kvrx://" links the market page offers templates through.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace posshell::print {

// The question before a template file is replaced (by a market download or a designer save):
// the file's name, then this text, under this caption.
namespace text {
inline const QString ReplaceCaption = QStringLiteral("请选择");
inline const QString ReplaceQuestion = QStringLiteral(" 已存在,要替换它吗？  ");
} // namespace text

inline const QString MarketMarker = QStringLiteral("Brisol软件模板市场");
inline const QString PrivateScheme = QStringLiteral("kvrx://");
inline const QString TemplateLinkPrefix = QStringLiteral("kvrx://moban/?");

// Where the market and the template cloud live and how requests are signed: pos.ini section
// "模板服务", keys "模板市场", "市场签名" and "模板云". The signing text is never logged.
struct TemplateServices {
    QString marketServer; // scheme and host; the page is "/moban.asp?" on it
    QString marketSignText;
    QString cloudServer;
};

inline const QString TemplateServicesSection = QStringLiteral("模板服务");

// The market address: the items ver, rndstr, user_key, mb_id, mb_type (the last three only when
// not empty) sorted without regard to case, joined by "&", then "&sign=" and the TextMD5 of
// that query followed by "&key=" and the signing text. Values are inserted unencoded, except that
// characters outside ASCII go as their GBK bytes, percent-encoded.
QString marketAddress(const TemplateServices& services, const QString& userKey,
                      const QString& templateId, const QString& templateType,
                      const QString& randomText);

// The random string: TextMD5 of the local time as "yymmddhhnnss" and the number as 8 digits.
QString marketRandomText(const QDateTime& now, int number);

// The address of a private link decoded: "+" is a space, "%" and two hex digits that byte (a
// zero byte or a malformed sequence is dropped with its two characters); bytes read as UTF-8.
QString decodeMarketLink(const QString& address);

// The items of a template link's query (after the prefix is removed): separated by "&", tabs
// and line breaks, not by spaces; an item that starts with a double quote runs to the next one.
QStringList splitLinkParams(const QString& text);

// The value of the first item "name=..." (name compared without regard to case); empty if none.
QString linkParam(const QStringList& items, const QString& name);

} // namespace posshell::print
