#pragma once
// The designer's tree of what a text can show: variables, dataset fields and functions.

#include <QTreeWidget>

namespace posshell::report {
class ReportEngine;
}

namespace posshell::report::designer {

// The data tree, whose fields and variables drag onto the page as their "[expression]" text.
class DataTree : public QTreeWidget {
public:
    DataTree();
    // Lists the engine's variables, visible datasets with their fields, and functions.
    void fill(const ReportEngine& engine);

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    QStringList mimeTypes() const override;

private:
    void addDatasets(const ReportEngine& engine);
    void addFunctions(const ReportEngine& engine);
};

} // namespace posshell::report::designer
