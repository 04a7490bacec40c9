/*
 * Reads single values and object fields out of parsed JSON, and writes Qt strings and dates back
 * as JSON. A keyed reader asks isAbsent first, then checks the kind, then converts, so a field of
 * the wrong kind throws instead of yielding a default. The opt readers differ from the req ones in
 * one point: an absent key gives nullopt, while a present value of the wrong kind still throws.
 * Integers pass through asInt64, and asInt narrows its result. No state is kept between calls.
 */
#include "api/WireJson.h"

#include "common/CustomDateTimeConverter.h"
#include "common/JsonLimits.h"

#include <climits>
#include <cmath>

namespace wire {

// Both texts go in through one arg call, so a "%2" inside the key is not replaced in turn.
void typeError(const char* key, const char* expected) {
    throw WireFormatError(
        QStringLiteral("类型错误: \"%1\" 应为 %2").arg(QString::fromUtf8(key), QString::fromUtf8(expected)));
}

void rangeError(const char* key) {
    throw WireFormatError(QStringLiteral("数值超出范围: \"%1\"").arg(QString::fromUtf8(key)));
}

Json parse(const char* begin, const char* end, const QString& what) {
    bool tooDeep = false;
    Json value = jsonlimits::parse<Json>(begin, end, tooDeep);
    // Depth is tested before the value is handed out. Malformed text does not throw here; its
    // discarded value is not an object, so object() refuses it.
    if (tooDeep)
        throw WireFormatError(QStringLiteral("嵌套超过 %1 层: ").arg(jsonlimits::maxNesting) + what);
    return value;
}

const Json& object(const Json& j, const char* what) {
    if (!j.is_object())
        typeError(what, "object");
    return j;
}

bool isAbsent(const Json& j, const char* key) {
    // On a value that is not an object, find gives end(), so the key counts as absent and the at()
    // calls that follow this test are not reached.
    const auto it = j.find(key);
    return it == j.end() || it->is_null();
}

QString toQString(const std::string& s) {
    // The size is passed so that a NUL character inside the text does not cut it short.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string toStd(const QString& s) {
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

QString asString(const Json& v, const char* what) {
    if (!v.is_string())
        typeError(what, "string");
    return toQString(v.get_ref<const std::string&>());
}

qint64 asInt64(const Json& v, const char* what) {
    if (!v.is_number())
        typeError(what, "number");
    // Tested before the conversion so that NaN or infinity is reported as the wrong kind, not as
    // out of range.
    if (v.is_number_float() && !std::isfinite(v.get<double>()))
        typeError(what, "finite number");
    const std::optional<qint64> n = jsonlimits::toInt64(v, /*truncate=*/true);
    if (!n)
        rangeError(what);
    return *n;
}

int asInt(const Json& v, const char* what) {
    const qint64 n = asInt64(v, what);
    // Compared while still 64 bits wide: 2147483648 passes asInt64 but is refused here, where a
    // bare cast would change its value.
    if (n < INT_MIN || n > INT_MAX)
        rangeError(what);
    return int(n);
}

QString reqStr(const Json& j, const char* key) {
    if (isAbsent(j, key))
        typeError(key, "string");
    return asString(j.at(key), key);
}

std::optional<QString> optStr(const Json& j, const char* key) {
    if (isAbsent(j, key))
        return std::nullopt;
    return asString(j.at(key), key);
}

qint64 reqInt64(const Json& j, const char* key) {
    if (isAbsent(j, key))
        typeError(key, "number");
    return asInt64(j.at(key), key);
}

int reqInt(const Json& j, const char* key) {
    if (isAbsent(j, key))
        typeError(key, "number");
    return asInt(j.at(key), key);
}

std::optional<int> optInt(const Json& j, const char* key) {
    if (isAbsent(j, key))
        return std::nullopt;
    return asInt(j.at(key), key);
}

double reqDouble(const Json& j, const char* key) {
    if (isAbsent(j, key) || !j.at(key).is_number())
        typeError(key, "number");
    const double d = j.at(key).get<double>();
    if (!std::isfinite(d))
        rangeError(key);
    return d;
}

std::optional<double> optDouble(const Json& j, const char* key) {
    if (isAbsent(j, key))
        return std::nullopt;
    return reqDouble(j, key);
}

bool reqBool(const Json& j, const char* key) {
    // Only true and false pass; 0, 1 and the string "true" are refused.
    if (isAbsent(j, key) || !j.at(key).is_boolean())
        typeError(key, "boolean");
    return j.at(key).get<bool>();
}

std::optional<bool> optBool(const Json& j, const char* key) {
    if (isAbsent(j, key))
        return std::nullopt;
    return reqBool(j, key);
}

QDateTime reqShifted(const Json& j, const char* key) {
    return CustomDateTimeConverter::fromJson(reqStr(j, key));
}

std::optional<QDateTime> optShifted(const Json& j, const char* key) {
    if (isAbsent(j, key))
        return std::nullopt;
    return reqShifted(j, key);
}

std::optional<QDateTime> optPlain(const Json& j, const char* key) {
    if (isAbsent(j, key))
        return std::nullopt;
    return CustomDateTimeConverter::parseIso(reqStr(j, key));
}

OJson w(const QString& v) {
    return OJson(toStd(v));
}
OJson w(const std::optional<QString>& v) {
    // An empty string stays ""; only a missing value becomes null.
    return v ? w(*v) : OJson(nullptr);
}
OJson w(const QDateTime& v) {
    return OJson(toStd(CustomDateTimeConverter::toJson(v)));
}
OJson w(const std::optional<QDateTime>& v) {
    return v ? w(*v) : OJson(nullptr);
}

} // namespace wire
