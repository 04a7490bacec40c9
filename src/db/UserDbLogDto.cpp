/*
 * Converts change-log entries between their JSON form, the DTO and the local row. Reading is
 * strict: each key goes through a check that throws AppError naming the field, so a caller gets a
 * complete DTO or an exception. Writing has two paths, an ordered JSON object and text appended
 * directly to a string, which have to agree in keys, order and escaping. The row conversions copy
 * the fields without checking them.
 */
#include "db/UserDbLogDto.h"

#include "db/Rows.h"

#include "common/AppError.h"
#include "common/CustomDateTimeConverter.h"
#include "common/JsonLimits.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace {
[[noreturn]] void fail(const char* key, const char* why) {
    throw AppError(
        QStringLiteral("UserDbLogDto 字段 %1 无效: %2").arg(QString::fromUtf8(key), QString::fromUtf8(why)));
}

// A JSON null counts as another kind of value and is refused like a missing key, while an empty
// string passes. The size is handed over explicitly, so a NUL character inside the text does not
// cut it short.
QString requiredText(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        fail(key, "应为文本");
    const std::string& text = it->get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QDateTime requiredTime(const nlohmann::json& json, const char* key) {
    return CustomDateTimeConverter::fromJson(requiredText(json, key));
}
} // namespace

UserDbLogDto UserDbLogDto::fromJson(const nlohmann::json& json) {
    // Without this check, find() on an array or a number would just return end(), and the error
    // would blame a missing "id".
    if (!json.is_object())
        throw AppError(QStringLiteral("UserDbLogDto 不是对象"));
    UserDbLogDto dto;
    dto.id = requiredText(json, "id");
    dto.userId = requiredText(json, "userId");
    const auto version = json.find("version");
    // is_number() also accepts floating-point values, so 3.0 gets past this test; whether it fits
    // a qint64 is left to toInt64.
    if (version == json.end() || !version->is_number())
        fail("version", "应为数字");
    const std::optional<qint64> number = jsonlimits::toInt64(*version, /*truncate=*/true);
    if (!number)
        fail("version", "数值超出范围");
    dto.version = *number;
    dto.operate = requiredText(json, "operate");
    dto.table_ = requiredText(json, "table_");
    dto.recordId = requiredText(json, "recordId");
    dto.record = requiredText(json, "record");
    dto.createTime = requiredTime(json, "createTime");
    dto.updateTime = requiredTime(json, "updateTime");
    return dto;
}

UserDbLogDto UserDbLogDto::fromJson(const nlohmann::ordered_json& json) {
    // Going through text yields the unordered json type, so both overloads share one set of
    // checks. It costs a full dump and parse per entry.
    return fromJson(nlohmann::json::parse(json.dump()));
}

nlohmann::ordered_json UserDbLogDto::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id.toStdString();
    json["userId"] = userId.toStdString();
    json["version"] = version;
    json["operate"] = operate.toStdString();
    json["table_"] = table_.toStdString();
    json["recordId"] = recordId.toStdString();
    json["record"] = record.toStdString();
    json["createTime"] = CustomDateTimeConverter::toJson(createTime).toStdString();
    json["updateTime"] = CustomDateTimeConverter::toJson(updateTime).toStdString();
    return json;
}

namespace {
// A JSON string as nlohmann's dump writes it (UTF-8 kept, control characters escaped). Runs without
// anything to escape are appended whole: an upload writes megabytes of record text this way.
void appendString(std::string& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    const char* const end = utf8.constEnd();
    const char* run = utf8.constBegin();
    for (const char* p = run; p != end; ++p) {
        // Unsigned, because with a signed char the bytes of multi-byte UTF-8 characters would be
        // negative, fall below 0x20 and be escaped.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // `run` marks the first byte not yet written. For a, newline, b this appends "a", moves
        // `run` to "b", then adds the escape; the append after the loop writes "b".
        out.append(run, p);
        run = p + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        }
        }
    }
    out.append(run, end);
    out += '"';
}
} // namespace

// Keys are written in the order toJson inserts them, which ordered_json preserves; a field added
// or moved there must change here too.
void UserDbLogDto::appendJsonText(std::string& out) const {
    out += "{\"id\":";
    appendString(out, id);
    out += ",\"userId\":";
    appendString(out, userId);
    out += ",\"version\":";
    out += std::to_string(version);
    out += ",\"operate\":";
    appendString(out, operate);
    out += ",\"table_\":";
    appendString(out, table_);
    out += ",\"recordId\":";
    appendString(out, recordId);
    out += ",\"record\":";
    appendString(out, record);
    out += ",\"createTime\":";
    appendString(out, CustomDateTimeConverter::toJson(createTime));
    out += ",\"updateTime\":";
    appendString(out, CustomDateTimeConverter::toJson(updateTime));
    out += '}';
}

UserDbLogDto UserDbLogDto::fromUserDbLog(const UserDbLog& log) {
    return UserDbLogDto{log.id,       log.userId, log.version,    log.operate,   log.table_,
                        log.recordId, log.record, log.createTime, log.updateTime};
}

UserDbLog UserDbLogDto::toUserDbLog() const {
    // Initialised by position, and UserDbLog orders its members differently from the DTO:
    // `operate` comes second and `userId` sixth. Most are QString, so a swapped pair would still
    // compile.
    return UserDbLog{id, operate, recordId, record, table_, userId, version, createTime, updateTime};
}
