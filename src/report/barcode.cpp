/*
 * Turns a text into a barcode shape through libzint. The input is checked first, then mapped to a
 * libzint symbology and encoded into libzint's vector output. The foreground rectangles and text
 * strings are then copied into a new BarcodeShape that callers share as const. The libzint symbol
 * lives only inside encodeBarcode: a unique_ptr with a custom deleter frees it on the normal
 * return and on every throw.
 */
#include "report/barcode.h"

#include <zint.h>

namespace posshell::report {

namespace {
// Lets unique_ptr release the libzint symbol through ZBarcode_Delete, so each throw after creation
// frees it without a cleanup path of its own.
struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
} // namespace

std::shared_ptr<const BarcodeShape> encodeBarcode(Symbology symbology, const QString& data,
                                                  bool showText)
{
    // Empty data is refused before any libzint call, with a message of its own rather than
    // libzint's.
    if (data.isEmpty())
        throw ReportError(QStringLiteral("no data for the barcode"));
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol)
        throw ReportError(QStringLiteral("out of memory for the barcode"));
    switch (symbology) {
    case Symbology::Code128:
        symbol->symbology = BARCODE_CODE128;
        break;
    case Symbology::Ean13:
        symbol->symbology = BARCODE_EANX;
        break;
    case Symbology::QrCode:
        symbol->symbology = BARCODE_QRCODE;
        symbol->option_1 = 2; // error correction M
        break;
    }
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = showText ? 1 : 0;
    const QByteArray utf8 = data.toUtf8();
    // The characters are tested before the length, so "ABC" is reported as not digits, while "123"
    // passes that test and is reported for its length.
    if (symbology == Symbology::Ean13) {
        // 12 digits get their check digit; 13 digits must carry the right one.
        for (char c : utf8) {
            if (c < '0' || c > '9')
                throw ReportError(QStringLiteral("EAN-13 takes digits only, not \"%1\"").arg(data));
        }
        if (utf8.size() != 12 && utf8.size() != 13)
            throw ReportError(QStringLiteral("EAN-13 takes 12 or 13 digits, not \"%1\"").arg(data));
    }
    // The last argument is the rotation angle, here none. On success the drawing is left in
    // symbol->vector.
    const int rc = ZBarcode_Encode_and_Buffer_Vector(
        symbol.get(), reinterpret_cast<const unsigned char*>(utf8.constData()),
        static_cast<int>(utf8.size()), 0);
    // Results below ZINT_ERROR are only warnings and go on to be drawn. Any error, or a missing
    // vector, throws with libzint's own errtxt after the data.
    if (rc >= ZINT_ERROR || !symbol->vector)
        throw ReportError(
            QStringLiteral("barcode \"%1\": %2").arg(data, QString::fromUtf8(symbol->errtxt)));
    auto shape = std::make_shared<BarcodeShape>();
    // The shape keeps libzint's vector units; the bar rectangles and label positions below use the
    // same coordinates, so a painter can scale all of them by one factor.
    shape->size = QSizeF(symbol->vector->width, symbol->vector->height);
    for (auto* r = symbol->vector->rectangles; r; r = r->next) {
        if (r->colour <= 0 || r->colour == 7) // foreground (black)
            shape->bars.emplace_back(r->x, r->y, r->width, r->height);
    }
    for (auto* s = symbol->vector->strings; s; s = s->next) {
        BarcodeShape::Label l;
        l.position = QPointF(s->x, s->y);
        l.fontSize = s->fsize;
        // The string's byte length is passed, so the text is read by count and not up to a
        // terminator.
        l.text = QString::fromUtf8(reinterpret_cast<const char*>(s->text), s->length);
        shape->labels.push_back(l);
    }
    return shape;
}

} // namespace posshell::report
