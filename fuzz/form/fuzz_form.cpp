// Form bodies and percent decoding: the relay's and the command server's readers of query
// strings and application/x-www-form-urlencoded bodies, and the two form encoders whose output
// they must read back. The input is a body; its first NUL byte, when there is one, also splits
// it into a name and a value for the round trip.

#include "fuzz_support.h"
#include "net/form_encoding.h"

using namespace posshell;

namespace {

// What formEncodeForPage may leave in a page's template: nothing that ends a quote of any kind.
bool pageSafe(const QByteArray& encoded)
{
    for (const char c : encoded) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' || c == '%';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);

    // Decoding never grows the text, and every field of a body is read.
    if (net::percentDecode(input).size() > input.size())
        fuzz::fail();
    const net::Params params = net::parseFormBody(input);
    qsizetype fields = 0;
    for (const QByteArray& field : input.split('&'))
        fields += field.isEmpty() ? 0 : 1;
    if (static_cast<qsizetype>(params.size()) != fields)
        fuzz::fail();
    for (const net::Param& p : params) {
        if (net::findParam(params, p.first) == nullptr)
            fuzz::fail();
    }

    // Both encoders read back through the decoder; the page's form keeps to its safe bytes.
    if (net::percentDecode(net::formEncode(input)) != input)
        fuzz::fail();
    const QByteArray forPage = net::formEncodeForPage(input);
    if (!pageSafe(forPage) || net::percentDecode(forPage) != input)
        fuzz::fail();

    // A field made of an encoded name and value is read back as that one pair.
    const qsizetype nul = input.indexOf('\0');
    const QByteArray name = nul < 0 ? input : input.left(nul);
    const QByteArray value = nul < 0 ? QByteArray() : input.mid(nul + 1);
    const net::Params one =
        net::parseFormBody(net::formEncode(name) + '=' + net::formEncode(value));
    if (one.size() != 1 || one[0].first != name || one[0].second != value)
        fuzz::fail();
    return 0;
}
