// The generic row operations, written once and instantiated for the 32 row records and 7 partial rows.

#include "db/Rows.h"
#include "db/SqliteConnection.h"

#include "common/CustomDateTimeConverter.h"
#include "common/JsonLimits.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace {

// Turns row records and partial rows into SQL values, bound parameters, JSON, text and hashes, and
// reads records back from query results and JSON. Each operation walks the column descriptions of
// TableTraits or CompanionTraits through forEachColumn, and the C++ type of a field picks the
// overload or specialisation that handles it, so a new field type needs one in every family it
// passes through. readField and readJsonField stand before the typed readers and settle what a
// null means for optional and required fields. A field that cannot be read ends in an AppError
// that names it. The macros at the end instantiate the templates and define the records' own
// methods on top of them.
template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

// Calls `f` for the columns from left to right; the comma fold guarantees that order, and bindAll
// and fromResult count positions by it. A nullptr entry of the tuple is skipped at compile time,
// so `f` need not compile for it and it takes up no position.
template <typename Tuple, typename F> void forEachColumn(const Tuple& columns, F&& f) {
    std::apply(
        [&](const auto&... column) {
            auto one = [&](const auto& c) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(c)>, std::nullptr_t>)
                    f(c);
            };
            (one(column), ...);
        },
        columns);
}

// --- SQL values -------------------------------------------------------------------------------------

SqlValue toSql(const QString& v) {
    return v;
}
SqlValue toSql(qint64 v) {
    return v;
}
SqlValue toSql(double v) {
    return v;
}
// Stored as the integer 1 or 0; reading back takes any number other than 0 as true.
SqlValue toSql(bool v) {
    return qint64(v ? 1 : 0);
}
// An invalid date-time counts as NULL, so that validation refuses it for a NOT NULL column.
SqlValue toSql(const QDateTime& v) {
    // Whole seconds go to the database, while JSON carries milliseconds: a time of 12.345 s is
    // stored as 12 and comes back as 12.000 s.
    return v.isValid() ? SqlValue(qint64(v.toSecsSinceEpoch())) : SqlValue();
}
// An empty optional becomes NULL. The plain overloads must stay above this template: for a
// built-in type such as qint64 the inner call finds only the overloads declared before it. The
// same holds for the optional and Value templates of the other families.
template <typename T> SqlValue toSql(const std::optional<T>& v) {
    return v ? toSql(*v) : SqlValue();
}

// Marked noreturn so that the readers can end in it without a return value. The reasons passed in
// are fixed texts, so the message names the column but does not show the value found there.
[[noreturn]] void readFailure(const QString& column, const QString& why) {
    throw AppError(QStringLiteral("读取列 %1 失败: %2").arg(column, why));
}

// SQLite does not tie a column to one storage type, so an integer may arrive as a real or as text.
// A real loses its fraction towards zero. Callers test for NULL first; one that got here would be
// reported as not an integer.
qint64 readInteger(const SqlValue& v, const QString& column) {
    if (const auto* i = std::get_if<qint64>(&v))
        return *i;
    if (const auto* d = std::get_if<double>(&v))
        return static_cast<qint64>(*d);
    if (const auto* s = std::get_if<QString>(&v)) {
        bool ok = false;
        const qint64 n = s->trimmed().toLongLong(&ok);
        if (ok)
            return n;
        // Text that is no whole number is tried as a real: " 12 " is taken by the first attempt,
        // "3.7" fails it and gives 3 here, and "abc" fails both and is refused.
        const double d = s->trimmed().toDouble(&ok);
        if (ok)
            return static_cast<qint64>(d);
    }
    readFailure(column, QStringLiteral("不是整数"));
}

// Declared without a general body: only the types specialised below can be read, and a column of
// another type does not link.
template <typename T> T fromSql(const SqlValue& v, const QString& column);

