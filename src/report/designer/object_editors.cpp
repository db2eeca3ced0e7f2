/*
 * Builds the property panel's editors from objectProperties(), putting each property's widget
 * either in the shared "Object" form or in the box of the one kind it belongs to. Each widget's
 * user signal turns into a change on a ReportObject, which editObjects applies to a copy of the
 * document for every selected object and hands to the window as one undoable edit. refresh fills
 * the widgets from the first selected object with updating_ set, so the signals that filling them
 * emits are dropped instead of becoming edits. The text editor shows the engine's syntax check
 * below it, and text that fails the check is not applied.
 */
#include "report/designer/object_editors.h"

#include "report/designer/designer_texts.h"
#include "report/designer/designer_window.h"
#include "report/designer/page_layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace posshell::report::designer {

namespace {

// The box of the properties only one kind of object has, in the order the panel shows them.
struct KindBox {
    // The kind whose properties the box holds.
    ObjectKind kind;
    // Untranslated title; it is passed through Designer::tr when the box is made.
    const char* title;
};
// Only these four kinds get a box, in this order below the Object box; a property of Line alone
// lands in the Object form.
const KindBox kKindBoxes[] = {
    {ObjectKind::Memo, QT_TRANSLATE_NOOP("Designer", "Text")},
    {ObjectKind::Rectangle, QT_TRANSLATE_NOOP("Designer", "Rectangle")},
    {ObjectKind::Barcode, QT_TRANSLATE_NOOP("Designer", "Barcode")},
    {ObjectKind::Picture, QT_TRANSLATE_NOOP("Designer", "Picture")},
};

// The one kind a property belongs to, if it belongs to one only.
std::optional<ObjectKind> onlyKind(const ObjectProperty& p)
{
    // The property's kinds are compared with one kind's bit alone, so a property shared by Memo
    // and Rectangle matches no entry and goes to the Object form.
    for (const KindBox& box : kKindBoxes) {
        if (p.kinds == kindBit(box.kind))
            return box.kind;
    }
    return std::nullopt;
}

} // namespace

// Properties every kind has (or several kinds share) go into the "Object" box, those of one kind
// into a box of that kind shown only for it. An edit applies to every selected object as one
// undoable edit.
ObjectEditors::ObjectEditors(DesignerWindow* window) : window_(window)
{
    auto* layout = new QVBoxLayout(this);
    // No margins, so the boxes line up with the rest of the property panel.
    layout->setContentsMargins(0, 0, 0, 0);
    objectBox_ = new QGroupBox(Designer::tr("Object"));
    objectForm_ = new QFormLayout(objectBox_);
    layout->addWidget(objectBox_);
    // Rows of one kind of object sit in a box of their own that is hidden as a whole:
    // hiding rows of a QFormLayout makes Qt 6.4 read past its rows.
    for (const KindBox& box : kKindBoxes) {
        // Each box owns its QFormLayout; formFor and the picture button find it again through
        // layout().
        kindBoxes_[box.kind] = new QGroupBox(Designer::tr(box.title));
        new QFormLayout(kindBoxes_[box.kind]);
        layout->addWidget(kindBoxes_[box.kind]);
    }
    // editors_ follows the table's order, and the lambdas made here keep references to the table's
    // rows, so those rows must live as long as this widget.
    for (const ObjectProperty& p : objectProperties())
        editors_.push_back(makeEditor(p, formFor(p)));
    choosePicture_ = new QPushButton(Designer::tr("Choose picture..."));
    choosePicture_->setObjectName(QStringLiteral("choosePicture"));
    connect(choosePicture_, &QPushButton::clicked, this, [this] { choosePicture(); });
    // Added after the loop, the button sits below every Picture property row.
    static_cast<QFormLayout*>(kindBoxes_.at(ObjectKind::Picture)->layout())->addRow(choosePicture_);
}

QFormLayout* ObjectEditors::formFor(const ObjectProperty& p)
{
    if (const auto kind = onlyKind(p))
        return static_cast<QFormLayout*>(kindBoxes_.at(*kind)->layout());
    return objectForm_;
}

