#pragma once
// posshell's report engine: a template, the datasets and functions a host gives it, the global
// variable list, and the prepared pages it lays out and paints with Qt. Preparing, PDF, images
// and the template need no window; printing and the preview are in printing.h.

#include "report/expression.h"
#include "report/template.h"
#include "report/value.h"

#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QPainter;

namespace posshell::report {

// A report's variables, read by templates by name. Each engine has its own, so that one print
// job never reads or clears another's.
class VariableList {
public:
    void clear() { values_.clear(); }
    void set(const QString& name, const QString& value) { values_.insert(name, value); }
    bool contains(const QString& name) const { return values_.contains(name); }
    QString value(const QString& name) const { return values_.value(name); }
    int size() const { return static_cast<int>(values_.size()); }
    QStringList names() const { return values_.keys(); }

private:
    QHash<QString, QString> values_;
};

// A row source that the host feeds through handlers; the engine walks it for a MasterData band
// whose dataset is its alias. A hidden dataset is not offered to templates. While a host still
// has a hidden (unbound) dataset, an alias that no visible dataset carries reads as a dataset
// without rows (its band prints nothing, its fields are empty); otherwise it is an error.
class UserDataset {
public:
    QString aliasName;
    bool visible = false;
    std::function<void()> onFirst;
    std::function<void()> onNext;
    std::function<void()> onPrior;
    std::function<bool()> onCheckEOF; // true at the end of the data
    std::function<QStringList()> onGetFieldsList;
    // in: the value the engine holds for the field; out: the field's value
    std::function<void(const QString& field, QString& value)> onGetFieldValue;

    void first()
    {
        if (onFirst)
            onFirst();
    }
    void next()
    {
        if (onNext)
            onNext();
    }
    void prior()
    {
        if (onPrior)
            onPrior();
    }
    bool eof() const { return onCheckEOF ? onCheckEOF() : true; }
    QStringList fields() const { return onGetFieldsList ? onGetFieldsList() : QStringList(); }
    QString fieldValue(const QString& field, QString value) const
    {
        if (onGetFieldValue)
            onGetFieldValue(field, value);
        return value;
    }
};

// A function offered to templates (and listed by a designer). argKinds: one letter per
// argument, "N" number, "S" text.
struct UserFunctionInfo {
    QString name;
    QString category;
    QString argKinds;
    QString help;
};

// Answers a template's call of a function that is not built in. Returns false when the name
// is not one of the host's (the call is then an "unknown function" error).
using UserFunctionHandler =
    std::function<bool(const QString& name, FunctionArgs& args, Value& result)>;

// A barcode as vector shapes in the symbol's own units.
struct BarcodeShape {
    QSizeF size;
    std::vector<QRectF> bars;
    struct Label {
        QPointF position; // centre of the baseline
        double fontSize = 0;
        QString text;
    };
    std::vector<Label> labels;
};

// One painted element of a prepared page; geometry in millimetres from the page's top left.
struct PreparedItem {
    enum class Kind { Text, Line, Rectangle, Image, Barcode };
    Kind kind = Kind::Text;
    QRectF rect;
    QString text;
    QFont font; // pixel size in hundredths of a millimetre
    double fontPoints = 0;
    int flags = 0;
    bool frameLeft = false, frameTop = false, frameRight = false, frameBottom = false;
    double lineWidth = 0.2;
    bool fill = false;
    QImage image;
    std::shared_ptr<const BarcodeShape> barcode;
    bool keepAspect = false;
};

struct PreparedPage {
    QSizeF size; // millimetres
    std::vector<PreparedItem> items;
};

// One print run as it went out: the queue, the CUPS job (0 when the print dialog's path gave
// none) and the PDF document (without the dialog, the very bytes the queue received).
struct PrintedJob {
    QString printer;
    int jobId = 0;
    QByteArray document;
};

// Where a print run goes. An empty printer name means the system's default printer.
struct PrintSettings {
    QString printerName;
    bool showPrintDialog = false;
    QString documentName = QStringLiteral("posshell report");
    std::vector<PrintedJob>* printed = nullptr; // when set, every run printed is appended
    // Without the dialog: wait this long for CUPS to report the job printed (0: return once
    // CUPS has the job). A job that stops or fails on the way, or does not end in time, is a
    // ReportError naming the printer's reasons (e.g. media-empty).
    int jobTimeoutMs = 0;
    // Called between looks at the job while waiting, to keep the window alive.
    std::function<void()> whileWaiting;
};

// One report: its template, the data it reads and the pages it prepared.
class ReportEngine {
public:
    ReportEngine();
    ~ReportEngine();
    ReportEngine(const ReportEngine&) = delete;
    ReportEngine& operator=(const ReportEngine&) = delete;

    // --- template
    // Throws ReportError (the file and, where it applies, the object named).
    void loadFromFile(const QString& path);
    void setTemplate(ReportTemplate t);
    ReportTemplate& report() { return template_; }
    // Writes the template (with any memo texts changed) as ".rmf". Throws ReportError.
    void saveToFile(const QString& path) const;
    // The first object of that name, or nullptr.
    ReportObject* findObject(const QString& name) { return template_.findObject(name); }
    // Replaces a memo's text. Returns false when there is no memo of that name; throws
    // ReportError when the new text does not parse (the old text then stays).
    bool setMemoText(const QString& name, const QString& text);

