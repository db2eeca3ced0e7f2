/*
 * Builds one sale in two forms for the benchmarks: a report template with JSON data for posshell's
 * engine, and a finished HTML page for the browser. Both builders take the row count and derive
 * the same rows: item i is named "商品i Item i", has quantity i % 3 + 1 and price 1.5. Shop, order
 * number and cashier are the same literals in both. The total is rows * 3.0 in both. The amount in
 * words in the HTML is a fixed string, whatever the row count.
 */
#pragma once
// The benchmark receipt: the same 200-row sale as JSON (for posshell's engine) and as HTML (for
// the browser's printToPdf).

#include <QString>

namespace benchreport {

// The receipt template: title, one row per item, total, amount in words and a QR code.
inline const char* const kReceiptTemplate = R"(<report version="1">
  <page width="80" roll="true" margin-left="2" margin-top="2" margin-right="2" margin-bottom="3"/>
  <band type="ReportTitle" name="Title" height="14">
    <memo name="Shop" x="0" y="0" width="76" height="7" size="12" bold="true" align="center">[_shop]</memo>
    <memo name="Order" x="0" y="8" width="76" height="5">单号：[_dh] 收银员：[_cashier]</memo>
  </band>
  <band type="MasterData" name="Rows" dataset="rows" height="5">
    <memo name="RowName" x="0" y="0" width="44" height="5">[rows.name]</memo>
    <memo name="RowQty" x="44" y="0" width="10" height="5" align="right">[rows.qty]</memo>
    <memo name="RowAmount" x="54" y="0" width="22" height="5" align="right">[FormatFloat('0.00', rows.qty * rows.price)]</memo>
  </band>
  <band type="DataFooter" name="End" height="2"><line name="Rule" x="0" y="1" width="76" height="0"/></band>
  <band type="ReportSummary" name="Summary" height="56">
    <memo name="Total" x="0" y="0" width="76" height="5">合计：[FormatFloat('0.00', _je)]</memo>
    <memo name="Words" x="0" y="6" width="76" height="5">大写：[MoneyCn(_je)]</memo>
    <barcode name="Qr" x="18" y="12" width="40" height="40" type="qr">[_url]</barcode>
  </band>
</report>)";

// Fills the template's variables (_shop, _dh, _cashier, _je, _url) and the "rows" dataset. je goes
// through QString::arg(double) in its default format, so 200 rows give 600. A count of zero or
// less gives je 0 and an empty array.
inline QString receiptJson(int rows)
{
    QString json =
        QStringLiteral(
            R"({"shop":"好邻居便利店 旗舰店","dh":"NO20240101001","cashier":"王小明","je":%1,)"
            R"("url":"https://pay.example.cn/o/NO20240101001","rows":[)")
            .arg(rows * 3.0);
    // Every object after the first is prefixed with a comma, so the array stays valid JSON. For
    // example, i = 4 gives ,{"name":"商品5 Item 5","qty":2,"price":1.5}.
    for (int i = 0; i < rows; ++i)
        json += QStringLiteral(R"(%1{"name":"商品%2 Item %2","qty":%3,"price":1.5})")
                    .arg(i ? QStringLiteral(",") : QString())
                    .arg(i + 1)
                    .arg(i % 3 + 1);
    // Closes the rows array and the outer object opened in the header.
    return json + QStringLiteral("]}");
}

// Writes out, as static markup, what the engine would lay out from the template. The CSS fixes an
// 80 mm page with 2 mm margins and a 76 mm body.
inline QString receiptHtml(int rows)
{
    QString html = QStringLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
        "@page{size:80mm auto;margin:2mm} body{font-family:'Noto Sans CJK "
        "SC';font-size:9pt;width:76mm;margin:0}"
        "h1{font-size:12pt;text-align:center;margin:0} table{width:100%;border-collapse:collapse}"
        "td.r{text-align:right} img{display:block;margin:auto;width:40mm;height:40mm}"
        "</style></head><body><h1>好邻居便利店 旗舰店</h1><div>单号：NO20240101001 "
        "收银员：王小明</div><table>");
    for (int i = 0; i < rows; ++i) {
        const int qty = i % 3 + 1;
        // The row amount is computed here with two decimals. For example, qty 3 gives "4.50",
        // matching the template's FormatFloat('0.00', qty * price).
        html +=
            QStringLiteral("<tr><td>商品%1 Item %1</td><td class=r>%2</td><td class=r>%3</td></tr>")
                .arg(i + 1)
                .arg(qty)
                .arg(QString::number(qty * 1.5, 'f', 2));
    }
    // The total has two decimals, so 200 rows give "600.00". The words go in as a fixed second
    // argument.
    html += QStringLiteral("</table><hr><div>合计：%1</div><div>大写：%2</div></body></html>")
                .arg(QString::number(rows * 3.0, 'f', 2), QStringLiteral("陆佰元整"));
    return html;
}

} // namespace benchreport