ObjectEditors::Editor ObjectEditors::makeEditor(const ObjectProperty& p, QFormLayout* form)
{
    // The widget is filled by the case below; most cases fall through to the common labelled row
    // at the end.
    Editor editor{&p, nullptr};
    switch (p.editor.kind) {
    case EditorKind::Name:
        editor.widget = makeName(p);
        break;
    case EditorKind::Number:
        editor.widget = makeNumber(p);
        break;
    case EditorKind::Check:
        editor.widget = makeCheck(p);
        // The check box carries its own label, so the form row gets an empty one.
        form->addRow(QString(), editor.widget); // the box says what it is
        return editor;
    case EditorKind::Choice:
        editor.widget = makeChoice(p);
        break;
    case EditorKind::Font:
        editor.widget = makeFont(p);
        break;
    case EditorKind::Text:
        editor.widget = makeText(p);
        form->addRow(Designer::tr(p.editor.label), editor.widget);
        // syntax_ exists only after makeText has run, so the syntax label's row must follow the
        // text row.
        form->addRow(QString(), syntax_);
        return editor;
    case EditorKind::Sides:
        // makeSides also fills editor.sides, which showValue later uses to set each check box.
        editor.widget = makeSides(p, editor);
        break;
    }
    form->addRow(Designer::tr(p.editor.label), editor.widget);
    return editor;
}

QWidget* ObjectEditors::makeName(const ObjectProperty& p)
{
    // name_ holds the Name editor that rename reads; a second Name property would replace it.
    name_ = new QLineEdit;
    name_->setObjectName(QLatin1String(p.editor.widget));
    // editingFinished fires on Enter or loss of focus, so a rename happens once rather than per
    // keystroke.
    connect(name_, &QLineEdit::editingFinished, this, [this, &p] { rename(p); });
    return name_;
}

QWidget* ObjectEditors::makeNumber(const ObjectProperty& p)
{
    auto* box = new QDoubleSpinBox;
    box->setObjectName(QLatin1String(p.editor.widget));
    box->setRange(p.editor.min, p.editor.max);
    box->setDecimals(p.editor.decimals);
    box->setSingleStep(p.editor.singleStep);
    if (p.editor.millimetres)
        box->setSuffix(QStringLiteral(" mm"));
    // Without keyboard tracking valueChanged waits for Enter, focus loss or an arrow step, so
    // typing 12.5 gives one edit instead of three for 1, 12 and 12.5.
    box->setKeyboardTracking(false);
    // std::get throws when the table row's field is not a double member, so each row's field must
    // match its editor kind.
    const auto field = std::get<double ReportObject::*>(p.field);
    connect(box, &QDoubleSpinBox::valueChanged, this, [this, &p, field](double v) {
        // The one value goes to every selected object.
        editObjects(Designer::tr(p.stepName()), [&](ReportObject& o) { o.*field = v; });
    });
    return box;
}

QWidget* ObjectEditors::makeCheck(const ObjectProperty& p)
{
    auto* box = new QCheckBox(Designer::tr(p.editor.label));
    box->setObjectName(QLatin1String(p.editor.widget));
    const auto field = std::get<bool ReportObject::*>(p.field);
    // clicked comes only from the user, not from setChecked in showValue, so showing a value
    // records no edit.
    connect(box, &QCheckBox::clicked, this, [this, &p, field](bool on) {
        editObjects(Designer::tr(p.stepName()), [&](ReportObject& o) { o.*field = on; });
    });
    return box;
}

QWidget* ObjectEditors::makeChoice(const ObjectProperty& p)
{
    auto* box = new QComboBox;
    box->setObjectName(QLatin1String(p.editor.widget));
    for (const char* item : p.editor.items)
        box->addItem(Designer::tr(item));
    const ChoiceField field = std::get<ChoiceField>(p.field);
    // activated, unlike currentIndexChanged, is not sent by setCurrentIndex; i is the item's
    // index, so the items' order must match ChoiceField's get and set.
    connect(box, &QComboBox::activated, this, [this, &p, field](int i) {
        editObjects(Designer::tr(p.stepName()), [&](ReportObject& o) { field.set(o, i); });
    });
    return box;
}

