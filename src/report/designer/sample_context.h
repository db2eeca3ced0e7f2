#pragma once
// The data the designer's page draws expressions with.

#include "report/engine.h"

namespace posshell::report::designer {

// The sample data a barcode or picture is drawn with: the global variables and the first row of
// each bound dataset. Host functions are not called while drawing.
class SampleContext : public EvalContext {
public:
    explicit SampleContext(const ReportEngine& engine) : engine_(engine) {}

    Value variable(const QString& name) override;
    Value field(const QString& alias, const QString& name) override;
    bool callFunction(const QString&, FunctionArgs&, Value&) override { return false; }

private:
    const ReportEngine& engine_;
};

} // namespace posshell::report::designer
