/*
 * Brings the shared dictionary data from the back end into the local tables. syncSysDb compares
 * the stored version with the remote one, fetches the new entries, hands them to _applySysDbLogs
 * and only then saves the new version row. The entries run in one transaction, where applyOne
 * picks the table for each and either deletes or writes a row. Errors are caught at two levels:
 * the failure of one entry is logged inside the loop, which goes on, while any other ends the run
 * in the outer catch.
 */
#include "api/SysDbSync.h"

#include "api/RestClient.h"
#include "api/WireJson.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Global.h"

#include "db/Daos.h"

#include <QElapsedTimer>
#include <nlohmann/json.hpp>

namespace {

// Parameters built outside the coroutine: GCC 12 miscompiles braced lists inside co_await expressions.
SqlParams params(const QString& a) {
    return SqlParams{a};
}
SqlParams params(const QString& a, const QString& b) {
    return SqlParams{a, b};
}

// The log may name a table in either of two ways, such as "level" and "levels". The match is
// exact, including case.
bool isTable(const QString& table, const char* a, const char* b) {
    return table == QLatin1String(a) || table == QLatin1String(b);
}

// Applies one entry within the caller's transaction and reports failure by throwing, which
// _applySysDbLogs catches entry by entry. The record is parsed before the operation is looked at,
// so a "DELETE" entry needs a JSON object as its record too.
QCoro::Task<> applyOne(Tx& tx, const SysDbLogDto& e) {
    const std::string text = e.record.toStdString();
    const nlohmann::json record = wire::parse(text.data(), text.data() + text.size(), e.table_);
    // A discarded value is how the JSON library reports unreadable text when it does not throw.
    // Valid JSON of another kind, such as an array, is refused as well, because the row readers
    // below work on objects.
    if (record.is_discarded() || !record.is_object())
        throw AppError(QStringLiteral("记录不是 JSON 对象"));
    const bool remove = e.operate == QLatin1String("DELETE");
    const QString& t = e.table_;
    const QString byId = QStringLiteral("\"id\" = ?");

    // InsertOrReplace lets an entry be applied again: a level whose id is already stored is
    // replaced instead of being refused as a duplicate.
    if (isTable(t, "level", "levels")) {
        if (remove)
            co_await tx.deleteWhere<Level>(byId, params(e.recordId));
        else
            co_await tx.insert(Level::fromJson(record), InsertMode::InsertOrReplace);
    } else if (isTable(t, "dict_group", "dictGroups")) {
        if (remove)
            co_await tx.deleteWhere<DictGroup>(byId, params(e.recordId));
        else
            co_await tx.insert(DictGroup::fromJson(record), InsertMode::InsertOrReplace);
    } else if (isTable(t, "group_and_dict_link", "groupAndDictLinks")) {
        if (remove) {
            // The key "groupId-dictId" cannot be split when an id holds "-" itself (book ids such as
            // "d-core" do), so the deleted row's own ids come first; the key is the fallback.
            QStringList parts;
            // The null default makes a missing key fail the string test just like a null or a
            // number, so each of these leads to the fallback without an exception.
            if (record.value("groupId", nlohmann::json()).is_string() &&
                record.value("dictId", nlohmann::json()).is_string())
                parts = {QString::fromStdString(record["groupId"].get<std::string>()),
                         QString::fromStdString(record["dictId"].get<std::string>())};
            else
                parts = e.recordId.split(QLatin1Char('-'));
            // Guards against deleting the wrong link. "g1-d2" splits into g1 and d2, but
            // "g1-d-core" gives three parts, which cannot be assigned to the two ids, and no row
            // is deleted.
            if (parts.size() == 2)
                co_await tx.deleteWhere<GroupAndDictLink>(
                    QStringLiteral("\"group_id\" = ? AND \"dict_id\" = ?"), params(parts[0], parts[1]));
        } else {
            co_await tx.insert(GroupAndDictLink::fromJson(record), InsertMode::InsertOrReplace);
        }
    } else if (isTable(t, "dict", "dicts")) {
        // The DAOs used from here on are taken from tx and not from db(), so that their writes
        // belong to the same transaction as the rest.
        if (remove)
            co_await tx.deleteWhere<Dict>(byId, params(e.recordId));
        else
            co_await tx.dictsDao().saveEntity(Dict::fromJson(record));
    } else if (isTable(t, "sentences", "sentence")) {
        if (remove)
            co_await tx.deleteWhere<Sentence>(byId, params(e.recordId));
        else
            co_await tx.sentencesDao().insertEntity(Sentence::fromJson(record));
    } else if (isTable(t, "word_image", "wordImages")) {
        if (remove)
            co_await tx.deleteWhere<WordImage>(byId, params(e.recordId));
        else
            co_await tx.wordImagesDao().insertEntity(WordImage::fromJson(record));
    } else if (isTable(t, "word_shortdesc_chinese", "wordShortDescChinese")) {
        if (remove)
            co_await tx.wordShortDescChinesesDao().deleteById(e.recordId);
        else
            co_await tx.wordShortDescChinesesDao().insertEntity(WordShortDescChinese::fromJson(record));
    } else {
        // An unknown table gives a warning and no exception, so the loop treats the entry as done.
        Global::logger().w(QStringLiteral("⚠️ 未知的系统数据表: ") + t);
    }
}

} // namespace