QWidget* ObjectEditors::makeFont(const ObjectProperty& p)
{
    auto* box = new QFontComboBox;
    box->setObjectName(QLatin1String(p.editor.widget));
    const auto field = std::get<QString ReportObject::*>(p.field);
    // The family is read once, outside the per-object change, so every selected object gets the
    // same one.
    connect(box, &QFontComboBox::activated, this, [this, &p, field, box] {
        const QString family = box->currentFont().family();
        editObjects(Designer::tr(p.stepName()), [&](ReportObject& o) { o.*field = family; });
    });
    return box;
}

QWidget* ObjectEditors::makeText(const ObjectProperty& p)
{
    text_ = new QPlainTextEdit;
    text_->setObjectName(QLatin1String(p.editor.widget));
    // At most 90 pixels high, so the panel below stays in view.
    text_->setMaximumHeight(90);
    syntax_ = new QLabel;
    syntax_->setObjectName(QStringLiteral("syntaxCheck"));
    syntax_->setWordWrap(true);
    const auto field = std::get<QString ReportObject::*>(p.field);
    connect(text_, &QPlainTextEdit::textChanged, this, [this, &p, field] {
        // textChanged also fires from setPlainText in refresh, which updating_ stops; text only
        // ever edits a single selected object.
        if (updating_ || !checkText() || window_->selection().size() != 1)
            return;
        const QString text = text_->toPlainText();
        // The key names the object, so keystrokes in one object merge into one undo step while
        // typing in another object starts a new one.
        editObjects(
            Designer::tr(p.stepName()), [&](ReportObject& o) { o.*field = text; },
            QStringLiteral("text:") + window_->selection()[0]);
    });
    return text_;
}

QWidget* ObjectEditors::makeSides(const ObjectProperty& p, Editor& editor)
{
    const SidesField field = std::get<SidesField>(p.field);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // editor.sides has four slots, so a SidesField may have at most four members, and the row's
    // items must have at least as many entries.
    for (size_t i = 0; i < field.members.size(); ++i) {
        // The item text is used untranslated, both as the check box label and as the suffix of its
        // object name.
        const QString side = QLatin1String(p.editor.items[i]);
        auto* box = new QCheckBox(side);
        box->setObjectName(QLatin1String(p.editor.widget) + side);
        const auto member = field.members[i];
        connect(box, &QCheckBox::clicked, this, [this, side, member](bool on) {
            // The undo step is named after the side label.
            editObjects(side, [&](ReportObject& o) { o.*member = on; });
        });
        editor.sides[i] = box;
        layout->addWidget(box);
    }
    return row;
}

void ObjectEditors::refresh()
{
    updating_ = true;
    const ReportTemplate& t = window_->document();
    const ReportObject* first =
        window_->selection().isEmpty() ? nullptr : objectNamed(t, window_->selection().front());
    // With nothing selected, or a first name not in the template, every box is hidden.
    objectBox_->setVisible(first != nullptr);
    for (const auto& [kind, box] : kindBoxes_)
        box->setVisible(first && first->kind == kind);
    if (first) {
        const bool single = window_->selection().size() == 1;
        for (const Editor& e : editors_)
            showValue(e, *first, single);
        // A picture can be chosen for one object only.
        choosePicture_->setEnabled(single);
    }
    updating_ = false;
}

