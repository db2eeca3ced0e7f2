#pragma once
// The designer's property panel.

#include "report/template.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace posshell::report::designer {

class DesignerWindow;
class ObjectEditors;

// The property panel: the selected objects, their band (or the selected band) and the page.
class PropertyPanel : public QWidget {
public:
    explicit PropertyPanel(DesignerWindow* window);

    // Shows the document and selection as they are now.
    void refresh();

    QPlainTextEdit* textEdit() const;
    QLabel* syntaxLabel() const;

private:
    void refreshPage(const PageSetup& pg);
    void refreshBand(const ReportTemplate& t);
    void editBand(const QString& what, const std::function<void(Band&)>& change);
    void editPage(const QString& what, const std::function<void(PageSetup&)>& change);
    void buildBand(QVBoxLayout* layout);
    void buildPage(QVBoxLayout* layout);

    DesignerWindow* window_;
    bool updating_ = false;
    ObjectEditors* objects_ = nullptr;
    QGroupBox* bandBox_ = nullptr;
    QComboBox* bandType_ = nullptr;
    QLineEdit* bandName_ = nullptr;
    QDoubleSpinBox* bandHeight_ = nullptr;
    QComboBox* dataset_ = nullptr;
    QComboBox* paper_ = nullptr;
    QDoubleSpinBox* pageWidth_ = nullptr;
    QDoubleSpinBox* pageHeight_ = nullptr;
    QCheckBox* roll_ = nullptr;
    QDoubleSpinBox* margins_[4] = {};
};

} // namespace posshell::report::designer