// The lambda holds its own copy of the entries and is itself a local of this coroutine, which
// waits for the transaction to finish. Both therefore outlive every suspension inside the body; a
// coroutine lambda destroyed earlier would leave its captures dangling.
QCoro::Task<> _applySysDbLogs(std::vector<SysDbLogDto> entries) {
    // The body is named, not a temporary of the co_await expression (GCC 12 destroys those twice).
    auto body = [entries](Tx& tx) -> QCoro::Task<> {
        for (const SysDbLogDto& e : entries) {
            std::exception_ptr failure;
            try {
                co_await applyOne(tx, e);
            } catch (...) {
                // Holding the exception here keeps the loop running. If it left the body, the
                // remaining entries would not be applied.
                failure = std::current_exception();
            }
            if (failure)
                Global::logger().e(QStringLiteral("❌ 应用系统数据日志失败 - 表: ") + e.table_ +
                                   QStringLiteral(", ID: ") + e.recordId + QStringLiteral(", 错误: ") +
                                   errorText(failure));
        }
    };
    co_await db().transaction(body);
}

QCoro::Task<> syncSysDb() {
    // Started before the first query, so the logged time covers the database and network calls
    // alike.
    QElapsedTimer clock;
    clock.start();
    std::exception_ptr failure;
    try {
        const auto local = co_await db().sysDbVersionDao().getVersion();
        // Without a stored version row the local copy counts as version 0.
        const qint64 localVersion = local ? local->version : 0;

        const auto remote = co_await Api::client().getSysDbVersion();
        // A reply can be a success and still carry no data, so both are tested before the value is
        // read. The log shows the code when there is no message.
        if (!remote.success || !remote.data) {
            Global::logger().e(QStringLiteral("❌ 获取系统数据版本失败: ") + remote.msg.value_or(remote.code));
            co_return;
        }
        const qint64 remoteVersion = *remote.data;
        // Only an equal version stops here. With local 7 and remote 9, the entries are requested
        // with 7.
        if (remoteVersion == localVersion) {
            Global::logger().i(QStringLiteral("✅ 系统数据已是最新 - 版本: ") +
                               QString::number(remoteVersion));
            co_return;
        }

        const auto entries = co_await Api::client().getNewSysDbLogs(localVersion);
        if (!entries.success) {
            Global::logger().e(QStringLiteral("❌ 获取系统数据日志失败: ") +
                               entries.msg.value_or(entries.code));
            co_return;
        }
        // A success without the list says nothing of what the new version covers: taking it as "no
        // entries" would move the version past entries that then never come.
        if (!entries.data) {
            Global::logger().e(QStringLiteral("❌ 获取系统数据日志失败: ") + QStringLiteral("没有日志列表"));
            co_return;
        }
        // A named list: GCC 12 destroys a temporary made inside a co_await expression twice.
        std::vector<SysDbLogDto> list = *entries.data;
        // Has to finish before the version row is saved, because that row states that the entries
        // are in. If the transaction throws, control jumps to the catch below and the old version
        // stays, so the next run asks for the same entries again.
        co_await _applySysDbLogs(std::move(list));

        const QDateTime now = AppClock::now();
        SysDbVersionData row;
        // The same id on every run, so each save addresses the same row.
        row.id = QStringLiteral("singleton");
        // This number was read before the entries were fetched. If the back end moved on between
        // the two calls, the older number is stored and the next run sees a difference and fetches
        // again.
        row.version = remoteVersion;
        row.lastSyncTime = now;
        // The creation time is carried over from the first sync; the other two times move with
        // every run.
        row.createTime = local ? local->createTime : now;
        row.updateTime = now;
        co_await db().sysDbVersionDao().saveVersion(row);
        Global::logger().i(QStringLiteral("✅ 系统数据已同步到版本 %1, 耗时 %2 毫秒")
                               .arg(remoteVersion)
                               .arg(clock.elapsed()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        Global::logger().e(QStringLiteral("❌ 系统数据同步失败: ") + errorText(failure) +
                           QStringLiteral(", 耗时 %1 毫秒").arg(clock.elapsed()));
}
