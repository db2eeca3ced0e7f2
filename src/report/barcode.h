#pragma once
// Barcodes for templates through libzint: Code 128, EAN-13 and QR as vector shapes.

#include "report/engine.h"

namespace posshell::report {

// Encodes data (UTF-8 for QR). Throws ReportError with libzint's reason when the data does
// not fit the symbology (letters in an EAN-13, a bad check digit, too much data).
std::shared_ptr<const BarcodeShape> encodeBarcode(Symbology symbology, const QString& data,
                                                  bool showText);

} // namespace posshell::report
