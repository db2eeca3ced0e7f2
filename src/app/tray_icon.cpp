/*
 * Builds the tray icon and its two-item menu, and passes menu picks and double clicks to optional
 * callbacks. A single left click opens the same menu after the double-click interval. The icon is
 * repainted whenever its text changes.
 */
#include "app/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace posshell::app {
namespace {

QIcon baseIcon()
{
    // The base icon is a plain 32×32 square of one colour, made in code rather than loaded.
    QPixmap pm(32, 32);
    pm.fill(QColor(0x1e, 0x6f, 0xd9));
    return QIcon(pm);
}

} // namespace

TTextTrayIcon::TTextTrayIcon(QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()), tray_(std::make_unique<QSystemTrayIcon>()),
      base_(baseIcon())
{
    N2 = menu_->addAction(QStringLiteral("显示"));
    N3 = menu_->addSeparator();
    N1 = menu_->addAction(QStringLiteral("退出"));
    // The callbacks are read at click time, so they may be set after construction or left empty.
    connect(N2, &QAction::triggered, this, [this] {
        if (onShow)
            onShow();
    });
    connect(N1, &QAction::triggered, this, [this] {
        if (onExit)
            onExit();
    });
    tray_->setContextMenu(menu_.get());
    // The menu opens on the left button too, once it is clear that the click is not the first
    // of a double click: a menu already open would take the second click.
    leftClickMenu_.setSingleShot(true);
    leftClickMenu_.setInterval(QApplication::doubleClickInterval());
    connect(&leftClickMenu_, &QTimer::timeout, this, [this] { menu_->popup(leftClickAt_); });
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick) {
                    leftClickMenu_.stop();
                    if (onDoubleClick)
                        onDoubleClick();
                } else if (reason == QSystemTrayIcon::Trigger) {
                    // The cursor position is taken at the click, so the delayed menu opens where
                    // the user clicked even if the mouse has moved since.
                    leftClickAt_ = QCursor::pos();
                    leftClickMenu_.start();
                }
            });
    repaint();
}

void TTextTrayIcon::setText(const QString& text)
{
    text_ = text;
    repaint();
}

void TTextTrayIcon::setHint(const QString& hint)
{
    hint_ = hint;
    // A hidden hint is an empty tool tip, while hint_ is kept so that turning the hint back on
    // restores it.
    tray_->setToolTip(showHint_ ? hint_ : QString());
}

void TTextTrayIcon::setShowHint(bool on)
{
    showHint_ = on;
    tray_->setToolTip(showHint_ ? hint_ : QString());
}

void TTextTrayIcon::setVisible(bool on)
{
    tray_->setVisible(on);
}

void TTextTrayIcon::repaint()
{
    // Empty text shows the bare base icon.
    if (text_.isEmpty()) {
        tray_->setIcon(base_);
        return;
    }
    QPixmap pm = base_.pixmap(32, 32);
    QPainter p(&pm);
    QFont f = p.font();
    // One or two characters are drawn at 18 px; longer text drops to 11 px to fit in the 32 px
    // square.
    f.setPixelSize(text_.size() <= 2 ? 18 : 11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(pm.rect(), Qt::AlignCenter, text_);
    p.end();
    tray_->setIcon(QIcon(pm));
}

} // namespace posshell::app
