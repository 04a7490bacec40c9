#pragma once

// Limits on JSON from outside (REST replies, change-log records, Socket.IO frames), shared by every
// room that reads it. Header-only: the rooms that include it link nlohmann_json themselves.

#include <QtGlobal>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace jsonlimits {

// Values nested deeper than this are refused: no reply of ours comes near it, while the readers,
// copies and writers of a value all walk it recursively, so a hostile peer's 5,000 levels would
// exhaust the stack.
inline constexpr int maxNesting = 64;

// Parses text from outside. Malformed text gives a discarded value; so does text nested deeper than
// maxNesting, which also sets `tooDeep`. The parser keeps its own stack; nothing deeper is kept.
template <typename Json, typename Iterator> Json parse(Iterator first, Iterator last, bool& tooDeep) {
    tooDeep = false;
    const typename Json::parser_callback_t limit = [&tooDeep](int depth, typename Json::parse_event_t event,
                                                              Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= maxNesting) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    Json value = Json::parse(first, last, limit, /*allow_exceptions=*/false);
    if (tooDeep)
        return Json(Json::value_t::discarded);
    return value;
}

// A number for a 64-bit integer field. One the field cannot hold is refused rather than wrapped or
// saturated: 3000000000 must not arrive as -1294967296, nor 1e300 as some arbitrary integer.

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

} // namespace jsonlimits
