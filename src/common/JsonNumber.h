#pragma once

// Numbers read from outside JSON (replies, change-log records) into 64-bit integer fields. A number
// the field cannot hold is refused by the reader rather than wrapped or saturated: 3000000000 must not
// arrive as -1294967296, nor 1e300 as some arbitrary integer.

#include <QtGlobal>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace jsonnumber {

// The number as a 64-bit integer: a whole number (with `truncate`, any number cut toward zero)
// within [-2^63, 2^63); none for anything else, a JSON value that is no number included.
template <typename Json> std::optional<qint64> toInt64(const Json& j, bool truncate) {
    if (j.is_number_unsigned()) {
        const auto u = j.template get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (j.is_number_integer())
        return j.template get<qint64>();
    if (!j.is_number_float())
        return std::nullopt;
    const double d = j.template get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    const double whole = std::trunc(d);
    if (!truncate && whole != d)
        return std::nullopt;
    // 2^63 is exact as a double, and every whole double in [-2^63, 2^63) converts exactly.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(whole);
}

} // namespace jsonnumber
