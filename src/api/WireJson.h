#pragma once

// Reading and writing helpers shared by the record sources. Not for use outside src/api: the public
// headers keep nlohmann/json out and only name it through json_fwd.

#include "api/WireError.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace wire {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

[[noreturn]] void typeError(const char* key, const char* expected);
// A number that the field cannot hold: refused, never wrapped or clamped.
[[noreturn]] void rangeError(const char* key);

// Parses outside text. Malformed text gives a discarded value; text nested deeper than
// jsonlimits::maxNesting throws WireFormatError naming `what`.
Json parse(const char* begin, const char* end, const QString& what);

// The object itself; throws unless it is a JSON object.
const Json& object(const Json& j, const char* what);

// A missing key and a null value count alike.
bool isAbsent(const Json& j, const char* key);

QString reqStr(const Json& j, const char* key);
std::optional<QString> optStr(const Json& j, const char* key);
// Any JSON number, truncated toward zero; one outside the field's range is refused (rangeError).
qint64 reqInt64(const Json& j, const char* key);
int reqInt(const Json& j, const char* key);
std::optional<int> optInt(const Json& j, const char* key);
double reqDouble(const Json& j, const char* key);
std::optional<double> optDouble(const Json& j, const char* key);
bool reqBool(const Json& j, const char* key);
std::optional<bool> optBool(const Json& j, const char* key);
// "shifted" dates gain the back end's 8 hours; "plain" ones are read as written.
QDateTime reqShifted(const Json& j, const char* key);
std::optional<QDateTime> optShifted(const Json& j, const char* key);
std::optional<QDateTime> optPlain(const Json& j, const char* key);

QString toQString(const std::string& s);
std::string toStd(const QString& s);

// Number truncation of a bare value (the data of an envelope, a Pair component), range-checked.
qint64 asInt64(const Json& v, const char* what);
int asInt(const Json& v, const char* what);
QString asString(const Json& v, const char* what);

template <typename Reader> auto reqObj(const Json& j, const char* key, Reader read) -> decltype(read(j)) {
    if (isAbsent(j, key) || !j.at(key).is_object())
        typeError(key, "object");
    return read(j.at(key));
}

template <typename Reader>
auto optObj(const Json& j, const char* key, Reader read) -> std::optional<decltype(read(j))> {
    if (isAbsent(j, key))
        return std::nullopt;
    if (!j.at(key).is_object())
        typeError(key, "object");
    return read(j.at(key));
}

template <typename Reader>
auto optPtr(const Json& j, const char* key, Reader read) -> std::shared_ptr<decltype(read(j))> {
    if (isAbsent(j, key))
        return nullptr;
    if (!j.at(key).is_object())
        typeError(key, "object");
    return std::make_shared<decltype(read(j))>(read(j.at(key)));
}

template <typename Reader>
auto reqList(const Json& j, const char* key, Reader read) -> std::vector<decltype(read(j))> {
    if (isAbsent(j, key) || !j.at(key).is_array())
        typeError(key, "array");
    std::vector<decltype(read(j))> out;
    out.reserve(j.at(key).size());
    for (const auto& e : j.at(key)) {
        if (!e.is_object())
            typeError(key, "array of objects");
        out.push_back(read(e));
    }
    return out;
}

template <typename Reader>
auto optList(const Json& j, const char* key, Reader read) -> std::optional<std::vector<decltype(read(j))>> {
    if (isAbsent(j, key))
        return std::nullopt;
    return reqList(j, key, read);
}

// Writing: every field is written, nulls included. All overloads are declared first so that each
// template finds the others whatever the nesting.
OJson w(const QString& v);
OJson w(const std::optional<QString>& v);
OJson w(const QDateTime& v);
OJson w(const std::optional<QDateTime>& v);
template <typename T>
requires std::is_arithmetic_v<T> OJson w(T v);
template <typename T>
requires requires(const T& t) {
    t.toJson();
}
OJson w(const T& v);
template <typename T> OJson w(const std::optional<T>& v);
template <typename T> OJson w(const std::shared_ptr<T>& v);
template <typename T> OJson w(const std::vector<T>& v);
template <typename T> OJson w(const QList<T>& v);

template <typename T>
requires std::is_arithmetic_v<T> OJson w(T v) {
    return OJson(v);
}

template <typename T>
requires std::is_arithmetic_v<T> OJson w(const std::optional<T>& v) {
    return v ? OJson(*v) : OJson(nullptr);
}

template <typename T>
requires requires(const T& t) {
    t.toJson();
}
OJson w(const T& v) {
    return v.toJson();
}

template <typename T> OJson w(const std::optional<T>& v) {
    return v ? w(*v) : OJson(nullptr);
}

template <typename T> OJson w(const std::shared_ptr<T>& v) {
    return v ? w(*v) : OJson(nullptr);
}

template <typename T> OJson w(const std::vector<T>& v) {
    OJson a = OJson::array();
    for (const auto& e : v)
        a.push_back(w(e));
    return a;
}

template <typename T> OJson w(const QList<T>& v) {
    OJson a = OJson::array();
    for (const auto& e : v)
        a.push_back(w(e));
    return a;
}

} // namespace wire
