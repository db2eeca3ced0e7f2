// .rmf templates: loading any bytes, and saving a template that loaded and loading it again.

#include "fuzz_support.h"
#include "report/template.h"
#include "report/value.h"

using namespace posshell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    report::ReportTemplate t;
    try {
        t = report::ReportTemplate::fromXml(fuzz::bytes(data, size), QStringLiteral("fuzz.rmf"));
        t.validate();
    } catch (const report::ReportError&) {
        return 0;
    }
    // A template the designer opened must open again after it is saved.
    try {
        report::ReportTemplate again =
            report::ReportTemplate::fromXml(t.toXml(), QStringLiteral("saved.rmf"));
        if (again.bands.size() != t.bands.size())
            fuzz::fail();
    } catch (const report::ReportError&) {
        fuzz::fail();
    }
    return 0;
}
