#include "report/memo_text.h"

#include <QFontMetricsF>
#include <QMutex>

#include <cmath>
#include <tuple>
#include <vector>

namespace posshell::report {

namespace {

// A font's leading at a resolution. QFontMetricsF looks the font up in the font database
// every time (about 200,000 instructions), and each document is painted on a new device.
double leadingOf(const QFont& font, const QPaintDevice* device)
{
    // Lock: leadingLock guards leadings (never freed: fonts must not outlive the application).
    static QMutex leadingLock;
    static auto* leadings = new std::vector<std::tuple<QFont, int, double>>;
    const int dpi = device ? device->logicalDpiY() : 0;
    QMutexLocker locker(&leadingLock);
    for (const auto& [known, knownDpi, leading] : *leadings) {
        if (knownDpi == dpi && known == font)
            return leading;
    }
    const double leading = QFontMetricsF(font, const_cast<QPaintDevice*>(device)).leading();
    if (leadings->size() >= 64) // a template's few fonts; many would mean a designer at work
        leadings->erase(leadings->begin());
    leadings->emplace_back(font, dpi, leading);
    return leading;
}

} // namespace

bool MemoText::layOut(const QFont& font, const QPaintDevice* device, const QRectF& r, int flags,
                      const QString& source)
{
    if (!(source_ == font) || device_ != device || !layout_) {
        source_ = font;
        device_ = device;
        // The font resolved for the device once: a layout given a font of another resolution
        // copies it and looks its engine up again, for every text.
        font_ = device ? QFont(font, device) : font;
        leading_ = leadingOf(font, device);
    }
    text_ = source;
    for (QChar& c : text_) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
        else if (c == QLatin1Char('\n'))
            c = QChar::LineSeparator;
    }
    const bool wrap = flags & Qt::TextWordWrap;
    layout_ = std::make_unique<QTextLayout>(text_, font_, const_cast<QPaintDevice*>(device));
    QTextOption option(Qt::AlignLeft);
    option.setTextDirection(Qt::LeftToRight);
    layout_->setTextOption(option);
    layout_->setCacheEnabled(true);
    const double lineWidth = wrap ? std::max(0.0, r.width()) : double(0x01000000);
    double height = -leading_;
    double width = 0;
    bool more = false; // text left over once the lines fill the rect
    layout_->beginLayout();
    for (;;) {
        QTextLine line = layout_->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        height += leading_;
        height = std::ceil(height); // lines on whole pixels
        line.setPosition(QPointF(0, height));
        height += line.ascent() + line.descent(); // height() would be rounded up
        width = std::max(width, line.naturalTextWidth());
        if (height >= r.height()) {
            more = line.textStart() + line.textLength() < text_.size();
            break;
        }
    }
    layout_->endLayout();
    origins_.clear();
    clip_ = false;
    if (layout_->lineCount() == 0)
        return false;
    double yoff = 0;
    if (flags & Qt::AlignBottom)
        yoff = r.height() - height;
    else if (flags & Qt::AlignVCenter)
        yoff = (r.height() - height) / 2;
    // Glyphs stay within a line's ascent and descent, and the CJK font's ascent leaves room
    // above its ideographs: text overflows when a line is wider than the rect or the last
    // baseline falls below it, and only then is it cut at the rect. Clipping every memo cost a
    // graphics-state save, a clip path and a restore per text in PDF output.
    const QTextLine last = layout_->lineAt(layout_->lineCount() - 1);
    constexpr double kSlack = 0.5; // device pixels
    clip_ = more || width > r.width() + kSlack || height - last.descent() > r.height() + kSlack;
    for (int i = 0; i < layout_->lineCount(); ++i) {
        const double advance = layout_->lineAt(i).horizontalAdvance();
        double xoff = 0;
        if (flags & Qt::AlignRight)
            xoff = r.width() - advance;
        else if (flags & Qt::AlignHCenter)
            xoff = (r.width() - advance) / 2;
        origins_.emplace_back(r.x() + xoff, r.y() + yoff);
    }
    return true;
}

int LayoutDevice::metric(PaintDeviceMetric m) const
{
    switch (m) {
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return dpi_;
    case PdmWidth:
    case PdmHeight:
        return 32767;
    case PdmWidthMM:
    case PdmHeightMM:
        return static_cast<int>(32767 * 25.4 / dpi_);
    case PdmDepth:
        return 32;
    case PdmNumColors:
        return 0x7fffffff;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
    }
    return 0;
}

} // namespace posshell::report
