/*
 * Shows and edits the page setup and the band of the selection, below the object editors. refresh
 * copies the window's document into the widgets while updating_ is set, because setting a widget's
 * value fires the same signals as a user edit; editBand and editPage ignore those signals while
 * the flag is set. Each edit changes a copy of the document and hands it to the window's applyEdit
 * with a label naming the change.
 */
#include "report/designer/property_panel.h"

#include "report/designer/designer_texts.h"
#include "report/designer/designer_window.h"
#include "report/designer/object_editors.h"
#include "report/designer/page_layout.h"
#include "report/engine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <iterator>

namespace posshell::report::designer {

namespace {

// A roll preset has height 0; its height is not matched when finding the preset for a page.
struct PaperPreset {
    const char* name;
    double width;
    double height;
    bool roll;
};
// Each preset's index here is its index in the paper box, and Custom comes after them.
const PaperPreset kPapers[] = {
    {"58 mm roll", 58, 0, true}, {"80 mm roll", 80, 0, true},     {"A4", 210, 297, false},
    {"A5", 148, 210, false},     {"Letter", 215.9, 279.4, false},
};

QDoubleSpinBox* lengthBox(const QString& name, double min)
{
    auto* box = new QDoubleSpinBox;
    box->setObjectName(name);
    box->setRange(min, 1000);
    box->setDecimals(1);
    box->setSingleStep(0.5);
    box->setSuffix(QStringLiteral(" mm"));
    // With keyboard tracking off, valueChanged fires once typing is finished rather than at each
    // keystroke, so a typed number makes one edit.
    box->setKeyboardTracking(false);
    return box;
}

} // namespace

PropertyPanel::PropertyPanel(DesignerWindow* window) : window_(window)
{
    setObjectName(QStringLiteral("properties"));
    auto* layout = new QVBoxLayout(this);
    objects_ = new ObjectEditors(window);
    layout->addWidget(objects_);
    buildBand(layout);
    buildPage(layout);
    layout->addStretch();
}

QPlainTextEdit* PropertyPanel::textEdit() const
{
    return objects_->textEdit();
}

QLabel* PropertyPanel::syntaxLabel() const
{
    return objects_->syntaxLabel();
}

void PropertyPanel::refresh()
{
    updating_ = true;
    const ReportTemplate& t = window_->document();
    refreshPage(t.page);
    refreshBand(t);
    updating_ = false;
    // The object editors are refreshed after the flag is cleared; the flag guards only this
    // panel's own signals.
    objects_->refresh();
}

void PropertyPanel::refreshPage(const PageSetup& pg)
{
    // The box falls back to the last item, Custom, when no preset matches. Roll presets match on
    // width and roll alone, sheets on width and height too. Example: a 210 by 297 sheet shows A4.
    int preset = paper_->count() - 1;
    for (int i = 0; i < static_cast<int>(std::size(kPapers)); ++i) {
        if (kPapers[i].width == pg.width && kPapers[i].roll == pg.roll &&
            (pg.roll || kPapers[i].height == pg.height))
            preset = i;
    }
    paper_->setCurrentIndex(preset);
    pageWidth_->setValue(pg.width);
    pageHeight_->setValue(pg.height);
    roll_->setChecked(pg.roll);
    // The order left, top, right, bottom matches the margin boxes built in buildPage.
    for (int i = 0; i < 4; ++i)
        margins_[i]->setValue(i == 0   ? pg.marginLeft
                              : i == 1 ? pg.marginTop
                              : i == 2 ? pg.marginRight
                                       : pg.marginBottom);
}

// The selected band, or the band of the first selected object.
void PropertyPanel::refreshBand(const ReportTemplate& t)
{
    int bandIndex = window_->selectedBand();
    // bandIndex is overwritten only when the first selected object is found; otherwise the
    // selected band stays.
    if (!window_->selection().isEmpty())
        objectNamed(t, window_->selection().front(), &bandIndex);
    bandBox_->setVisible(bandIndex >= 0 && bandIndex < static_cast<int>(t.bands.size()));
    if (bandBox_->isVisible()) {
        const Band& b = t.bands[bandIndex];
        // The combo's index is the enum value, because buildBand fills the box in enum order.
        bandType_->setCurrentIndex(static_cast<int>(b.type));
        bandName_->setText(b.name);
        bandHeight_->setValue(b.height);
        dataset_->setCurrentText(b.dataset);
        // Only a MasterData band uses a dataset.
        dataset_->setEnabled(b.type == BandType::MasterData);
    }
}

void PropertyPanel::editBand(const QString& what, const std::function<void(Band&)>& change)
{
    if (updating_)
        return;
    ReportTemplate t = window_->document();
    int index = window_->selectedBand();
    if (!window_->selection().isEmpty())
        objectNamed(t, window_->selection().front(), &index);
    if (index < 0 || index >= static_cast<int>(t.bands.size()))
        return;
    change(t.bands[index]);
    window_->applyEdit(t, what);
}

void PropertyPanel::editPage(const QString& what, const std::function<void(PageSetup&)>& change)
{
    if (updating_)
        return;
    ReportTemplate t = window_->document();
    change(t.page);
    // The change is refused when the width is not more than the left and right margins together,
    // or, for a sheet, the height is not more than the top and bottom margins. Example: width 58
    // with margins 30 and 30 is refused, and the widgets show the document again.
    if (t.page.width <= t.page.marginLeft + t.page.marginRight ||
        (!t.page.roll && t.page.height <= t.page.marginTop + t.page.marginBottom)) {
        refresh(); // a page narrower than its margins would not load again
        return;
    }
    window_->applyEdit(t, what);
}

void PropertyPanel::buildBand(QVBoxLayout* layout)
{
    bandBox_ = new QGroupBox(Designer::tr("Band"));
    auto* form = new QFormLayout(bandBox_);
    bandType_ = new QComboBox;
    bandType_->setObjectName(QStringLiteral("bandType"));
    // The items are added for the enum values 0 through PageFooter, in order.
    for (int i = 0; i <= static_cast<int>(BandType::PageFooter); ++i)
        bandType_->addItem(bandTypeName(static_cast<BandType>(i)));
    // activated fires only on a user's choice, not when refresh sets the index.
    connect(bandType_, &QComboBox::activated, this, [this](int i) {
        editBand(Designer::tr("Band type"), [&](Band& b) {
            b.type = static_cast<BandType>(i);
            // A band switched to MasterData without a dataset gets the first listed alias, or
            // "data" when that is empty.
            if (b.type == BandType::MasterData && b.dataset.isEmpty())
                b.dataset = dataset_->itemText(0).isEmpty() ? QStringLiteral("data")
                                                            : dataset_->itemText(0);
        });
    });
    bandName_ = new QLineEdit;
    bandName_->setObjectName(QStringLiteral("bandName"));
    connect(bandName_, &QLineEdit::editingFinished, this, [this] {
        const QString n = bandName_->text().trimmed();
        editBand(Designer::tr("Band name"), [&](Band& b) { b.name = n; });
    });
    bandHeight_ = lengthBox(QStringLiteral("bandHeight"), 0);
    // valueChanged also fires when refresh sets the value; editBand drops those calls while
    // updating_ is set.
    connect(bandHeight_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        editBand(Designer::tr("Band height"), [&](Band& b) { b.height = v; });
    });
    dataset_ = new QComboBox;
    dataset_->setObjectName(QStringLiteral("bandDataset"));
    dataset_->setEditable(true);
    // Only visible datasets are listed; the box is editable, so another alias can be typed.
    for (const UserDataset* d : window_->engine().datasets()) {
        if (d->visible)
            dataset_->addItem(d->aliasName);
    }
    connect(dataset_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        const QString alias = dataset_->currentText().trimmed();
        if (alias.isEmpty())
            return; // a MasterData band needs a dataset
        editBand(Designer::tr("Dataset"), [&](Band& b) { b.dataset = alias; });
    });
    form->addRow(Designer::tr("Type"), bandType_);
    form->addRow(Designer::tr("Name"), bandName_);
    form->addRow(Designer::tr("Height"), bandHeight_);
    form->addRow(Designer::tr("Dataset"), dataset_);
    layout->addWidget(bandBox_);
}

