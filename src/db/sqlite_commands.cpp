/*
 * Turns the page's SQLite commands into answer texts. SQLiteSlots maps the slot text to one of two
 * owned databases, and getTable prepares the SQL in a TSQLiteTable and hands it to tableJson.
 * tableJson walks the rows once, writing JSON bytes escaped by appendJsonEscaped into a Utf16Sink.
 * The sink decodes those bytes to UTF-16 in pieces while the length limit is checked. In getTable,
 * failures become errorJson texts: code -2 for SQLite and slot problems, and -1 for the size limit
 * and memory.
 */
#include "db/sqlite_commands.h"

#include "db/names.h"
#include "platform/windows_paths.h"

#include <QDebug>
#include <QStringDecoder>

#include <new>

namespace posshell::db {
namespace {

const char* const NotOpenMessage = "数据库未打开";
const char* const NoSuchSlotMessage = "没有这个数据库编号";

bool needsEscape(unsigned char c)
{
    // Control bytes below 0x20 plus the two JSON-special characters; bytes 0x80 and up pass, so
    // UTF-8 sequences stay whole.
    return c < 0x20 || c == '"' || c == '\\';
}

} // namespace

void appendJsonEscaped(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    // run is the start of the pending stretch of bytes that need no escape; each stretch is
    // appended in one call when an escaped byte or the end is reached.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needsEscape(c))
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default: {
            const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(esc, sizeof esc);
        }
        }
    }
    // The trailing stretch; for text with nothing to escape this is the only append.
    out.append(text.data() + run, text.size() - run);
}

namespace {

// Collects the answer in a small UTF-8 buffer that stays in the cache and decodes it into the
// growing UTF-16 result in pieces, so the whole answer is never held twice and never copied
// as it grows. Bytes that are not UTF-8 become replacement characters.
class Utf16Sink {
public:
    static constexpr size_t FlushAt = size_t{64} * 1024;

    std::string& buffer() { return buf_; }
    void flushIfFull()
    {
        if (buf_.size() >= FlushAt)
            flush();
    }
    QString take()
    {
        flush();
        return std::move(out_);
    }
    // UTF-16 units so far; exact after flush(), an upper bound before (a byte gives one unit at
    // most).
    qsizetype lengthBound() const { return out_.size() + static_cast<qsizetype>(buf_.size()); }
    qsizetype exactLength()
    {
        flush();
        return out_.size();
    }

private:
    void flush()
    {
        const qsizetype used = out_.size();
        // A byte never yields more than one UTF-16 unit (a 4-byte sequence yields two).
        const auto size = static_cast<qsizetype>(buf_.size());
        // Room for one unit per byte is made, then the string is truncated to where the decoder
        // stopped. The decoder keeps its state between flushes, so a UTF-8 sequence split across
        // two flushes is still decoded whole.
        out_.resize(used + size);
        QChar* end = decoder_.appendToBuffer(out_.data() + used, QByteArrayView(buf_.data(), size));
        out_.truncate(end - out_.constData());
        buf_.clear();
    }

    std::string buf_;
    QString out_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
};

} // namespace

QString tableJson(TSQLiteTable& table, qsizetype maxLength)
{
    auto checkLength = [maxLength](Utf16Sink& sink) {
        // The cheap bound is tested first; only when it passes the limit is the buffer flushed for
        // the exact count, so most rows cost no extra decoding.
        if (sink.lengthBound() > maxLength && sink.exactLength() > maxLength)
            throw AnswerTooLarge("查询结果超过" + std::to_string(maxLength) + "个字符");
    };
    const int n = table.columnCount();
    // Each member starts with the same bytes: "NAME":" (a comma before all but the first).
    std::vector<std::string> keys(n);
    for (int i = 0; i < n; ++i) {
        std::string& k = keys[i];
        if (i > 0)
            k += ',';
        k += '"';
        appendJsonEscaped(k, table.columnName(i));
        k += "\":\"";
    }
    Utf16Sink sink;
    std::string& out = sink.buffer();
    // Twice the flush threshold, so a row that pushes the buffer past 64 KiB rarely makes it
    // reallocate before the flush.
    out.reserve(Utf16Sink::FlushAt * 2);
    out = "{\"data\":[";
    bool first = true;
    // A table with no rows gives {"data":[],"code":1,"msg":"success"}.
    for (; !table.eof(); table.next()) {
        out += first ? "{" : ",{";
        first = false;
        for (int i = 0; i < n; ++i) {
            out += keys[i];
            appendJsonEscaped(out, table.cellText(i));
            out += '"';
        }
        out += '}';
        // Checked after every row, so AnswerTooLarge is thrown at most one row past the limit,
        // before further rows are stepped.
        checkLength(sink);
        sink.flushIfFull();
    }
    out += "],\"code\":1,\"msg\":\"success\"}";
    // The closing text is counted too, so the complete answer stays within maxLength.
    checkLength(sink);
    return sink.take();
}

