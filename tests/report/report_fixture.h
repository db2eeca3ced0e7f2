#pragma once
// Helpers for engine tests: a dataset over a list of rows, and template text builders.

#include "report/engine.h"

#include <QTemporaryDir>

#include <map>
#include <vector>

namespace reporttest {

// A dataset over rows of field -> text.
struct RowsDataset {
    posshell::report::UserDataset dataset;
    std::vector<std::map<QString, QString>> rows;
    int index = 0;

    explicit RowsDataset(const QString& alias)
    {
        dataset.aliasName = alias;
        dataset.visible = true;
        dataset.onFirst = [this] { index = 0; };
        dataset.onNext = [this] { ++index; };
        dataset.onPrior = [this] { --index; };
        dataset.onCheckEOF = [this] { return index >= static_cast<int>(rows.size()); };
        dataset.onGetFieldValue = [this](const QString& f, QString& v) {
            if (index >= 0 && index < static_cast<int>(rows.size()) && rows[index].count(f))
                v = rows[index].at(f);
        };
    }
};

inline QByteArray reportXml(const QString& page, const QString& bands)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report version=\"1\">\n") +
            page + QLatin1Char('\n') + bands + QStringLiteral("\n</report>\n"))
        .toUtf8();
}

} // namespace reporttest
