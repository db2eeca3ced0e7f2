/*
 * Lays out the designer's page from top to bottom. Each band gets a caption strip of kCaption
 * above its own height, and the bands are stacked from the top margin down. The page is drawn
 * taller than its set height when the bands need more room. The file also finds objects by name
 * across all bands and ranks band types for insertion.
 */
#include "report/designer/page_layout.h"

#include <algorithm>

namespace posshell::report::designer {

QString bandCaption(const Band& b)
{
    QString text = bandTypeName(b.type);
    if (!b.name.isEmpty())
        text += QStringLiteral(" \u2013 ") + b.name;
    if (b.type == BandType::MasterData)
        text += QStringLiteral(" [%1]").arg(b.dataset);
    return text;
}

std::vector<double> bandTops(const ReportTemplate& t)
{
    std::vector<double> tops;
    double y = t.page.marginTop;
    for (const Band& b : t.bands) {
        // The caption is added before the top is recorded, so a top is where the band's own area
        // starts. Example: with marginTop 5 and bands 10 and 20 high, the tops are 9 and 23.
        y += kCaption;
        tops.push_back(y);
        y += b.height;
    }
    return tops;
}

double pageHeight(const ReportTemplate& t)
{
    double y = t.page.marginTop;
    for (const Band& b : t.bands)
        y += kCaption + b.height;
    y += t.page.marginBottom;
    // Never shorter than the page's set height, so a short template still shows the whole sheet.
    // Roll presets have height 0, so a roll page takes the content height.
    return std::max(t.page.height, y);
}

ReportObject* objectNamed(ReportTemplate& t, const QString& name, int* bandIndex)
{
    for (size_t i = 0; i < t.bands.size(); ++i) {
        for (ReportObject& o : t.bands[i].objects) {
            if (o.name == name) {
                if (bandIndex)
                    *bandIndex = static_cast<int>(i);
                return &o;
            }
        }
    }
    return nullptr;
}

const ReportObject* objectNamed(const ReportTemplate& t, const QString& name, int* bandIndex)
{
    // The mutable search is reused; the object it finds is handed out only as const.
    return objectNamed(const_cast<ReportTemplate&>(t), name, bandIndex);
}

int bandRank(BandType type)
{
    switch (type) {
    case BandType::PageHeader:
        return 0;
    case BandType::ReportTitle:
        return 1;
    case BandType::MasterData:
        return 2;
    case BandType::DataFooter:
        return 3;
    case BandType::ReportSummary:
        return 4;
    case BandType::PageFooter:
        return 5;
    }
    // A type outside the switch ranks with MasterData.
    return 2;
}

} // namespace posshell::report::designer
