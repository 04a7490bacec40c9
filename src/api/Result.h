#pragma once

#include "api/WireError.h"
#include "api/WireText.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

// The reply envelope of business operations and of most back-end calls. A call has failed exactly
// when `success` is not true; `code` only selects a path where a caller says so ("NEW_DAY",
// "LEXVO-0012", "RAW_WORD_ORDER_INVALID"). On failure `msg` is the text shown to the user.
//
// `msg` may come from the back end: screens show it as plain text, never as rich text.
template <typename T> struct Result {
    QString code;
    std::optional<QString> msg;
    bool success = false;
    std::optional<T> data;

    static Result ok(std::optional<T> data = std::nullopt, QString msg = QStringLiteral("成功"),
                     QString code = QStringLiteral("SUCCESS")) {
        return Result{std::move(code), std::move(msg), true, std::move(data)};
    }
    static Result error(QString msg, QString code = QStringLiteral("ERROR"),
                        std::optional<T> data = std::nullopt) {
        return Result{std::move(code), std::move(msg), false, std::move(data)};
    }

    // Reads the envelope from a decoded JSON object; `convert` turns the raw "data" value into a T
    // and is not called for a null or missing "data". Throws WireFormatError on any rule broken, so
    // that no partial Result ever reaches a caller. (J is nlohmann::json; a template parameter so that
    // this header does not need the JSON library.)
    template <typename J, typename Convert> static Result fromJson(const J& j, Convert convert) {
        if (!j.is_object())
            throw WireFormatError(QStringLiteral("类型错误: 回复不是 JSON 对象"));
        const auto code = j.find("code");
        if (code == j.end() || !code->is_string())
            throw WireFormatError(QStringLiteral("类型错误: \"code\" 应为 string"));
        Result r;
        r.code = QString::fromStdString(code->template get<std::string>());
        if (const auto msg = j.find("msg"); msg != j.end() && !msg->is_null()) {
            if (!msg->is_string())
                throw WireFormatError(QStringLiteral("类型错误: \"msg\" 应为 string"));
            r.msg = QString::fromStdString(msg->template get<std::string>());
        }
        const auto success = j.find("success");
        if (success == j.end() || !success->is_boolean())
            throw WireFormatError(QStringLiteral("类型错误: \"success\" 应为 boolean"));
        r.success = success->template get<bool>();
        if (const auto data = j.find("data"); data != j.end() && !data->is_null())
            r.data.emplace(convert(*data));
        return r;
    }

    QString toString() const {
        return QStringLiteral("Result{code: ") + code + QStringLiteral(", msg: ") + wire::textOf(msg) +
               QStringLiteral(", success: ") + wire::textOf(success) + QStringLiteral(", data: ") +
               wire::textOf(data) + QLatin1Char('}');
    }
};

// One page of a longer list; built locally, never sent or stored.
template <typename T> struct PagedResults {
    int total = 0;
    std::vector<T> items;
};
