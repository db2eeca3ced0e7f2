#pragma once
// An open designer as the designer additions see it, over a real report engine: it loads and
// saves real ".rmf" files and records, in order, what the additions asked of it.

#include "report/designer/designer.h"
#include "report/engine.h"

#include <QStringList>
#include <QWidget>

namespace posshell::test {

// The designer stand-in (see the file comment).
class EngineSurface : public report::designer::DesignerSurface {
public:
    QString currentFileName() const override { return file; }
    bool saveToFile(const QString& path) override
    {
        try {
            engine.saveToFile(path);
        } catch (const std::exception&) {
            log << QStringLiteral("save failed");
            return false;
        }
        log << QStringLiteral("save ") + path;
        return true;
    }
    bool saveAs(const QString& path) override
    {
        if (!saveToFile(path))
            return false;
        file = path;
        modified = false;
        log << QStringLiteral("saved as");
        return true;
    }
    bool openWithoutAsking(const QString& path) override
    {
        try {
            engine.loadFromFile(path);
        } catch (const std::exception&) {
            log << QStringLiteral("open failed");
            return false;
        }
        file = path;
        modified = false;
        log << QStringLiteral("open ") + path;
        return true;
    }
    bool setObjectText(const QString& name, const QString& text) override
    {
        bool set = false;
        try {
            set = engine.setMemoText(name, text);
        } catch (const std::exception&) {
        }
        log << QStringLiteral("text %1 %2").arg(name, set ? "set" : "skipped");
        if (set)
            modified = true;
        return set;
    }
    void markSaved() override
    {
        modified = false;
        log << QStringLiteral("mark saved");
    }
    void refreshCaptionAndButtons() override { log << QStringLiteral("refresh"); }
    QWidget* window() override { return &widget; }

    report::ReportEngine engine;
    QString file = report::designer::UntitledName;
    bool modified = true;
    QStringList log;
    QWidget widget;
};

} // namespace posshell::test
