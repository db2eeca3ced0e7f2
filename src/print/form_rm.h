#pragma once
// The print form: one report engine instance for one print job, its eight user datasets fed
// from the page's JSON data, the report functions it offers templates, and the job's identity.
// Created by the print command, never shown, freed when the command ends. Main thread only.

#include "report/engine.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <array>

namespace posshell::print {

// What the print command hands to the binding: alias (unused), the data text, its kind.
struct Trm_UserData {
    QString alias;
    QString data;
    QString kind;
};

// The row source behind one user dataset.
struct UserDataSlot {
    int rowIndex = 0;
    nlohmann::ordered_json rows = nlohmann::ordered_json::object(); // {"rows": [...]} once bound
    QString kind;                                                   // "JSON" once bound
};

// The print command's texts that the designer and the template market read later.
struct TemplateContext {
    QString FileID;
    QString UserKEY;
    QString TemplateDir;
};

// Data texts nested deeper than this are refused before parsing (the parser recurses).
constexpr int kMaxJsonDepth = 512;
constexpr int kUserDatasetCount = 8;

// The print form of one print job (see the file comment).
class TForm_RM {
public:
    // FormCreate: empty slots, datasets hidden, report functions registered.
    TForm_RM();
    TForm_RM(const TForm_RM&) = delete;
    TForm_RM& operator=(const TForm_RM&) = delete;

    // Binds the data (kind "JSON"): scalar members become the global variables "_" + name,
    // the first eight arrays the datasets 1..8 under the member names. Does nothing when the
    // data is empty or dataset 1 is already bound. Throws report::ReportError when the data is
    // not a JSON object (variables set before the failure stay set).
    void Create_userData(int datasetNumber, const Trm_UserData& data);

    // The folder for this job's QR pictures: <program folder>/tmp_code/<JobID>.
    QString qrFolder() const;

    // The engine's user-function event: the nine report functions, names in any letter case.
    // Returns false for other names. Throws report::ReportError for bad arguments.
    bool runUserFunction(const QString& name, report::FunctionArgs& args, report::Value& result);

    // Dataset handlers of dataset n (1..8), as the engine calls them.
    void datasetFirst(int n);
    void datasetNext(int n);
    void datasetPrior(int n);
    bool datasetCheckEOF(int n) const;
    QStringList datasetFieldsList(int n) const; // throws when the first row is not an object
    void datasetFieldValue(int n, const QString& field, QString& value) const;

    const UserDataSlot& slot(int n) const { return slots_.at(n - 1); }
    report::UserDataset& dataset(int n) { return userDatasets.at(n - 1); }

    std::array<report::UserDataset, kUserDatasetCount> userDatasets; // datasets 1..8
    report::ReportEngine RMReport1;
    QString JobID;
    TemplateContext templateContext;

private:
    std::array<UserDataSlot, kUserDatasetCount> slots_;
};

// A JSON value as the text a report shows: strings as they are, numbers in the 15-digit
// general form, true/false as "True"/"False", null, arrays and objects as the empty text.
QString jsonToText(const nlohmann::ordered_json& value);

} // namespace posshell::print