void PropertyPanel::buildPage(QVBoxLayout* layout)
{
    auto* box = new QGroupBox(Designer::tr("Page"));
    auto* form = new QFormLayout(box);
    paper_ = new QComboBox;
    paper_->setObjectName(QStringLiteral("paper"));
    for (const PaperPreset& p : kPapers)
        paper_->addItem(QLatin1String(p.name));
    paper_->addItem(Designer::tr("Custom"));
    connect(paper_, &QComboBox::activated, this, [this](int i) {
        // Custom makes no edit itself; custom sizes come from the width and height boxes.
        if (i >= static_cast<int>(std::size(kPapers)))
            return;
        const PaperPreset p = kPapers[i];
        editPage(Designer::tr("Paper"), [&](PageSetup& pg) {
            pg.width = p.width;
            pg.height = p.height;
            pg.roll = p.roll;
        });
    });
    pageWidth_ = lengthBox(QStringLiteral("pageWidth"), 1);
    pageHeight_ = lengthBox(QStringLiteral("pageHeight"), 0);
    roll_ = new QCheckBox(Designer::tr("Roll (height follows the content)"));
    roll_->setObjectName(QStringLiteral("pageRoll"));
    connect(pageWidth_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        editPage(Designer::tr("Page width"), [&](PageSetup& pg) { pg.width = v; });
    });
    connect(pageHeight_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        editPage(Designer::tr("Page height"), [&](PageSetup& pg) { pg.height = v; });
    });
    connect(roll_, &QCheckBox::clicked, this, [this](bool on) {
        editPage(Designer::tr("Roll"), [&](PageSetup& pg) { pg.roll = on; });
    });
    form->addRow(Designer::tr("Paper"), paper_);
    form->addRow(Designer::tr("Width"), pageWidth_);
    form->addRow(Designer::tr("Height"), pageHeight_);
    form->addRow(QString(), roll_);
    const char* names[] = {"Left margin", "Top margin", "Right margin", "Bottom margin"};
    // Member pointers let one lambda shape serve every margin. Each lambda copies its own field,
    // because the loop variable changes.
    double PageSetup::*fields[] = {&PageSetup::marginLeft, &PageSetup::marginTop,
                                   &PageSetup::marginRight, &PageSetup::marginBottom};
    for (int i = 0; i < 4; ++i) {
        margins_[i] = lengthBox(QStringLiteral("margin%1").arg(i), 0);
        const auto field = fields[i];
        connect(margins_[i], &QDoubleSpinBox::valueChanged, this, [this, field](double v) {
            editPage(Designer::tr("Margin"), [&](PageSetup& pg) { pg.*field = v; });
        });
        form->addRow(QLatin1String(names[i]), margins_[i]);
    }
    layout->addWidget(box);
}

} // namespace posshell::report::designer
