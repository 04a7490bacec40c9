#pragma once

// A change entry of the shared dictionary data, as the back end returns it (one way only). Times are
// read 8 hours later than written and written unshifted. (The user-data entry, UserDbLogDto, lives
// with the change-log writer in db/UserDbLogDto.h.)

#include <QDateTime>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

struct SysDbLogDto {
    QString id;
    qint64 version = 0;
    // "DELETE" deletes; every other value inserts or updates.
    QString operate;
    QString table_;
    QString recordId;
    QString record;
    QDateTime createTime;
    std::optional<QDateTime> updateTime;

    static SysDbLogDto fromJson(const nlohmann::json& j);
    nlohmann::ordered_json toJson() const;
};
