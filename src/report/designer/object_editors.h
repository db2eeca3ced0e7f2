#pragma once
// The property panel's editors of the selected objects, made from the table of object
// properties.

#include "report/object_properties.h"

#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <vector>

class QCheckBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace posshell::report::designer {

class DesignerWindow;

// The property panel's editors of the selected objects, one per row of objectProperties().
class ObjectEditors : public QWidget {
public:
    explicit ObjectEditors(DesignerWindow* window);

    // Shows the first selected object, or hides the boxes when nothing is selected.
    void refresh();

    QPlainTextEdit* textEdit() const { return text_; }
    QLabel* syntaxLabel() const { return syntax_; }

private:
    struct Editor {
        const ObjectProperty* property;
        QWidget* widget;
        std::array<QCheckBox*, 4> sides{}; // for sides
    };

    QFormLayout* formFor(const ObjectProperty& p);
    Editor makeEditor(const ObjectProperty& p, QFormLayout* form);
    QWidget* makeName(const ObjectProperty& p);
    QWidget* makeNumber(const ObjectProperty& p);
    QWidget* makeCheck(const ObjectProperty& p);
    QWidget* makeChoice(const ObjectProperty& p);
    QWidget* makeFont(const ObjectProperty& p);
    QWidget* makeText(const ObjectProperty& p);
    QWidget* makeSides(const ObjectProperty& p, Editor& editor);
    // Sets an editor to the object's value, enabled when it applies to the selection.
    void showValue(const Editor& e, const ReportObject& o, bool single);

    // Applies a change to every selected object as one edit.
    void editObjects(const QString& what, const std::function<void(ReportObject&)>& change,
                     const QString& mergeKey = QString());
    // Renames the one selected object, unless another has that name.
    void rename(const ObjectProperty& name);
    bool checkText();
    // The chosen file goes into the text box, which edits the object as typing does.
    void choosePicture();

    DesignerWindow* window_;
    bool updating_ = false;
    QGroupBox* objectBox_ = nullptr;
    QFormLayout* objectForm_ = nullptr;
    std::map<ObjectKind, QGroupBox*> kindBoxes_;
    std::vector<Editor> editors_;
    QLineEdit* name_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* syntax_ = nullptr;
    QPushButton* choosePicture_ = nullptr;
};

} // namespace posshell::report::designer
