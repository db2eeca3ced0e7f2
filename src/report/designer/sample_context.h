#pragma once
// The data the designer's page draws expressions with.

#include "report/engine.h"

namespace posshell::report::designer {

// The sample data a barcode or picture is drawn with; host functions are not called.
class SampleContext : public EvalContext {
public:
    explicit SampleContext(const ReportEngine& engine) : engine_(engine) {}

    // The global variables, 1 for page and line numbers, and the clock.

    Value variable(const QString& name) override;
    // From the first row of each bound dataset.
    Value field(const QString& alias, const QString& name) override;
    bool callFunction(const QString&, FunctionArgs&, Value&) override { return false; }

private:
    const ReportEngine& engine_;
};

} // namespace posshell::report::designer
