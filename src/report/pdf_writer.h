#pragma once
// The engine's own PDF writer: prepared pages as a PDF document, drawn as paintPage paints
// them (the same text layout, lines, rectangles, pictures and barcodes), with the fonts
// embedded as TrueType subsets and a text map for copying text out.

#include <QByteArray>

#include <vector>

namespace posshell::report {

struct PreparedPage;

// The document's bytes. Throws ReportError when a page cannot be written.
QByteArray pdfDocument(const std::vector<PreparedPage>& pages);

} // namespace posshell::report