    // --- data and functions
    // The engine does not own datasets; they must outlive it or be removed first.
    void addDataset(UserDataset* dataset);
    const std::vector<UserDataset*>& datasets() const { return datasets_; }
    // The visible dataset a template names by alias, or null.
    UserDataset* findDataset(const QString& alias) const;
    void addFunction(UserFunctionInfo info);
    const std::vector<UserFunctionInfo>& functions() const { return functions_; }
    void setUserFunctionHandler(UserFunctionHandler handler) { userFunction_ = std::move(handler); }
    // Free-form texts a host attaches for its own later use (designer, market).
    std::map<QString, QString>& context() { return context_; }
    // The variables the host binds for this report (the page's data as "_name").
    VariableList& variables() { return variables_; }
    const VariableList& variables() const { return variables_; }

    // --- preparing and output
    // Lays out the pages from the template and the data. Throws ReportError naming the object.
    void prepare();
    const std::vector<PreparedPage>& pages() const { return pages_; }
    bool isPrepared() const { return prepared_; }
    // Saved prepared pages are PDF files. Throws ReportError.
    void savePreparedPdf(const QString& path) const;
    // The prepared pages as the bytes of a PDF file. Throws ReportError.
    QByteArray preparedPdf() const;
    // Page 1 goes to path, page n (n >= 2) beside it as <base>_<n>.<suffix>; returns the files.
    QStringList exportJpeg(const QString& path, double dpi = 203, int quality = 90) const;
    // A page as a white grey-scale image at dpi. Throws ReportError for a page too large for a
    // picture.
    QImage renderImage(int pageIndex, double dpi) const;
    // Paints one page on a painter whose device has the given resolution.
    void paintPage(QPainter& painter, int pageIndex, double dpiX, double dpiY) const;

    // --- printing (printing.cpp; needs a QApplication)
    // Prepares, then prints one run. Returns false when the user cancelled the print dialog.
    // Throws ReportError when the printer is missing or fails.
    bool print(const PrintSettings& settings);
    // Prepares and shows the pages in a modal preview until the user closes it.
    void showPreview(const QString& title = QString());

    // --- the designer's preview
    // On: what the data lacks (a "_name" variable, a dataset, a dataset's field) reads as
    // SampleNumber, a band over a dataset without data prints once, and a barcode or QR code
    // without data encodes sampleBarcodeData(): what the designer draws with. Off (printing):
    // they read as empty texts, no rows, and fail.
    void setSampleData(bool on) { sampleData_ = on; }
    bool sampleData() const { return sampleData_; }
    static constexpr double SampleNumber = 0;

private:
    class Layout;
    bool hasUnboundDataset() const;
    ReportTemplate template_;
    std::vector<UserDataset*> datasets_;
    std::vector<UserFunctionInfo> functions_;
    UserFunctionHandler userFunction_;
    std::map<QString, QString> context_;
    VariableList variables_;
    std::vector<PreparedPage> pages_;
    bool prepared_ = false;
    bool sampleData_ = false;
};

// Pixel size (in hundredths of a millimetre) of a font of that many points.
int fontUnits(double points);
// A memo's font as the engine paints it (pixel size in hundredths of a millimetre), and its
// Qt alignment and wrap flags: the designer draws with the same.
QFont memoFont(const ReportObject& memo);
int textFlags(const ReportObject& memo);
// What a barcode or QR code without data shows in the designer and its preview: a valid EAN-13
// number, or the object's text as written for the other symbologies.
QString sampleBarcodeData(const ReportObject& code);
// A variable that is neither the page's nor a page counter: DATE and TIME of now, and an empty
// text for a "_name" the page did not send. Throws ReportError for any other name.
Value clockVariable(const QString& name, const QDateTime& now);
// A barcode scaled into rect (painter units of a hundredth of a millimetre, as a page is
// painted): stretched to fill it, or centred at its own aspect (QR codes). The designer draws
// with the same.
void paintBarcode(QPainter& painter, const BarcodeShape& shape, const QRectF& rect,
                  bool keepAspect);
// A picture centred in rect at its own aspect, pixels kept sharp.
void paintPicture(QPainter& painter, const QImage& image, const QRectF& rect);

// Where the painting above and the PDF writer put things, so that both draw alike.
// A barcode's scale and the top left of its symbol in rect.
struct BarcodePlacement {
    double sx, sy, ox, oy;
};
BarcodePlacement placeBarcode(const BarcodeShape& shape, const QRectF& rect, bool keepAspect);
// The font of a barcode's human-readable text at that pixel size.
QFont barcodeLabelFont(double pixelSize);
// Where a picture of that size goes in rect.
QRectF pictureRect(const QSize& image, const QRectF& rect);
// A text item's font for a device of dpi, and the rect (device pixels) its text goes in.
QFont deviceFont(const PreparedItem& item, double dpi);
QRectF textRect(const PreparedItem& item, double dpiX, double dpiY);

} // namespace posshell::report
