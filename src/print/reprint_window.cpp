/*
 * Builds the cashier's reprint dialog over JournalCommands. reload lists the newest entries that
 * kept a document, each item holding its journal id under IdRole. A change of selection calls
 * showPreview, which looks the entry up again by that id and renders the first page of its stored
 * PDF. Enter, a double click or the button call reprintSelected, which reprints by id and shows
 * the resulting status below the list.
 */
#include "print/reprint_window.h"

#include "print/journal_commands.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPdfDocument>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace posshell::print {

namespace {
constexpr int IdRole = Qt::UserRole;
constexpr int PreviewWidth = 320; // pixels: an 80 mm receipt at about 100 dpi
} // namespace

ReprintWindow::ReprintWindow(JournalCommands& journal, QWidget* parent)
    : QDialog(parent), journal_(journal), list_(new QListWidget(this)), preview_(new QLabel(this)),
      outcome_(new QLabel(this)), reprint_(new QPushButton(QStringLiteral("重打印(&R)"), this))
{
    setWindowTitle(QStringLiteral("打印记录"));
    list_->setObjectName(QStringLiteral("entries"));
    list_->setMinimumWidth(300);
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    outcome_->setObjectName(QStringLiteral("outcome"));
    reprint_->setObjectName(QStringLiteral("reprint"));
    // With auto-default off the button never becomes the dialog's default, so Enter reprints only
    // through the list's itemActivated, once.
    reprint_->setAutoDefault(false);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(preview_);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(PreviewWidth + 24);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* top = new QHBoxLayout;
    top->addWidget(list_, 1);
    top->addWidget(scroll, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(outcome_, 1);
    bottom->addWidget(reprint_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);
    resize(720, 520);
    connect(list_, &QListWidget::currentRowChanged, this, [this] { showPreview(); });
    // Enter on the list (and a double click) reprints, like the button.
    connect(list_, &QListWidget::itemActivated, this, [this] { reprintSelected(); });
    connect(reprint_, &QPushButton::clicked, this, [this] { reprintSelected(); });
}

void ReprintWindow::reload()
{
    list_->clear();
    outcome_->clear();
    JournalFilter filter;
    filter.withDocument = true;
    filter.limit = Count;
    JournalPage page;
    // A failed listing puts its error in the outcome line, but the loop below still lists whatever
    // entries page holds.
    const JournalResult r = journal_.journal().list(filter, page);
    if (!r.ok())
        outcome_->setText(r.error);
    for (const JournalEntry& e : page.entries) {
        QString text = QStringLiteral("%1  %2  %3")
                           .arg(e.time.toLocalTime().toString(QStringLiteral("MM-dd HH:mm:ss")),
                                e.templateName, e.status.left(3));
        if (e.reprintOf > 0)
            text += QStringLiteral("  (重打印 #%1)").arg(e.reprintOf);
        auto* item = new QListWidgetItem(text, list_);
        item->setData(IdRole, e.id);
    }
    reprint_->setEnabled(list_->count() > 0);
    // Selecting row 0 emits currentRowChanged, which renders the preview; with no rows showPreview
    // is called directly, which clears the old picture and returns.
    if (list_->count() > 0)
        list_->setCurrentRow(0);
    else
        showPreview();
    list_->setFocus();
}

void ReprintWindow::showPreview()
{
    preview_->clear();
    const QListWidgetItem* item = list_->currentItem();
    if (!item)
        return;
    JournalEntry e;
    // The entry is read again by the id stored in the item, so the preview comes from the journal
    // and not from the list's text.
    const JournalResult r = journal_.journal().find(item->data(IdRole).toLongLong(), e, true);
    if (!r.ok()) {
        preview_->setText(r.error);
        return;
    }
    QBuffer buffer(&e.document);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument pdf;
    pdf.load(&buffer);
    // Bytes that are not a loadable PDF, or a PDF without a page, show a text instead of a
    // picture.
    if (pdf.status() != QPdfDocument::Status::Ready || pdf.pageCount() < 1) {
        preview_->setText(QStringLiteral("无法预览"));
        return;
    }
    const QSizeF points = pdf.pagePointSize(0);
    // Scales the first page to 320 pixels wide: a page 226.8 points wide and 1000 tall gives scale
    // about 1.411 and a 320×1411 image; qMax keeps a zero width from dividing by zero and the
    // height is capped at 32000 pixels.
    const double scale = PreviewWidth / qMax(1.0, points.width());
    const QSize size(PreviewWidth, qMin(32000, qRound(points.height() * scale)));
    preview_->setPixmap(QPixmap::fromImage(pdf.render(0, size)));
}

void ReprintWindow::reprintSelected()
{
    const QListWidgetItem* item = list_->currentItem();
    if (!item)
        return;
    const qint64 id = item->data(IdRole).toLongLong();
    outcome_->setText(QStringLiteral("正在打印…"));
    // An empty queue and one copy; only "005" counts as reprinted, any other status is shown after
    // "打印失败：".
    const QString status = journal_.reprint(id, QString(), 1);
    outcome_->setText(status == QLatin1String("005") ? QStringLiteral("已重打印 #%1").arg(id)
                                                     : QStringLiteral("打印失败：%1").arg(status));
}

} // namespace posshell::print
