// Dialog texts: the framing of chunked commands and the JSON dispatcher, with every command and
// member step bound to a handler that reads members and answers the page. An input holds
// several dialog texts separated by NUL bytes, as the page raises them one after another.

#include "bridge/dialog_channel.h"
#include "bridge/protocol.h"
#include "fuzz_support.h"

using namespace posshell;
namespace cmd = bridge::cmd;

namespace {

struct Harness {
    fuzz::CheckingPage page;
    bridge::DialogChannel channel{page};
    Harness()
    {
        auto answer = [this](const bridge::JsonCommand& c) {
            page.expect(c.str(bridge::member::Variable));
            c.page().deliver(c.str("return"), c.str("section") + c.str("key") + c.str("value"),
                             c.str(bridge::member::Variable));
        };
        for (const QString* name : {&cmd::Close,          &cmd::RestoreWindow,
                                    &cmd::MaximizeWindow, &cmd::MinimizeWindow,
                                    &cmd::Copy,           &cmd::StartServer,
                                    &cmd::Initialize,     &cmd::Download,
                                    &cmd::Print,          &cmd::DisplayConnect,
                                    &cmd::DisplayWrite,   &cmd::DisplayDisconnect,
                                    &cmd::ScaleConnect,   &cmd::ScaleDisconnect,
                                    &cmd::OpenDrawer,     &cmd::WriteDiyIni,
                                    &cmd::ReadDiyIni,     &cmd::WriteIni,
                                    &cmd::ReadIni,        &cmd::SetHotkeys,
                                    &cmd::ClearHotkeys,   &cmd::OpenFile,
                                    &cmd::ShowPanel,      &cmd::HidePanel})
            channel.bind(*name, answer);
        for (const char* m : {bridge::member::ScaleWrite, bridge::member::ScaleTemplate,
                              bridge::member::SetTerminal, bridge::member::GetTerminal})
            channel.bindMember(
                m, [answer](const QString&, const bridge::JsonCommand& c) { answer(c); });
        channel.bindPanelText([](const QString&) {}, [](const QString&) {});
        channel.setMessageBox([](const QString&) {});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness h;
    // The chunk buffer outlives a command; start every input from an empty one.
    h.channel.processCommandText(bridge::framing::Begin);
    for (const QByteArray& piece : fuzz::pieces(data, size))
        h.channel.processCommandText(QString::fromUtf8(piece));
    return 0;
}
