#pragma once
// Barcodes and pictures as the designer's page draws them, encoded and loaded once.

#include "report/barcode.h"
#include "report/template.h"

#include <QDateTime>
#include <QImage>

#include <map>
#include <memory>
#include <optional>

namespace posshell::report {
class ReportEngine;
class TemplateText;
} // namespace posshell::report

namespace posshell::report::designer {

// What a barcode or picture object shows on the page instead of a grey box.
struct ObjectLook {
    std::shared_ptr<const BarcodeShape> symbol;
    QImage picture;
    QString problem; // why it would not print, shown in red on the placeholder
};

// Barcodes encoded and pictures loaded the way printing makes them, kept between page rebuilds.
class ObjectLooks {
public:
    explicit ObjectLooks(const ReportEngine& engine) : engine_(engine) {}

    // Around each rebuild of the page (one follows every click): only an object changed since
    // the last one is encoded or loaded again, and what the rebuild no longer asked for is
    // dropped when it finishes.
    void start();
    void finish();
    ObjectLook lookOf(const ReportObject& o);

private:
    struct Symbol {
        Symbology symbology;
        QString data;
        bool showText;
        ObjectLook look;
    };
    struct Picture {
        QDateTime modified;
        qint64 size = 0;
        QImage image;
    };

    // The text with its "[expression]" parts evaluated over the sample data; nothing when an
    // expression cannot be evaluated here or gives an empty text.
    std::optional<QString> evaluate(const TemplateText& text) const;
    ObjectLook barcode(const ReportObject& o);
    ObjectLook picture(const ReportObject& o);

    const ReportEngine& engine_;
    std::map<QString, Symbol> symbols_; // by object name
    std::map<QString, Symbol> previousSymbols_;
    std::map<QString, Picture> pictures_; // by absolute path
    std::map<QString, Picture> previousPictures_;
};

} // namespace posshell::report::designer
