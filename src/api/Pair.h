#pragma once

#include "api/WireError.h"
#include "api/WireText.h"

#include <QHash>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

namespace wire {
template <typename T> size_t hashOf(const T& v) {
    if constexpr (requires {
                      v.has_value();
                      *v;
                  })
        return v ? hashOf(*v) : 0;
    else
        return size_t(qHash(v));
}
} // namespace wire

// Two values compared by value. Pairs of different type arguments never compare equal (the compiler
// refuses the comparison), and the hash is the XOR of the two components' hashes, so (1, 2) and
// (2, 1) hash alike while being unequal.
template <typename A, typename B> struct Pair {
    A first;
    B second;

    Pair() = default;
    Pair(A a, B b)
        : first(std::move(a))
        , second(std::move(b)) {}

    bool operator==(const Pair& o) const { return first == o.first && second == o.second; }
    size_t hashCode() const { return wire::hashOf(first) ^ wire::hashOf(second); }

    QString toString() const {
        return QStringLiteral("Pair{first: ") + wire::textOf(first) + QStringLiteral(", second: ") +
               wire::textOf(second) + QLatin1Char('}');
    }

    // Reads {"first": .., "second": ..} with one converter per component; a missing key is a type
    // error like any value the converter refuses.
    template <typename J, typename ConvA, typename ConvB>
    static Pair fromJson(const J& j, ConvA convA, ConvB convB) {
        if (!j.is_object() || !j.contains("first") || !j.contains("second"))
            throw WireFormatError(QStringLiteral("类型错误: Pair 需要 \"first\" 和 \"second\""));
        return Pair(convA(j.at("first")), convB(j.at("second")));
    }

    // {"first": .., "second": ..} in that order.
    template <typename J = nlohmann::ordered_json, typename Write> J toJson(Write write) const {
        J j = J::object();
        j["first"] = write(first);
        j["second"] = write(second);
        return j;
    }
    template <typename J = nlohmann::ordered_json> J toJson() const {
        J j = J::object();
        j["first"] = first;
        j["second"] = second;
        return j;
    }
};

template <typename A, typename B> size_t qHash(const Pair<A, B>& p, size_t seed = 0) {
    return p.hashCode() ^ seed;
}

// Three values compared by value; no JSON form.
template <typename A, typename B, typename C> struct Triple {
    A first;
    B second;
    C third;

    Triple() = default;
    Triple(A a, B b, C c)
        : first(std::move(a))
        , second(std::move(b))
        , third(std::move(c)) {}

    bool operator==(const Triple& o) const {
        return first == o.first && second == o.second && third == o.third;
    }
    size_t hashCode() const { return wire::hashOf(first) ^ wire::hashOf(second) ^ wire::hashOf(third); }

    QString toString() const {
        return QStringLiteral("Triple{first: ") + wire::textOf(first) + QStringLiteral(", second: ") +
               wire::textOf(second) + QStringLiteral(", third: ") + wire::textOf(third) + QLatin1Char('}');
    }
};

template <typename A, typename B, typename C> size_t qHash(const Triple<A, B, C>& t, size_t seed = 0) {
    return t.hashCode() ^ seed;
}

template <typename A, typename B> struct std::hash<Pair<A, B>> {
    size_t operator()(const Pair<A, B>& p) const { return p.hashCode(); }
};
template <typename A, typename B, typename C> struct std::hash<Triple<A, B, C>> {
    size_t operator()(const Triple<A, B, C>& t) const { return t.hashCode(); }
};
