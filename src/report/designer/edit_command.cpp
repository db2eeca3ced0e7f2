/*
 * Keeps an edit as two whole templates: redo shows the after template and undo the before one
 * through the window's showDocument, and a merge keeps the first before with the latest after.
 */
#include "report/designer/edit_command.h"

#include "report/designer/designer_window.h"

namespace posshell::report::designer {

EditCommand::EditCommand(DesignerWindow* window, ReportTemplate before, ReportTemplate after,
                         const QString& what, QString mergeKey)
    : QUndoCommand(what), window_(window), before_(std::move(before)), after_(std::move(after)),
      mergeKey_(std::move(mergeKey))
{}

void EditCommand::undo()
{
    window_->showDocument(before_);
}

void EditCommand::redo()
{
    window_->showDocument(after_);
}

bool EditCommand::mergeWith(const QUndoCommand* other)
{
    // QUndoStack only offers a merge between commands of equal id, and id() is 1 only for an
    // EditCommand with a non-empty key.
    const auto* o = static_cast<const EditCommand*>(other);
    if (o->mergeKey_ != mergeKey_)
        return false;
    // before_ is left as it was, so one undo goes back past every merged edit at once.
    after_ = o->after_;
    return true;
}

} // namespace posshell::report::designer
