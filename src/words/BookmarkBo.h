#pragma once

#include "api/Result.h"
#include "api/StudyVo.h"

#include <QCoroTask>
#include <QString>
#include <variant>

// The list bookmarks kept in the local "book_marks" table: one row per user and bookmark name.
class BookmarkBo {
public:
    static BookmarkBo& instance();

    // Inserts or updates the row of (user, name) with a change-log entry and a synchronisation
    // request. The look-up and the write run in one transaction, so two saves of one list started
    // together both succeed and the later one wins. "SUCCESS" "保存成功"; "ERROR" with "用户不存在" or
    // "保存书签失败: " + error.
    QCoro::Task<Result<std::monostate>> saveBookMark(QString name, QString spell, int position,
                                                     QString userId);
    // The logged-in user's bookmark of that name (none when there is none); "ERROR" "用户未登录" or
    // "获取书签失败: " + error.
    QCoro::Task<Result<BookMarkVo>> getBookMark(QString name);

    // The store of the word-book and learning lists: the row written directly (a new row gets a UUID),
    // with no change-log entry; false without a logged-in user or on a failure (logged).
    static QCoro::Task<bool> saveBookMarkLocally(QString name, BookMarkVo bookMark);
    // Their read: the row, else a bookmark of the older "spell:position" local-setting form, which is
    // carried over into a row and then removed. None when there is neither (or on a failure).
    static QCoro::Task<std::optional<BookMarkVo>> getBookMarkLocally(QString name);

private:
    BookmarkBo() = default;
};
