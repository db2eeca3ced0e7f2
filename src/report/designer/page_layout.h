#pragma once
// Where bands and objects sit on the designer's page, and finding objects by name.

#include "report/template.h"

#include <vector>

namespace posshell::report::designer {

// Height of the caption strip the designer draws above each band; not part of the page.
constexpr double kCaption = 4.0;
// Least width and height of an object other than a line.
constexpr double kMinSize = 1.0;

// What the caption strip of a band says: its type, name and dataset.
QString bandCaption(const Band& b);
// Top of each band's area on the designer's page, in millimetres.
std::vector<double> bandTops(const ReportTemplate& t);
// Height of the designer's page: the bands with their captions and the margins.
double pageHeight(const ReportTemplate& t);
// The first object of that name over all bands (and the index of its band), or nullptr.
ReportObject* objectNamed(ReportTemplate& t, const QString& name, int* bandIndex = nullptr);
const ReportObject* objectNamed(const ReportTemplate& t, const QString& name,
                                int* bandIndex = nullptr);
// Where bands of each type go among the others when added.
int bandRank(BandType type);

} // namespace posshell::report::designer
