#pragma once
// One undoable edit of the designer's template.

#include "report/template.h"

#include <QUndoCommand>

namespace posshell::report::designer {

class DesignerWindow;

// One undoable edit, kept as the template before and after it.
class EditCommand : public QUndoCommand {
public:
    EditCommand(DesignerWindow* window, ReportTemplate before, ReportTemplate after,
                const QString& what, QString mergeKey);
    void undo() override;
    void redo() override;
    // Edits with the same non-empty merge key that follow each other (typing in the text box)
    // undo as one.
    int id() const override { return mergeKey_.isEmpty() ? -1 : 1; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    DesignerWindow* window_;
    ReportTemplate before_;
    ReportTemplate after_;
    QString mergeKey_;
};

} // namespace posshell::report::designer
