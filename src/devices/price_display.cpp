/*
 * Drives the price display either through a driver program, when its marker file sits in the
 * program folder, or directly over a serial port. connect opens the port and shows a message box
 * when that fails. write either hands a key-value text to the driver window as GBK, or clears the
 * display and sends a frame built by frame and formatAmount.
 */
#include "devices/price_display.h"

#include "devices/names.h"
#include "devices/serial_settings.h"
#include "platform/textcodec.h"
#include "platform/x11_copydata.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdio>

namespace posshell::devices {
namespace {

// Adds one to a string of decimal digits.
void increment(std::string& digits)
{
    // Carries from the right: "199" becomes "200", and all nines grow a digit, so "99" becomes
    // "100".
    for (auto i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

} // namespace

PriceDisplay::PriceDisplay(bridge::Host& boxes, QString programFolder)
    : boxes_(boxes), programFolder_(std::move(programFolder))
{}

void PriceDisplay::connect(const bridge::JsonCommand& command)
{
    // Any open port is closed first, so a failed reconnect leaves no port open.
    port_.close();
    const SerialConnect c = readSerialConnect(command, DefaultBaudRate);
    // The name is kept even when opening fails.
    commName_ = c.port;
    if (!port_.open(commName_, c.settings, nullptr)) {
        qDebug().noquote() << "price display:" << port_.errorString();
        boxes_.showMessage(text::Port + c.port + text::ConnectFailed, text::DisplayCaption);
    }
}

void PriceDisplay::write(const QString& kind, const QString& amount)
{
    // While the driver file is present the serial port is not used at all.
    if (driverInstalled()) {
        sendToDisplayDriver(driverText(kind, amount));
        return;
    }
    // 0x0C clears the display first; if even that write fails nothing more is sent, and an unknown
    // kind sends only the clear.
    if (!port_.write(QByteArray(1, '\x0C')))
        return;
    const QByteArray f = frame(kind, amount);
    if (!f.isEmpty())
        port_.write(f);
}

void PriceDisplay::disconnect()
{
    port_.close();
}

bool PriceDisplay::driverInstalled() const
{
    return QFileInfo::exists(QDir(programFolder_).filePath(driver::File));
}

bool PriceDisplay::sendToDisplayDriver(const QString& text)
{
    QByteArray block = platform::toGbk(text);
    // The block ends in a NUL byte.
    block.append('\0');
    const auto result = platform::sendCopyData({driver::WindowClass, driver::WindowTitle}, 0, block,
                                               driver::AnswerTimeoutMs);
    if (result == platform::CopyDataResult::TimedOut)
        qDebug() << "price display: the driver did not answer in time";
    // A timeout still counts as delivered; the other non-handled results count as failure.
    return result == platform::CopyDataResult::Handled ||
           result == platform::CopyDataResult::TimedOut;
}

QString PriceDisplay::formatAmount(const QString& amount)
{
    bool ok = false;
    double v = amount.toDouble(&ok);
    // Text that is not a number, and infinite or NaN values, show as 0.00.
    if (!ok || !std::isfinite(v))
        v = 0;
    // Fifteen significant digits, then decimal rounding: "2.675" shows as 2.68, as typed.
    char buf[64];
    // Trace of "2.675": "2.67500000000000e+00" gives the 15 digits 267500000000000 and exponent 0,
    // so shift is -12. The first 16 characters of 13 zeros plus the digits end in 267. The next
    // digit, 5, rounds that up to 268, shown as 2.68.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9')
            digits += *p;
    }
    const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    // value * 100 = digits * 10^(exponent - 12)
    const int shift = exponent - 12;
    std::string cents;
    if (shift >= 0) {
        cents = digits + std::string(static_cast<size_t>(shift), '0');
    } else {
        const auto cut = static_cast<size_t>(-shift);
        // Padding with cut + 1 zeros keeps at least one character before the cut even for tiny
        // values. For example, 0.004 has shift -15, leaving all zeros and giving 0.00.
        std::string padded = std::string(cut + 1, '0') + digits;
        cents = padded.substr(0, padded.size() - cut);
        const char next = padded[padded.size() - cut];
        if (next >= '5')
            increment(cents);
    }
    const auto first = cents.find_first_not_of('0');
    cents = first == std::string::npos ? std::string() : cents.substr(first);
    const bool zero = cents.empty();
    // At least three digits leave one before the point, e.g. "5" becomes "005" and then "0.05".
    if (cents.size() < 3)
        cents.insert(0, 3 - cents.size(), '0');
    cents.insert(cents.size() - 2, 1, '.');
    // A negative value that rounds to zero gets no sign.
    if (v < 0 && !zero)
        cents.insert(0, 1, '-');
    return QString::fromStdString(cents);
}

QByteArray PriceDisplay::frame(const QString& kind, const QString& amount)
{
    static const QString kinds[] = {QStringLiteral("单价"), QStringLiteral("总计"),
                                    QStringLiteral("收款"), QStringLiteral("找零")};
    for (int i = 0; i < 4; ++i) {
        if (kind == kinds[i]) {
            QByteArray f("\x1B"
                         "s");
            // The kind's position selects the digit '1' to '4'; e.g. the second kind with amount
            // "12.5" gives ESC s 2 ESC Q A 12.50 CR.
            f.append(static_cast<char>('1' + i));
            f.append("\x1B"
                     "QA");
            f.append(formatAmount(amount).toLatin1());
            f.append('\r');
            return f;
        }
    }
    return {};
}

QString PriceDisplay::driverText(const QString& kind, const QString& amount)
{
    // Lines end in CR LF; the amount is passed as given, not through formatAmount.
    return QStringLiteral("cmd=数据\r\nleixing=") + kind + QStringLiteral("\r\nMoney_String=") +
           amount + QStringLiteral("\r\n");
}

} // namespace posshell::devices
