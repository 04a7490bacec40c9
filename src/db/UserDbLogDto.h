#pragma once

#include <QDateTime>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <string>

struct UserDbLog;

// A change-log entry on the wire, as the back end delivers it and as the client uploads it. Times
// travel as ISO-8601 texts through CustomDateTimeConverter (read: +8 hours; written unshifted).
struct UserDbLogDto {
    QString id;
    QString userId;
    qint64 version = 0;
    QString operate;
    QString table_;
    QString recordId;
    QString record;
    QDateTime createTime;
    QDateTime updateTime;

    bool operator==(const UserDbLogDto&) const = default;

    // Throws AppError when a required key is missing or holds another kind of value.
    static UserDbLogDto fromJson(const nlohmann::json& json);
    static UserDbLogDto fromJson(const nlohmann::ordered_json& json);
    nlohmann::ordered_json toJson() const;
    // Appends toJson().dump() to `out` without building the object: an upload holds thousands.
    void appendJsonText(std::string& out) const;

    // Field by field to and from the local row (the table name is carried unchanged).
    static UserDbLogDto fromUserDbLog(const UserDbLog& log);
    UserDbLog toUserDbLog() const;
};
