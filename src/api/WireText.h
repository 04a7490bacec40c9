/*
 * Builds readable text for a value, picking the form at compile time from its type. textOf tests
 * its branches from top to bottom and takes the first that fits; optionals, pointers and lists
 * recurse into what they hold. A list of optional numbers holding 1 and an absent value reads "[1,
 * null]".
 */
#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// Text forms of values inside the text forms of records (Result, Pair, Triple): absent values read
// "null", records give their own toString().
namespace wire {

// Declared ahead because textOf and textOfList call each other.
template <typename T> QString textOf(const T& v);

template <typename T> QString textOfList(const T& list) {
    QStringList parts;
    for (const auto& e : list)
        parts << textOf(e);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The order of the branches matters: bool is also integral and would print as 1 or 0, and QString
// and JSON values also have begin() and end(), so they must be caught before the list branch.
template <typename T> QString textOf(const T& v) {
    if constexpr (std::is_same_v<T, bool>)
        return v ? QStringLiteral("true") : QStringLiteral("false");
    else if constexpr (std::is_integral_v<T>)
        return QString::number(qlonglong(v));
    else if constexpr (std::is_floating_point_v<T>)
        return QString::number(double(v));
    else if constexpr (std::is_same_v<T, QString>)
        return v;
    else if constexpr (std::is_same_v<T, std::nullptr_t>)
        return QStringLiteral("null");
    else if constexpr (requires {
                           v.has_value();
                           *v;
                       })
        return v.has_value() ? textOf(*v) : QStringLiteral("null");
    else if constexpr (requires {
                           v.get();
                           *v;
                       })
        return v ? textOf(*v) : QStringLiteral("null");
    else if constexpr (requires { v.toString(); })
        return v.toString();
    else if constexpr (requires { v.dump(); })
        return QString::fromStdString(v.dump());
    else if constexpr (requires {
                           v.begin();
                           v.end();
                       })
        return textOfList(v);
    else
        return QStringLiteral("Instance of record");
}

} // namespace wire