void ObjectEditors::showValue(const Editor& e, const ReportObject& o, bool single)
{
    const ObjectProperty& p = *e.property;
    // For example, a singleObject property is greyed out as soon as two objects are selected, and
    // a property of another kind is greyed out for this one.
    e.widget->setEnabled(p.belongsTo(o.kind) && (single || !p.editor.singleObject));
    switch (p.editor.kind) {
    case EditorKind::Name:
        // Several objects have no one name, so the box is left empty.
        static_cast<QLineEdit*>(e.widget)->setText(single ? o.name : QString());
        break;
    case EditorKind::Number:
        static_cast<QDoubleSpinBox*>(e.widget)->setValue(o.*
                                                         std::get<double ReportObject::*>(p.field));
        break;
    case EditorKind::Check:
        static_cast<QCheckBox*>(e.widget)->setChecked(o.*std::get<bool ReportObject::*>(p.field));
        break;
    case EditorKind::Choice:
        static_cast<QComboBox*>(e.widget)->setCurrentIndex(std::get<ChoiceField>(p.field).get(o));
        break;
    case EditorKind::Font:
        static_cast<QFontComboBox*>(e.widget)->setCurrentFont(
            QFont(o.*std::get<QString ReportObject::*>(p.field)));
        break;
    case EditorKind::Text:
        // setPlainText moves the cursor and clears the box's own undo, so an edit coming back
        // through refresh must not reset the text being typed.
        if (const QString& text = o.*std::get<QString ReportObject::*>(p.field);
            text_->toPlainText() != text)
            text_->setPlainText(text);
        // The label is updated even when the text is kept.
        checkText();
        break;
    case EditorKind::Sides:
        for (size_t i = 0; i < e.sides.size(); ++i)
            e.sides[i]->setChecked(o.*std::get<SidesField>(p.field).members[i]);
        break;
    }
}

void ObjectEditors::editObjects(const QString& what,
                                const std::function<void(ReportObject&)>& change,
                                const QString& mergeKey)
{
    // Widgets that refresh is filling must not record edits.
    if (updating_)
        return;
    // The change is made on a copy; the window's document changes only through applyEdit.
    ReportTemplate t = window_->document();
    bool any = false;
    for (const QString& n : window_->selection()) {
        // Selected names missing from the template are skipped, and when none is found no edit is
        // recorded.
        if (ReportObject* o = objectNamed(t, n)) {
            change(*o);
            any = true;
        }
    }
    if (any)
        window_->applyEdit(t, what, mergeKey);
}

void ObjectEditors::rename(const ObjectProperty& p)
{
    const QString n = name_->text().trimmed();
    // An empty name, several selected objects or an unchanged name do nothing.
    if (n.isEmpty() || window_->selection().size() != 1 || n == window_->selection()[0])
        return;
    ReportTemplate t = window_->document();
    if (objectNamed(t, n)) {
        // refresh puts the old name back in the box.
        refresh(); // names are unique in a template
        return;
    }
    const QString old = window_->selection()[0];
    objectNamed(t, old)->*std::get<QString ReportObject::*>(p.field) = n;
    // The selection moves to the new name before the edit, as the old name no longer exists in the
    // edited template.
    window_->select({n});
    window_->applyEdit(t, Designer::tr(p.stepName()));
}

bool ObjectEditors::checkText()
{
    const QString error = DesignerWindow::checkText(text_->toPlainText());
    // Green "Expression OK" or the engine's error in red.
    syntax_->setText(error.isEmpty() ? Designer::tr("Expression OK") : error);
    syntax_->setStyleSheet(error.isEmpty() ? QStringLiteral("color: darkgreen")
                                           : QStringLiteral("color: red"));
    return error.isEmpty();
}

void ObjectEditors::choosePicture()
{
    if (window_->selection().size() != 1)
        return;
    // The dialog opens at the current text's path when that exists.
    const QFileInfo current(text_->toPlainText().trimmed());
    const QString path = QFileDialog::getOpenFileName(
        this, Designer::tr("Choose picture"),
        current.exists() ? current.absoluteFilePath() : QString(),
        Designer::tr("Pictures (*.png *.jpg *.jpeg *.bmp *.gif);;All files (*)"));
    if (!path.isEmpty())
        text_->setPlainText(path);
}

} // namespace posshell::report::designer