template <> QString fromSql<QString>(const SqlValue& v, const QString& column) {
    if (const auto* s = std::get_if<QString>(&v))
        return *s;
    if (isNull(v))
        readFailure(column, QStringLiteral("NOT NULL 列读到 NULL"));
    // A number in a text column is not an error; it is handed over in its text form.
    return sqlValueText(v);
}
template <> qint64 fromSql<qint64>(const SqlValue& v, const QString& column) {
    if (isNull(v))
        readFailure(column, QStringLiteral("NOT NULL 列读到 NULL"));
    return readInteger(v, column);
}
// Integers are taken as well, since a real value may be stored or computed as one. NULL matches
// none of the branches and reaches the last line, which picks the message for it.
template <> double fromSql<double>(const SqlValue& v, const QString& column) {
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* i = std::get_if<qint64>(&v))
        return static_cast<double>(*i);
    if (const auto* s = std::get_if<QString>(&v)) {
        bool ok = false;
        const double d = s->trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    readFailure(column, isNull(v) ? QStringLiteral("NOT NULL 列读到 NULL") : QStringLiteral("不是数字"));
}
// A real is compared with 0 before readInteger can cut it: 0.5 counts as true here, while cutting
// it first would give 0 and so false.
template <> bool fromSql<bool>(const SqlValue& v, const QString& column) {
    if (const auto* d = std::get_if<double>(&v))
        return *d != 0;
    if (isNull(v))
        readFailure(column, QStringLiteral("NOT NULL 列读到 NULL"));
    return readInteger(v, column) != 0;
}
template <> QDateTime fromSql<QDateTime>(const SqlValue& v, const QString& column) {
    if (isNull(v))
        readFailure(column, QStringLiteral("NOT NULL 列读到 NULL"));
    // The counterpart of toSql: the integer is read as seconds since the epoch, and the result is
    // in local time.
    return QDateTime::fromSecsSinceEpoch(readInteger(v, column));
}

// NULL is answered here for an optional field, so the NULL checks inside fromSql concern required
// fields only. The test is made at compile time because fromSql has no specialisation for optional
// types.
template <typename T> T readField(const SqlValue& v, const QString& column) {
    if constexpr (IsOptional<T>::value) {
        if (isNull(v))
            return std::nullopt;
        return fromSql<typename T::value_type>(v, column);
    } else {
        return fromSql<T>(v, column);
    }
}

// --- binding (batch path) ------------------------------------------------------------------------

void bindField(sqlite3_stmt* s, int i, const QString& v) {
    sqlbind::text(s, i, v);
}
void bindField(sqlite3_stmt* s, int i, qint64 v) {
    sqlite3_bind_int64(s, i, v);
}
void bindField(sqlite3_stmt* s, int i, double v) {
    sqlite3_bind_double(s, i, v);
}
void bindField(sqlite3_stmt* s, int i, bool v) {
    sqlite3_bind_int64(s, i, v ? 1 : 0);
}
void bindField(sqlite3_stmt* s, int i, const QDateTime& v) {
    // An invalid date-time is bound as NULL, as in toSql, so a NOT NULL column refuses the row
    // instead of storing a made-up time.
    if (v.isValid())
        sqlite3_bind_int64(s, i, v.toSecsSinceEpoch());
    else
        sqlite3_bind_null(s, i);
}
template <typename T> void bindField(sqlite3_stmt* s, int i, const std::optional<T>& v) {
    if (v)
        bindField(s, i, *v);
    else
        sqlite3_bind_null(s, i);
}

// --- JSON -----------------------------------------------------------------------------------------

nlohmann::ordered_json toJsonValue(const QString& v) {
    return v.toStdString();
}
nlohmann::ordered_json toJsonValue(qint64 v) {
    return v;
}
// JSON has no NaN or infinity; nlohmann's dump writes such a value as null, which readJsonField
// then treats as missing.
nlohmann::ordered_json toJsonValue(double v) {
    return v;
}
nlohmann::ordered_json toJsonValue(bool v) {
    return v;
}
// Milliseconds since the epoch, the unit in which fromJsonValue reads a number. An invalid
// date-time becomes null, which a required field refuses when the JSON is read back.
nlohmann::ordered_json toJsonValue(const QDateTime& v) {
    return v.isValid() ? nlohmann::ordered_json(v.toMSecsSinceEpoch()) : nlohmann::ordered_json(nullptr);
}
template <typename T> nlohmann::ordered_json toJsonValue(const std::optional<T>& v) {
    return v ? toJsonValue(*v) : nlohmann::ordered_json(nullptr);
}

[[noreturn]] void jsonFailure(const char* field, const QString& why) {
    throw AppError(QStringLiteral("JSON 字段 %1 无效: %2").arg(QString::fromUtf8(field), why));
}

template <typename T> T fromJsonValue(const nlohmann::json& j, const char* field);

