#pragma once

#include <QString>
#include <concepts>
#include <optional>
#include <utility>

// A present-or-absent value, as partial rows (Companions) hold them. For a nullable column the
// present value may itself be none, which writes NULL; absent means "leave this column alone".
template <typename T> class Value {
public:
    Value() = default;
    template <typename U>
    requires std::constructible_from<T, U&&> &&(!std::same_as<std::remove_cvref_t<U>, Value>)
        Value(U&& v) // NOLINT: implicit, so that partial rows read like field assignments
        : m_present(true)
        , m_value(std::forward<U>(v)) {}

    static Value absent() { return Value(); }

    bool present() const { return m_present; }
    const T& value() const { return m_value; }

    bool operator==(const Value& other) const {
        if (m_present != other.m_present)
            return false;
        return !m_present || m_value == other.m_value;
    }

private:
    bool m_present = false;
    T m_value{};
};
