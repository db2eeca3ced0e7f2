#pragma once
// A memo's text laid out the way QPainter::drawText(rect, flags, text) lays it out, shared by
// the painted output (pictures, printers, the preview) and the engine's own PDF writer, so that
// both put every glyph in the same place.

#include <QFont>
#include <QPaintDevice>
#include <QPointF>
#include <QRectF>
#include <QTextLayout>

#include <memory>
#include <vector>

namespace posshell::report {

class MemoText {
public:
    // Lays text out in r (device pixels of device) with Qt alignment and wrap flags. Returns
    // false when there is nothing to draw.
    bool layOut(const QFont& font, const QPaintDevice* device, const QRectF& r, int flags,
                const QString& text);
    int lineCount() const { return layout_ ? layout_->lineCount() : 0; }
    QTextLine line(int i) const { return layout_->lineAt(i); }
    // Where line i is drawn (QTextLine::draw's position).
    QPointF origin(int i) const { return origins_[static_cast<size_t>(i)]; }
    // The text overflows its rect and is to be cut at it.
    bool clip() const { return clip_; }
    const QString& text() const { return text_; }

private:
    QFont source_;
    QFont font_;
    double leading_ = 0;
    const QPaintDevice* device_ = nullptr;
    QString text_;
    std::unique_ptr<QTextLayout> layout_;
    std::vector<QPointF> origins_;
    bool clip_ = false;
};

// A paint device that only lays text out: the resolution of the device the text is meant for
// (the PDF writer paints none).
class LayoutDevice : public QPaintDevice {
public:
    explicit LayoutDevice(int dpi) : dpi_(dpi) {}
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    int metric(PaintDeviceMetric m) const override;

private:
    int dpi_;
};

} // namespace posshell::report