template <> QString fromJsonValue<QString>(const nlohmann::json& j, const char* field) {
    if (!j.is_string())
        jsonFailure(field, QStringLiteral("应为文本"));
    const std::string& text = j.get_ref<const std::string&>();
    // The size is passed along, so a NUL character inside the text does not cut it short.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
// No fraction is dropped for an integer field. A number that toInt64 refuses gets the message
// about range or fraction, and a value that is no number gets the one about its type.
template <> qint64 fromJsonValue<qint64>(const nlohmann::json& j, const char* field) {
    if (const std::optional<qint64> n = jsonlimits::toInt64(j, /*truncate=*/false))
        return *n;
    if (j.is_number())
        jsonFailure(field, QStringLiteral("整数超出范围或带小数"));
    jsonFailure(field, QStringLiteral("应为整数"));
}
template <> double fromJsonValue<double>(const nlohmann::json& j, const char* field) {
    if (!j.is_number())
        jsonFailure(field, QStringLiteral("应为数字"));
    const double d = j.get<double>();
    // Text parsed as JSON cannot hold an infinity, but a json value built in code can, and
    // fromJson accepts those too.
    if (!std::isfinite(d))
        jsonFailure(field, QStringLiteral("数值超出范围"));
    return d;
}
// Besides true and false, whole numbers are taken, with 0 as false. A number with a fraction part,
// even 1.0, is a float to nlohmann and is refused.
template <> bool fromJsonValue<bool>(const nlohmann::json& j, const char* field) {
    if (j.is_boolean())
        return j.get<bool>();
    // Asked before the signed case because is_number_integer is true for unsigned values as well;
    // this way each is read in the type it is held in.
    if (j.is_number_unsigned())
        return j.get<std::uint64_t>() != 0;
    if (j.is_number_integer())
        return j.get<qint64>() != 0;
    jsonFailure(field, QStringLiteral("应为布尔值"));
}
// Accepts milliseconds since the epoch or an ISO-8601 text. Unlike an integer field, a number here
// may have a fraction, which is dropped: 1500.9 is read as 1500 ms.
template <> QDateTime fromJsonValue<QDateTime>(const nlohmann::json& j, const char* field) {
    if (j.is_number()) {
        const std::optional<qint64> ms = jsonlimits::toInt64(j, /*truncate=*/true);
        // A number outside the range of qint64 becomes an invalid date-time, so the check below
        // catches it together with a time that Qt cannot represent.
        const QDateTime t = ms ? QDateTime::fromMSecsSinceEpoch(*ms) : QDateTime();
        if (!t.isValid())
            jsonFailure(field, QStringLiteral("时间超出范围"));
        return t;
    }
    if (j.is_string()) {
        try {
            return CustomDateTimeConverter::parseIso(QString::fromStdString(j.get<std::string>()))
                .toLocalTime();
        } catch (const AppError& e) {
            // The converter does not know which field it was reading, so its message is wrapped
            // again with the field's name.
            jsonFailure(field, e.message());
        }
    }
    jsonFailure(field, QStringLiteral("应为毫秒数或 ISO-8601 时间"));
}

// A key that is absent and a key set to null mean the same: empty for an optional field, an error
// for a required one. Keys of the object that match no column are not looked at.
template <typename T> T readJsonField(const nlohmann::json& object, const char* field) {
    const auto it = object.find(field);
    const bool missing = it == object.end() || it->is_null();
    if constexpr (IsOptional<T>::value) {
        if (missing)
            return std::nullopt;
        return fromJsonValue<typename T::value_type>(*it, field);
    } else {
        if (missing)
            jsonFailure(field, QStringLiteral("缺少必填值"));
        return fromJsonValue<T>(*it, field);
    }
}

// --- text form -------------------------------------------------------------------------------------

QString realText(double v) {
    char buffer[64];
    // The shortest digits that read back as the same double, in a form that does not depend on the
    // locale. 64 characters are ample for it, so the result's error code is not looked at.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
    // Keeps a real apart from an integer in text: 2 becomes "2.0", while "2.5" and "1e+30" stay as
    // they are. The test for 'n' leaves "nan" and "inf" alone.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
        !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}
QString textOf(const QString& v) {
    return v;
}
QString textOf(qint64 v) {
    return QString::number(v);
}
QString textOf(double v) {
    return realText(v);
}
QString textOf(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
QString textOf(const QDateTime& v) {
    // Written in local time, so the same instant reads differently under another time zone.
    return v.isValid() ? v.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                       : QStringLiteral("null");
}
template <typename T> QString textOf(const std::optional<T>& v) {
    return v ? textOf(*v) : QStringLiteral("null");
}
// Keeps an absent value apart from a present null: the first gives "Value.absent()", the second
// "Value(null)".
template <typename T> QString textOf(const Value<T>& v) {
    return v.present() ? QStringLiteral("Value(") + textOf(v.value()) + QLatin1Char(')')
                       : QStringLiteral("Value.absent()");
}

// The password of a users row is never written out in text; the mask does not depend on it.
const QString passwordMask = QStringLiteral("******");
// Compares the names as text, so a renamed record, companion or field must be renamed here too or
// its password shows up in toString. Only the two toString methods ask this; toJson writes the
// real value, which fromJson reads back.
bool isMasked(const char* rowName, const char* field) {
    return (qstrcmp(rowName, "User") == 0 || qstrcmp(rowName, "UsersCompanion") == 0) &&
           qstrcmp(field, "password") == 0;
}

// --- hashing --------------------------------------------------------------------------------------

size_t hashOf(const QString& v) {
    return qHash(v);
}
size_t hashOf(qint64 v) {
    return qHash(v);
}
size_t hashOf(double v) {
    return qHash(v);
}
size_t hashOf(bool v) {
    return qHash(v);
}
size_t hashOf(const QDateTime& v) {
    // Hashes the instant, so two date-times that name the same moment in different time zones get
    // the same hash, in line with QDateTime's own comparison.
    return v.isValid() ? qHash(v.toMSecsSinceEpoch()) : 0;
}
template <typename T> size_t hashOf(const std::optional<T>& v) {
    // The added 1 keeps a value whose hash is 0 apart from an empty optional: the first gives 1,
    // the second 0. The Value overload adds 7 in the same way, so a present null (7) differs from
    // an absent value (0).
    return v ? hashOf(*v) * 31 + 1 : 0;
}
template <typename T> size_t hashOf(const Value<T>& v) {
    return v.present() ? hashOf(v.value()) * 31 + 7 : 0;
}
// The seed is shifted into the sum, so the order of the fields counts and swapping the values of
// two columns normally changes the result.
size_t combine(size_t seed, size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

// ---------------------------------------------------------------------------------------------------

template <typename Row> const TableSchema& RowCodec<Row>::schema() {
    // Built on the first call for each row type and kept for the whole run, so the returned
    // reference stays valid. C++ makes this first build happen once, even when several threads
    // call together.
    static const TableSchema table = [] {
        using Traits = TableTraits<Row>;
        TableSchema t;
        t.sqlName = QString::fromUtf8(Traits::sqlName);
        t.getterName = QString::fromUtf8(Traits::getterName);
        t.rowName = QString::fromUtf8(Traits::rowName);
        forEachColumn(Traits::columns(), [&](const auto& c) {
            using T = typename std::decay_t<decltype(c)>::Type;
            // Kind and nullability follow from the member's C++ type: a column is nullable by
            // being a std::optional-like type in the record, not by a flag in its description.
            ColumnInfo info{QString::fromUtf8(c.name), QString::fromUtf8(c.field), ColumnType<T>::kind,
                            ColumnType<T>::nullable, std::nullopt};
            if (c.defaultSql)
                info.defaultSql = QString::fromUtf8(c.defaultSql);
            t.columns.push_back(info);
        });
        for (const char* key : Traits::primaryKey)
            t.primaryKey << QString::fromUtf8(key);
        if (Traits::constraint)
            t.constraints << QString::fromUtf8(Traits::constraint);
        return t;
    }();
    return table;
}

template <typename Row> ColumnValues RowCodec<Row>::toColumns(const Row& row, bool leaveOut) {
    ColumnValues values;
    forEachColumn(TableTraits<Row>::columns(), [&](const auto& c) {
        SqlValue v = toSql(row.*(c.member));
        using T = typename std::decay_t<decltype(c)>::Type;
        // With `leaveOut`, an empty nullable column is dropped from the list, so an INSERT leaves
        // it to the column's default. A NULL in a NOT NULL column, such as an invalid date-time,
        // stays in the list so that it can be refused.
        if (leaveOut && ColumnType<T>::nullable && isNull(v))
            return;
        values.emplace_back(QString::fromUtf8(c.name), std::move(v));
    });
    return values;
}

// Reads one record from a result row. With a prefix, as for a join, the columns are looked up as
// "prefix.name". `rowIndex` must lie within the result, as nothing here checks it.
template <typename Row>
Row RowCodec<Row>::fromResult(const SqlResult& result, int rowIndex, const QString& tablePrefix) {
    Row row;
    const QList<SqlValue>& values = result.rows.at(rowIndex);
    int position = 0;
    forEachColumn(TableTraits<Row>::columns(), [&](const auto& c) {
        using T = typename std::decay_t<decltype(c)>::Type;
        // SELECT * returns the columns in table order: the expected place is tried first, and then
        // without making the column's name (thousands of rows are read this way in a sync).
        const QLatin1String plain(c.name);
        int index = -1;
        if (tablePrefix.isEmpty() && position < result.columns.size() && result.columns[position] == plain) {
            index = position;
        } else {
            const QString name =
                tablePrefix.isEmpty() ? QString(plain) : tablePrefix + QLatin1Char('.') + QString(plain);
            // With a prefix the expected place is tried here for the first time; failing that, the
            // whole header is searched. For a record with columns a, b and a result ordered b, a,
            // column a misses at 0 and is found at 1, then b misses at 1 and is found at 0.
            index = position < result.columns.size() && result.columns[position] == name
                        ? position
                        : result.columns.indexOf(name);
            if (index < 0)
                readFailure(name, QStringLiteral("结果中没有该列"));
        }
        // Counts the record's columns, not the place found, so one column out of place does not
        // shift the expected places of those after it.
        ++position;
        row.*(c.member) = readField<T>(values.at(index), result.columns[index]);
    });
    return row;
}

// Binds every column, empty ones included, in the order of the description. The statement needs
// one placeholder per column in that same order; SQLite numbers them from 1.
template <typename Row> void RowCodec<Row>::bindAll(sqlite3_stmt* stmt, const Row& row) {
    int index = 1;
    forEachColumn(TableTraits<Row>::columns(),
                  [&](const auto& c) { bindField(stmt, index++, row.*(c.member)); });
}

// The keys are the field names, not the SQL column names, and stand in column order because
// ordered_json keeps the order of insertion. An empty optional is written as null rather than left
// out.
template <typename Row> nlohmann::ordered_json RowCodec<Row>::toJson(const Row& row) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    forEachColumn(TableTraits<Row>::columns(),
                  [&](const auto& c) { json[c.field] = toJsonValue(row.*(c.member)); });
    return json;
}

template <typename Row> QString RowCodec<Row>::toJsonText(const Row& row) {
    return QString::fromStdString(toJson(row).dump());
}

template <typename Row> Row RowCodec<Row>::fromJson(const nlohmann::json& json) {
    if (!json.is_object())
        throw AppError(
            QStringLiteral("%1 的 JSON 不是对象").arg(QString::fromUtf8(TableTraits<Row>::rowName)));
    Row row;
    forEachColumn(TableTraits<Row>::columns(), [&](const auto& c) {
        using T = typename std::decay_t<decltype(c)>::Type;
        row.*(c.member) = readJsonField<T>(json, c.field);
    });
    return row;
}

template <typename Row> Row RowCodec<Row>::fromJson(const nlohmann::ordered_json& json) {
    // The two json types differ in how they store objects, so the value goes through text to
    // become the one that the readers take. This costs a full write and parse.
    return fromJson(nlohmann::json::parse(json.dump()));
}

template <typename Row> Row RowCodec<Row>::fromJsonText(const QString& text) {
    nlohmann::json json;
    try {
        // Parsed from the UTF-8 bytes themselves: a sync reads a record per entry it applies.
        const QByteArray utf8 = text.toUtf8();
        json = nlohmann::json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const nlohmann::json::parse_error& e) {
        // The parser's own message quotes the text it last read, which in a users row can be the
        // password; the position is enough to find the fault.
        throw AppError(QStringLiteral("JSON 解析失败: 位置 %1").arg(e.byte));
    } catch (const nlohmann::json::exception& e) {
        // Reached by errors that are not about syntax, such as a number too large for a double
        // (1e999). parse_error derives from this exception, so its handler has to come first.
        throw AppError(QStringLiteral("JSON 解析失败: 错误 %1").arg(e.id));
    }
    // Outside the try block: the AppErrors for single fields leave as they are, with the field's
    // name.
    return fromJson(json);
}

template <typename Row> QString RowCodec<Row>::toString(const Row& row) {
    QStringList parts;
    forEachColumn(TableTraits<Row>::columns(), [&](const auto& c) {
        parts << QString::fromUtf8(c.field) + QStringLiteral(": ") +
                     (isMasked(TableTraits<Row>::rowName, c.field) ? passwordMask : textOf(row.*(c.member)));
    });
    return QString::fromUtf8(TableTraits<Row>::rowName) + QLatin1Char('(') +
           parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

template <typename Row> size_t RowCodec<Row>::hash(const Row& row) {
    size_t seed = 0;
    forEachColumn(TableTraits<Row>::columns(),
                  [&](const auto& c) { seed = combine(seed, hashOf(row.*(c.member))); });
    return seed;
}

// Joins the text forms of the primary key columns with '-', in the order of the key and not of the
// table; the outer loop over the keys is there for that. A key of 7 and "ab" gives "7-ab".
template <typename Row> QString RowCodec<Row>::recordId(const Row& row) {
    QStringList parts;
    for (const char* key : TableTraits<Row>::primaryKey) {
        forEachColumn(TableTraits<Row>::columns(), [&](const auto& c) {
            if (qstrcmp(c.name, key) == 0)
                parts << textOf(row.*(c.member));
        });
    }
    return parts.join(QLatin1Char('-'));
}

template <typename Companion> ColumnValues CompanionCodec<Companion>::toColumns(const Companion& companion) {
    ColumnValues values;
    forEachColumn(CompanionTraits<Companion>::columns(), [&](const auto& c) {
        const auto& v = companion.*(c.member);
        // An absent value leaves its column out, so an update does not touch it; a present null
        // stays in the list and sets the column to NULL.
        if (v.present())
            values.emplace_back(QString::fromUtf8(c.name), toSql(v.value()));
    });
    // The rowid is no column of the description, so it is added by hand, and only when the caller
    // set it.
    if (companion.rowid.present())
        values.emplace_back(QStringLiteral("rowid"), SqlValue(companion.rowid.value()));
    return values;
}

template <typename Companion> QString CompanionCodec<Companion>::toString(const Companion& companion) {
    QString text = QString::fromUtf8(CompanionTraits<Companion>::name) + QLatin1Char('(');
    forEachColumn(CompanionTraits<Companion>::columns(), [&](const auto& c) {
        const auto& v = companion.*(c.member);
        // An absent password is shown as absent; only a present one is replaced by the mask. Each
        // part ends in a comma because the rowid follows the last column.
        text += QString::fromUtf8(c.field) + QStringLiteral(": ") +
                (isMasked(CompanionTraits<Companion>::name, c.field) && v.present()
                     ? QStringLiteral("Value(") + passwordMask + QLatin1Char(')')
                     : textOf(v)) +
                QStringLiteral(", ");
    });
    return text + QStringLiteral("rowid: ") + textOf(companion.rowid) + QLatin1Char(')');
}

template <typename Companion> size_t CompanionCodec<Companion>::hash(const Companion& companion) {
    size_t seed = 0;
    forEachColumn(CompanionTraits<Companion>::columns(),
                  [&](const auto& c) { seed = combine(seed, hashOf(companion.*(c.member))); });
    return combine(seed, hashOf(companion.rowid));
}

// The template bodies are visible only here, so each record needs this explicit instantiation for
// other sources to link against its codec. The record's own methods just pass on to it.
#define WELKO_INSTANTIATE_ROW(R)                                                                             \
    template struct RowCodec<R>;                                                                             \
    nlohmann::ordered_json R::toJson() const {                                                               \
        return RowCodec<R>::toJson(*this);                                                                   \
    }                                                                                                        \
    QString R::toJsonText() const {                                                                          \
        return RowCodec<R>::toJsonText(*this);                                                               \
    }                                                                                                        \
    QString R::toString() const {                                                                            \
        return RowCodec<R>::toString(*this);                                                                 \
    }                                                                                                        \
    R R::fromJson(const nlohmann::json& json) {                                                              \
        return RowCodec<R>::fromJson(json);                                                                  \
    }                                                                                                        \
    R R::fromJson(const nlohmann::ordered_json& json) {                                                      \
        return RowCodec<R>::fromJson(json);                                                                  \
    }                                                                                                        \
    R R::fromJsonText(const QString& text) {                                                                 \
        return RowCodec<R>::fromJsonText(text);                                                              \
    }

// Partial rows get toString but no JSON methods, as their codec has none.
#define WELKO_INSTANTIATE_COMPANION(C)                                                                       \
    template struct CompanionCodec<C>;                                                                       \
    QString C::toString() const {                                                                            \
        return CompanionCodec<C>::toString(*this);                                                           \
    }

// The two lists decide what is instantiated: a record or companion that is in neither compiles
// where it is used but fails to link when its codec is called.
WELKO_FOR_EACH_ROW(WELKO_INSTANTIATE_ROW)
WELKO_FOR_EACH_COMPANION(WELKO_INSTANTIATE_COMPANION)
