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

QString backEndBalanceName(const QString& userId) {
    return QStringLiteral("backEndPoints:") + userId;
}

const QString pointsTable = QStringLiteral("userVumbleLogs");

// Sets the figures of the learner's users rows among the entries.
void carryFigures(QList<ChangeEntry>& entries, const QString& userId, qint64 balance, qint64 gameScore) {
    for (ChangeEntry& e : entries) {
        if (!isOwnUsersRowWrite(e, userId))
            continue;
        std::optional<nlohmann::ordered_json> row = jsonObjectOf(e.record);
        if (!row || !row->contains("vumble"))
            continue;
        (*row)["vumble"] = balance;
        (*row)["gameScore"] = gameScore;
        e.record = QString::fromStdString(row->dump());
    }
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
        // An echo of this side's own upload whose answer was lost is no change of the other sides. It
        // may still come behind their changes, which the row it carries settled in a run that was then
        // lost (the merged row went out, the run's rewrite of the pending entry did not stay): those are
        // merged again, or this side's later whole row would take them back.
        if (localIds.contains(remote[i].id))
            continue;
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
        // The balance follows the points history once the entries are applied (followPointsHistory),
        // and the game score is the game server's: both are the back end's figures here.
        if (key == "vumble" || key == "gameScore") {
            value = other;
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

BackEndFigures backEndFigures(const QList<ChangeEntry>& remote, const QString& userId) {
    BackEndFigures figures;
    for (const ChangeEntry& e : remote) {
        if (e.table_ == pointsTable && isWrite(e.operate)) {
            figures.historyRows.insert(e.recordId);
            continue;
        }
        if (!isOwnUsersRowWrite(e, userId))
            continue;
        const std::optional<nlohmann::ordered_json> row = jsonObjectOf(e.record);
        if (!row)
            continue;
        const nlohmann::ordered_json balance = row->value("vumble", nlohmann::ordered_json());
        const nlohmann::ordered_json score = row->value("gameScore", nlohmann::ordered_json());
        if (balance.is_number_integer())
            figures.balance = balance.get<qint64>();
        if (score.is_number_integer())
            figures.gameScore = score.get<qint64>();
    }
    return figures;
}

QCoro::Task<std::optional<PointsSettled>>
followPointsHistory(DbScope& tx, QString userId, BackEndFigures theirs, QList<ChangeEntry>& uploads) {
    const std::optional<User> me = co_await tx.usersDao().getUserById(userId);
    if (!me)
        co_return std::nullopt;
    // This side's rows among its pending writes (the whole log, not only what this exchange read), as
    // stored now, but for those the back end's entries bring: the back end holds them.
    const SqlResult pending = co_await tx.customSelect(
        QStringLiteral(
            "SELECT \"id\", \"delta\" FROM \"user_vumble_logs\" WHERE \"user_id\" = ? AND \"id\" IN "
            "(SELECT \"record_id\" FROM \"user_db_logs\" WHERE \"user_id\" = ? AND \"table\" = ? "
            "AND \"operate\" IN ('INSERT', 'UPDATE'))"),
        sqlParams(userId, userId, pointsTable));
    PointsSettled settled;
    qint64 unsentSum = 0;
    for (const auto& row : pending.rows) {
        if (row.size() < 2 || !std::holds_alternative<QString>(row[0]) ||
            !std::holds_alternative<qint64>(row[1]))
            continue;
        const QString id = std::get<QString>(row[0]);
        if (theirs.historyRows.contains(id))
            continue;
        settled.unsent.insert(id, std::get<qint64>(row[1]));
        unsentSum += std::get<qint64>(row[1]);
    }
    if (theirs.balance) {
        settled.backEndBalance = *theirs.balance;
    } else {
        const SqlResult stored = co_await tx.customSelect(
            QStringLiteral("SELECT \"value\" FROM \"local_params\" WHERE \"name\" = ?"),
            sqlParams(backEndBalanceName(userId)));
        bool known = false;
        if (!stored.rows.isEmpty() && std::holds_alternative<QString>(stored.rows[0][0]))
            settled.backEndBalance = std::get<QString>(stored.rows[0][0]).toLongLong(&known);
        // Nothing known of the back end's figure: the balance here is taken as it stands.
        if (!known)
            settled.backEndBalance = me->vumble - unsentSum;
    }
    const qint64 balance = settled.backEndBalance + unsentSum;
    const qint64 gameScore = theirs.gameScore.value_or(me->gameScore);
    if (me->vumble != balance || me->gameScore != gameScore) {
        Global::logger().i(QStringLiteral("🔄 积分按积分记录结算: %1 -> %2").arg(me->vumble).arg(balance));
        User row = *me;
        row.vumble = balance;
        row.gameScore = gameScore;
        co_await tx.usersDao().saveUser(row, false);
    }
    carryFigures(uploads, userId, balance, gameScore);
    co_return settled;
}

QCoro::Task<> storeBackEndBalance(DbScope& tx, QString userId, PointsSettled settled,
                                  QList<ChangeEntry> uploaded) {
    qint64 held = settled.backEndBalance;
    QSet<QString> taken;
    for (const ChangeEntry& e : uploaded)
        if (e.table_ == pointsTable && isWrite(e.operate) && settled.unsent.contains(e.recordId))
            taken.insert(e.recordId);
    for (const QString& id : taken)
        held += settled.unsent.value(id);
    co_await tx.customStatement(
        QStringLiteral("INSERT OR REPLACE INTO \"local_params\" (\"name\", \"value\") VALUES (?, ?)"),
        sqlParams(backEndBalanceName(userId), QString::number(held)));
}

} // namespace UserDbSync