QString errorJson(int code, std::string_view utf8Message)
{
    // e.g. errorJson(-2, "no such table: t") gives {"code":-2,"msg":"no such table: t"}.
    std::string out = "{\"code\":" + std::to_string(code) + ",\"msg\":\"";
    appendJsonEscaped(out, utf8Message);
    out += "\"}";
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

int SQLiteSlots::slotNumber(const QString& selectDb)
{
    // Only these exact texts match; " 1" or "01" give 0.
    if (selectDb.isEmpty() || selectDb == QLatin1String("1"))
        return 1;
    if (selectDb == QLatin1String("2"))
        return 2;
    return 0;
}

QString SQLiteSlots::create(const QString& selectDb, const QString& fileName)
{
    const int slot = slotNumber(selectDb);
    if (slot == 0) {
        // Nothing can be opened there; answering "1" would let the page believe it has a
        // database.
        qWarning().noquote() << "SQLite_Create: no slot" << selectDb;
        return answer::Failed;
    }
    try {
        // The new database is opened before the slot is touched, so a failed open throws here and
        // leaves the old database in place.
        auto db = std::make_unique<TSQLiteDatabase>(platform::mapPagePath(fileName));
        if (auto& old = slots_[slot - 1]; old) {
            try {
                old->close();
            } catch (const SQLiteError& e) {
                // A close failure is only logged; the old object is still replaced, and its
                // destructor then releases the handle with sqlite3_close_v2.
                qWarning().noquote() << "SQLite_Create: replaced database did not close:"
                                     << QString::fromUtf8(e.what());
            }
        }
        slots_[slot - 1] = std::move(db);
        return answer::Ok;
    } catch (const std::exception& e) {
        qWarning().noquote() << "SQLite_Create failed:" << QString::fromUtf8(e.what());
        return answer::Failed;
    }
}

QString SQLiteSlots::getTable(const QString& selectDb, const QString& sql)
{
    const int slot = slotNumber(selectDb);
    if (slot == 0)
        return errorJson(-2, NoSuchSlotMessage);
    TSQLiteDatabase* db = slots_[slot - 1].get();
    if (!db)
        return errorJson(-2, NotOpenMessage);
    // utf8 outlives the table's construction, which is when the view into it is read.
    const QByteArray utf8 = sql.toUtf8();
    try {
        TSQLiteTable table(*db, std::string_view(utf8.constData(), utf8.size()));
        return tableJson(table);
    } catch (const SQLiteError& e) {
        return errorJson(-2, e.what());
    } catch (const AnswerTooLarge& e) {
        qWarning().noquote() << "SQLite_GetTable:" << QString::fromUtf8(e.what());
        return errorJson(-1, e.what());
    } catch (const std::bad_alloc&) {
        return errorJson(-1, "内存不足");
    } catch (const std::exception& e) {
        return errorJson(-1, e.what());
    }
}

QString SQLiteSlots::free(const QString& selectDb)
{
    const int slot = slotNumber(selectDb);
    // Freeing an unknown or empty slot is not an error.
    if (slot == 0)
        return answer::Ok;
    auto& db = slots_[slot - 1];
    if (!db)
        return answer::Ok;
    try {
        // If close throws, reset is skipped and the slot keeps its database, so a later free can
        // try again.
        db->close();
        db.reset();
        return answer::Ok;
    } catch (const std::exception& e) {
        qWarning().noquote() << "SQLite_Free failed:" << QString::fromUtf8(e.what());
        return answer::Failed;
    }
}

} // namespace posshell::db
