/*
 * Stores and reads list bookmarks in the local database in two ways. saveBookMark and getBookMark
 * answer with a Result and a message, and a save also asks for synchronisation; the Locally pair
 * returns plain values, logs failures and requests no synchronisation. Both pairs look a row up by
 * user and name, but saveBookMark is given the user's id while the other three take the logged-in
 * user. Exceptions inside their try blocks become return values.
 */
#include "words/BookmarkBo.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Global.h"
#include "common/SyncRequester.h"
#include "common/Util.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"

#include <QUuid>

namespace {
QString qs(const char* text) {
    return QString::fromUtf8(text);
}

// Errors are logged and swallowed here: by this time the bookmark is committed, so a failed
// request must not turn the save into an error.
void requestSync() {
    try {
        DbSyncRequester::requestSync();
    } catch (...) {
        Global::logger().e(qs("❌ 书签同步请求失败: ") + errorText(std::current_exception()));
    }
}

BookMarkVo voOf(const BookMark& row, bool withName) {
    BookMarkVo vo;
    if (withName)
        vo.name = row.bookMarkName;
    vo.position = int(row.position);
    vo.spell = row.spell;
    return vo;
}
} // namespace

BookmarkBo& BookmarkBo::instance() {
    static BookmarkBo bo;
    return bo;
}

QCoro::Task<Result<std::monostate>> BookmarkBo::saveBookMark(QString name, QString spell, int position,
                                                             QString userId) {
    using R = Result<std::monostate>;
    std::exception_ptr failure;
    try {
        const std::optional<User> user = co_await db().usersDao().getUserById(userId);
        if (!user)
            co_return R::error(qs("用户不存在"));
        // The returned coroutine reads the captures from this lambda object, so it stays a named
        // local until the transaction has been awaited.
        auto body = [name, spell, position, userId](Tx& tx) -> QCoro::Task<> {
            const std::optional<BookMark> existing =
                co_await tx.bookmarksDao().findByUserIdAndName(userId, name);
            const QDateTime now = AppClock::now();
            // An existing row keeps its id and creation time; a new one takes the current time in
            // milliseconds as its id, unlike the UUID in saveBookMarkLocally.
            const QString id = existing ? existing->id : QString::number(now.toMSecsSinceEpoch());
            const BookMark row{id, userId, name, spell, position, existing ? existing->createTime : now, now};
            co_await tx.bookmarksDao().saveBookmark(row, true);
        };
        co_await db().transaction(body);
        requestSync();
        co_return R::ok(std::nullopt, qs("保存成功"));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return R::error(qs("保存书签失败: ") + errorText(failure));
}

QCoro::Task<Result<BookMarkVo>> BookmarkBo::getBookMark(QString name) {
    using R = Result<BookMarkVo>;
    const std::optional<User> user = Global::getLoggedInUser();
    if (!user)
        co_return R::error(qs("用户未登录"));
    std::exception_ptr failure;
    try {
        const std::optional<BookMark> row = co_await db().bookmarksDao().findByUserIdAndName(user->id, name);
        // No bookmark is a success without a value, so callers must check for the value and not
        // only the status.
        if (!row)
            co_return R::ok(std::nullopt, qs("获取成功"));
        co_return R::ok(voOf(*row, true), qs("获取成功"));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return R::error(qs("获取书签失败: ") + errorText(failure));
}

QCoro::Task<bool> BookmarkBo::saveBookMarkLocally(QString name, BookMarkVo bookMark) {
    const std::optional<User> user = Global::getLoggedInUser();
    if (!user)
        co_return false;
    const QString userId = user->id;
    std::exception_ptr failure;
    try {
        const QString newId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto body = [name, bookMark, userId, newId](Tx& tx) -> QCoro::Task<> {
            const std::optional<BookMark> existing =
                co_await tx.bookmarksDao().findByUserIdAndName(userId, name);
            const QDateTime now = AppClock::now();
            if (!existing) {
                const BookMark row{newId, userId, name, bookMark.spell, bookMark.position, now, now};
                co_await tx.insert(row);
            } else {
                // Sets just these three fields, so the row keeps its id, owner, name and creation
                // time.
                BookMarksCompanion change;
                change.spell = bookMark.spell;
                change.position = bookMark.position;
                change.updateTime = std::optional<QDateTime>(now);
                co_await tx.update(change, qs("\"id\" = ?"), sqlParams(existing->id));
            }
        };
        co_await db().transaction(body);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    Global::logger().e(qs("❌ 保存书签失败: ") + errorText(failure));
    co_return false;
}

QCoro::Task<std::optional<BookMarkVo>> BookmarkBo::getBookMarkLocally(QString name) {
    const std::optional<User> user = Global::getLoggedInUser();
    if (!user)
        co_return std::nullopt;
    std::exception_ptr failure;
    try {
        const std::optional<BookMark> row = co_await db().bookmarksDao().findByUserIdAndName(user->id, name);
        // The name is left unset in this result; the caller passed it in and already knows it.
        if (row)
            co_return voOf(*row, false);
        const std::optional<LocalParam> older =
            co_await db().selectOne<LocalParam>(qs("\"name\" = ?"), sqlParams(name));
        if (!older)
            co_return std::nullopt;
        const QStringList parts = older->value.split(QLatin1Char(':'));
        // "apple:12" gives the spelling "apple" and position 12, "apple:x" gives position 0, and
        // "a:b:3" has three parts, so it yields none and the setting stays as it is.
        if (parts.size() != 2)
            co_return std::nullopt;
        BookMarkVo vo;
        vo.spell = parts[0];
        bool ok = false;
        const int position = parts[1].toInt(&ok);
        vo.position = ok ? position : 0;
        co_await saveBookMarkLocally(name, vo);
        co_await db().deleteWhere<LocalParam>(qs("\"name\" = ?"), sqlParams(name));
        co_return vo;
    } catch (...) {
        failure = std::current_exception();
    }
    Global::logger().e(qs("❌ 获取书签失败: ") + errorText(failure));
    // None stands for a failure as well as for no bookmark; only the log tells them apart.
    co_return std::nullopt;
}
