#include "sync/UsersRowMerge.h"

#include "common/Global.h"
#include "db/Daos.h"
#include "sync/SyncEntries.h"

#include <QSet>
#include <nlohmann/json.hpp>

namespace UserDbSync {

namespace {

QString usersRowBaseName(const QString& userId) {
    return QStringLiteral("syncedUsersRow:") + userId;
}

} // namespace

bool isOwnUsersRowWrite(const ChangeEntry& e, const QString& userId) {
    return e.table_ == QLatin1String("users") && e.recordId == userId && isWrite(e.operate);
}

std::optional<nlohmann::ordered_json> jsonObjectOf(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    nlohmann::ordered_json parsed =
        nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    return parsed;
}

QCoro::Task<> storeUsersRowBase(DbScope& tx, QString userId) {
    const SqlResult pendingRow = co_await tx.customSelect(
        QStringLiteral("SELECT 1 FROM \"user_db_logs\" WHERE \"user_id\" = ? AND \"table\" = ? LIMIT 1"),
        sqlParams(userId, QStringLiteral("users")));
    if (!pendingRow.rows.isEmpty())
        co_return;
    const std::optional<User> row = co_await tx.usersDao().getUserById(userId);
    if (!row)
        co_return;
    nlohmann::ordered_json json = row->toJson();
    json["password"] = nullptr;
    co_await tx.customStatement(
        QStringLiteral("INSERT OR REPLACE INTO \"local_params\" (\"name\", \"value\") VALUES (?, ?)"),
        sqlParams(usersRowBaseName(userId), QString::fromStdString(json.dump())));
}

QCoro::Task<> mergeUsersRows(DbScope& tx, QList<ChangeEntry>& local, QList<ChangeEntry>& remote,
                             QString userId) {
    qsizetype mineAt = -1;
    for (qsizetype i = 0; i < local.size(); ++i)
        if (isOwnUsersRowWrite(local[i], userId))
            mineAt = i;
    qsizetype theirsAt = -1;
    QSet<QString> localIds;
    for (const ChangeEntry& e : local)
        localIds.insert(e.id);
    for (qsizetype i = 0; i < remote.size(); ++i) {
        if (!isOwnUsersRowWrite(remote[i], userId))
            continue;
        // An echo of an upload whose answer was lost: the merge settles that case as it is.
        if (localIds.contains(remote[i].id))
            co_return;
        theirsAt = i;
    }
    if (mineAt < 0 || theirsAt < 0)
        co_return;
    const SqlResult stored =
        co_await tx.customSelect(QStringLiteral("SELECT \"value\" FROM \"local_params\" WHERE \"name\" = ?"),
                                 sqlParams(usersRowBaseName(userId)));
    if (stored.rows.isEmpty() || !std::holds_alternative<QString>(stored.rows[0][0]))
        co_return; // nothing known of the last agreement: the later whole row wins, as before
    const std::optional<nlohmann::ordered_json> base = jsonObjectOf(std::get<QString>(stored.rows[0][0]));
    std::optional<nlohmann::ordered_json> merged = jsonObjectOf(local[mineAt].record);
    const std::optional<nlohmann::ordered_json> theirs = jsonObjectOf(remote[theirsAt].record);
    if (!base || !merged || !theirs)
        co_return;
    const bool mineLater =
        local[mineAt].updateTime.toMSecsSinceEpoch() > remote[theirsAt].updateTime.toMSecsSinceEpoch();
    for (auto& [key, value] : merged->items()) {
        if (key == "password" || !theirs->contains(key))
            continue;
        const nlohmann::ordered_json& other = theirs->at(key);
        const nlohmann::ordered_json agreed = base->value(key, nlohmann::ordered_json());
        // The points balance moves by the rows of the points history, and both sides' rows stay
        // everywhere: the balance takes both sides' changes (a dice chance thrown on two installations
        // counts both throws), so that it stays what the history adds up to.
        if (key == "vumble" && value.is_number_integer() && other.is_number_integer() &&
            agreed.is_number_integer()) {
            value = other.get<qint64>() + (value.get<qint64>() - agreed.get<qint64>());
            continue;
        }
        if (value == agreed || (other != agreed && !mineLater))
            value = other;
    }
    const QString text = QString::fromStdString(merged->dump());
    Global::logger().i(QStringLiteral("🔄 两端都改了用户信息，按字段合并"));

    User row = User::fromJsonText(text);
    const std::optional<User> current = co_await tx.usersDao().getUserById(userId);
    if (current) {
        row.password = current->password;
        if (current->lastLoginTime && (!row.lastLoginTime || *row.lastLoginTime < *current->lastLoginTime))
            row.lastLoginTime = current->lastLoginTime;
    }
    co_await tx.usersDao().saveUser(row, false);
    local[mineAt].record = row.toJsonText();
    co_await tx.customStatement(QStringLiteral("UPDATE \"user_db_logs\" SET \"record\" = ? WHERE \"id\" = ?"),
                                sqlParams(local[mineAt].record, local[mineAt].id));
    remote.removeIf([&](const ChangeEntry& e) { return isOwnUsersRowWrite(e, userId); });
}

// A users-row entry keeps the password its installation held when the row was written, and the back end
// takes the password of an uploaded row as the learner's. An entry written before a password change made
// on another installation, and uploaded once the learner logged in here with the new password, would set
// the old one back there and end the other installation's session: the new password would no longer
// work anywhere. So the row goes out with the password this installation holds now (heldNow; none when
// it holds none), which the entry in the log keeps as it was.
void carryPasswordHeldNow(QList<ChangeEntry>& uploads, const QString& userId,
                          const std::optional<QString>& heldNow) {
    const nlohmann::ordered_json held =
        heldNow ? nlohmann::ordered_json(heldNow->toStdString()) : nlohmann::ordered_json();
    for (ChangeEntry& e : uploads) {
        if (!isOwnUsersRowWrite(e, userId))
            continue;
        std::optional<nlohmann::ordered_json> row = jsonObjectOf(e.record);
        if (!row || !row->contains("password") || row->at("password") == held)
            continue;
        (*row)["password"] = held;
        e.record = QString::fromStdString(row->dump());
    }
}

} // namespace UserDbSync
