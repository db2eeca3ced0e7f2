/*
 * Builds the print form for one job. The constructor connects each of the eight user datasets'
 * engine callbacks to handlers that carry the dataset's 1-based number, and routes the nine report
 * functions through one dispatcher. Create_userData parses the page's JSON: scalar members become
 * global variables and arrays become rows kept in slots_. The engine then moves through each
 * dataset with datasetFirst, datasetNext and datasetCheckEOF, and reads fields with
 * datasetFieldValue. Dataset n uses element n - 1 of both userDatasets and slots_.
 */
#include "print/form_rm.h"

#include "platform/paths.h"
#include "print/functions.h"

#include <QDir>

namespace posshell::print {

using nlohmann::ordered_json;
using report::ReportError;

namespace {

// Registration order, categories, argument kinds and help texts are what the designer lists.
const report::UserFunctionInfo kFunctions[] = {
    {QStringLiteral("MoneyCn"), QStringLiteral("字符串"), QStringLiteral("N"),
     QStringLiteral(" MoneyCn(mmje: Double):string;|小写金额转大写的函数")},
    {QStringLiteral("copy_left"), QStringLiteral("字符串"), QStringLiteral("SN"),
     QStringLiteral("copy_left(str:string;shulian:Integer);|从左边开始获取指定数量的字符串.")},
    {QStringLiteral("copy_right"), QStringLiteral("字符串"), QStringLiteral("SN"),
     QStringLiteral(
         "copy_right(astr:string;shulian:Integer): string;|从右边开始获取指定数量的字符串.")},
    {QStringLiteral("intTOcn"), QStringLiteral("字符串"), QStringLiteral("SN"),
     QStringLiteral("intTOcn(intstr: string; index: Integer): "
                    "string;|数字转换成大写，根据位置逐位转换,如“1”转成“壹”")},
    {QStringLiteral("Create_ID"), QStringLiteral("字符串"), QStringLiteral("S"),
     QStringLiteral("Create_ID(zt:string):string;|创建随机编号，Create_ID(\"\")")},
    {QStringLiteral("CreateQRCode"), QStringLiteral("二维码"), QStringLiteral("S"),
     QStringLiteral("CreateQRCode(ACode: string): "
                    "string;|生成二维码图片文件,需要QRcode.dll、PtImageRW.dll、PtQREncode."
                    "dll三个插件支持,函数返回二维码图片路径")},
    {QStringLiteral("DelIntOrZiMu"), QStringLiteral("字符串"), QStringLiteral("S"),
     QStringLiteral("DelIntOrZiMu(astr: string): string;|去掉字符串里的所有字母和数字")},
    {QStringLiteral("replacing"), QStringLiteral("字符串"), QStringLiteral("SSS"),
     QStringLiteral("replacing(Sastr, y_str, m_str: string): String;|替换自定内容里的字符串")},
    {QStringLiteral("INI"), QStringLiteral("字符串"), QStringLiteral("SSS"),
     QStringLiteral("INI(STR,S,E:STRING): String;|截取字符串，S开头符,E结束符")},
};

// The parser recurses per level; refuse deeper data before it can exhaust the stack.
void checkDepth(const QByteArray& text)
{
    // Counts open brackets only outside string literals. For example, {"a":[[1]]} reaches depth 3,
    // while the brackets in "[[[" do not count.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                throw ReportError(
                    QStringLiteral("the data is nested deeper than %1 levels").arg(kMaxJsonDepth));
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

double numberArgument(report::FunctionArgs& args, int index)
{
    // A value with no numeric reading fails, and the message gives the function's name and the
    // offending text.
    const report::Value v = args.value(index);
    const auto n = v.toNumber();
    if (!n)
        throw ReportError(
            QStringLiteral("%1: \"%2\" is not a number").arg(args.functionName(), v.toText()));
    return *n;
}

} // namespace

QString jsonToText(const ordered_json& value)
{
    // All three numeric kinds are read as double, so integers and floats share one formatting
    // path.
    switch (value.type()) {
    case ordered_json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
        return report::formatGeneral(value.get<double>());
    case ordered_json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return QString();
    }
}

TForm_RM::TForm_RM()
{
    // Each handler captures this form and n = i + 1, which the handlers map back to slots_[n - 1].
    // The engine keeps the address of each element of userDatasets, so those elements must stay in
    // place while the engine uses them.
    for (int i = 0; i < kUserDatasetCount; ++i) {
        const int n = i + 1;
        report::UserDataset& ds = userDatasets[i];
        // A dataset stays hidden until Create_userData binds rows to it, and a visible dataset is
        // never bound again.
        ds.visible = false;
        ds.onFirst = [this, n] { datasetFirst(n); };
        ds.onNext = [this, n] { datasetNext(n); };
        ds.onPrior = [this, n] { datasetPrior(n); };
        ds.onCheckEOF = [this, n] { return datasetCheckEOF(n); };
        ds.onGetFieldsList = [this, n] { return datasetFieldsList(n); };
        ds.onGetFieldValue = [this, n](const QString& f, QString& v) {
            datasetFieldValue(n, f, v);
        };
        RMReport1.addDataset(&ds);
    }
    for (const auto& f : kFunctions)
        RMReport1.addFunction(f);
    // Every user-function call from a template goes through runUserFunction. Its boolean result
    // tells the engine whether the name was handled.
    RMReport1.setUserFunctionHandler(
        [this](const QString& name, report::FunctionArgs& args, report::Value& result) {
            return runUserFunction(name, args, result);
        });
}

void TForm_RM::Create_userData(int datasetNumber, const Trm_UserData& data)
{
    (void)datasetNumber; // the binding always starts at dataset 1
    // A visible dataset 1 means data is already bound, so a second call does nothing. Empty data
    // binds nothing and sets no variables.
    if (data.data.isEmpty() || userDatasets[0].visible)
        return;
    const QByteArray utf8 = data.data.toUtf8();
    // The depth check runs on the raw bytes, so input that is nested too deeply is refused before
    // the parser recurses into it.
    checkDepth(utf8);
    ordered_json root;
    try {
        root = ordered_json::parse(utf8.constData(), utf8.constData() + utf8.size());
    } catch (const nlohmann::json::exception& e) {
        // Parse errors from nlohmann are rethrown as ReportError, the same exception type as the
        // other data failures.
        throw ReportError(
            QStringLiteral("the data is not valid JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!root.is_object())
        throw ReportError(QStringLiteral("the data is not a JSON object"));
    int arrays = 0;
    report::VariableList& globals = RMReport1.variables();
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        const ordered_json& value = it.value();
        // Top-level booleans, nulls and objects are skipped. Strings and numbers become variables
        // with an underscore prefix, so {"total": 12.5} sets _total.
        if (value.is_string() || value.is_number()) {
            globals.set(QLatin1Char('_') + name, jsonToText(value));
        } else if (value.is_array()) {
            // Every array member is counted, so the k-th array goes to dataset k. From the ninth
            // array on, arrays are counted but not bound.
            ++arrays;
            if (arrays > kUserDatasetCount || userDatasets[arrays - 1].visible)
                continue;
            report::UserDataset& ds = userDatasets[arrays - 1];
            UserDataSlot& slot = slots_[arrays - 1];
            ds.aliasName = name;
            ds.visible = true;
            // The array is wrapped as {"rows": [...]} with kind "JSON", the shape each dataset
            // handler checks before it reads rows.
            slot.rows = ordered_json::object();
            slot.rows["rows"] = value;
            slot.kind = QStringLiteral("JSON");
        }
    }
}

QString TForm_RM::qrFolder() const
{
    return QDir(platform::programFolder()).filePath(QStringLiteral("tmp_code/") + JobID);
}

void TForm_RM::datasetFirst(int n)
{
    // The row position is a plain index. First, next and prior only move it; datasetCheckEOF and
    // datasetFieldValue compare it with the row count.
    slots_.at(n - 1).rowIndex = 0;
}

void TForm_RM::datasetNext(int n)
{
    ++slots_.at(n - 1).rowIndex;
}

void TForm_RM::datasetPrior(int n)
{
    --slots_.at(n - 1).rowIndex;
}

bool TForm_RM::datasetCheckEOF(int n) const
{
    const UserDataSlot& s = slots_.at(n - 1);
    // last stays -1 for an unbound slot, so rowIndex 0 is already the end. With three rows last is
    // 2, and the dataset ends once rowIndex reaches 3.
    long long last = -1;
    if (s.kind == QLatin1String("JSON")) {
        const auto it = s.rows.find("rows");
        if (it != s.rows.end() && it->is_array())
            last = static_cast<long long>(it->size()) - 1;
    }
    return s.rowIndex > last;
}

QStringList TForm_RM::datasetFieldsList(int n) const
{
    const UserDataSlot& s = slots_.at(n - 1);
    QStringList out;
    if (s.kind != QLatin1String("JSON"))
        return out;
    const auto it = s.rows.find("rows");
    // Field names come only from the first row, in its member order, because ordered_json keeps
    // insertion order.
    if (it == s.rows.end() || !it->is_array() || it->empty())
        return out;
    const ordered_json& first = it->front();
    if (!first.is_object())
        throw ReportError(QStringLiteral("dataset \"%1\": the first row is not an object")
                              .arg(userDatasets.at(n - 1).aliasName));
    for (auto m = first.begin(); m != first.end(); ++m)
        out << QString::fromStdString(m.key());
    return out;
}

void TForm_RM::datasetFieldValue(int n, const QString& field, QString& value) const
{
    const UserDataSlot& s = slots_.at(n - 1);
    if (s.kind != QLatin1String("JSON"))
        return;
    const auto rows = s.rows.find("rows");
    // A missing part (no rows, an index outside the array, a row that is not an object, an unknown
    // field) leaves value as the engine passed it.
    if (rows == s.rows.end() || !rows->is_array() || s.rowIndex < 0 ||
        static_cast<size_t>(s.rowIndex) >= rows->size())
        return;
    const ordered_json& row = (*rows)[static_cast<size_t>(s.rowIndex)];
    if (!row.is_object())
        return;
    const auto member = row.find(field.toStdString());
    if (member == row.end())
        return;
    value = jsonToText(*member);
}

bool TForm_RM::runUserFunction(const QString& name, report::FunctionArgs& args,
                               report::Value& result)
{
    // Names match case-insensitively, so copy_LEFT reaches copy_left.
    auto is = [&](const char* n) {
        return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
    };
    if (is("MoneyCn")) {
        args.expectCount(1);
        result = report::Value::text(MoneyCn(numberArgument(args, 0)));
    } else if (is("copy_left")) {
        args.expectCount(2);
        const int count = args.writtenInteger(1);
        result = report::Value::text(copy_left(args.value(0).toText(), count));
    } else if (is("copy_right")) {
        args.expectCount(2);
        const int count = args.writtenInteger(1);
        result = report::Value::text(copy_right(args.value(0).toText(), count));
    } else if (is("intTOcn")) {
        args.expectCount(2);
        const int position = args.writtenInteger(1);
        result = report::Value::text(intTOcn(args.value(0).toText(), position));
    } else if (is("Create_ID")) {
        args.expectCount(1);
        result = report::Value::text(Create_ID(args.written(0)));
    } else if (is("CreateQRCode")) {
        args.expectCount(1);
        // The QR picture goes into this job's qrFolder, so its path depends on JobID.
        result = report::Value::text(CreateQRCode(args.value(0).toText(), qrFolder()));
    } else if (is("DelIntOrZiMu")) {
        args.expectCount(1);
        result = report::Value::text(DelIntOrZiMu(args.value(0).toText()));
    } else if (is("replacing")) {
        args.expectCount(3);
        result = report::Value::text(
            replacing(args.value(0).toText(), args.written(1), args.written(2)));
    } else if (is("INI")) {
        args.expectCount(3);
        result = report::Value::text(INI(args.value(0).toText(), args.written(1), args.written(2)));
    } else {
        // Other names return false and leave result untouched.
        return false;
    }
    return true;
}

} // namespace posshell::print
