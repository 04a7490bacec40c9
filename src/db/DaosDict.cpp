// Word books and their entries, with the raw-word book's numbering.

#include "db/BookTotals.h"
#include "db/DaoSupport.h"
#include "db/DbErrorHandler.h"

#include "common/AppClock.h"
#include "common/Global.h"
#include "common/ToastUtil.h"

using namespace daosupport;

namespace {
// Keeps word books and the links between books and words. The book with this name is special: its
// links are numbered 1..n, so adding a link takes the next position and deleting one closes the
// gap, and both end in a check that reports a broken order without repairing it. The steps for the
// synchronisation leave the numbering alone until fixUserRawDictOrder runs. Logged link changes
// are recorded under the book's owner, so they need the book's row. Among the link writes, only
// the two that empty a book refresh its stored wordCount; after the others it matches again once
// updateWordCount has run.
const QString rawDictName = qs("生词本");
const QString dictWordsTable = qs("dictWords");
// The link's record id in the change log: book "d1" and word "w7" give "d1-w7".
QString entryId(const DictWord& e) {
    return e.dictId + QLatin1Char('-') + e.wordId;
}
QString orNull(const std::optional<QString>& v) {
    return v.value_or(qs("null"));
}
} // namespace

// --- DictsDao ----------------------------------------------------------------------------------------

QCoro::Task<std::optional<Dict>> DictsDao::findUserRawDict(QString userId) {
    co_return co_await m_scope.selectOne<Dict>(qs("\"owner_id\" = ? AND \"name\" = ?"),
                                               P(userId, rawDictName));
}

QCoro::Task<std::optional<Dict>> DictsDao::findById(QString id) {
    co_return co_await m_scope.selectOne<Dict>(qs("\"id\" = ?"), P(id));
}

QCoro::Task<QList<Dict>> DictsDao::findByOwnerId(QString userId) {
    co_return co_await m_scope.select<Dict>(qs("\"owner_id\" = ?"), P(userId));
}

QCoro::Task<> DictsDao::saveEntity(Dict dict) {
    try {
        // The operation text that insertOrReplace returns is dropped, as this save writes no log
        // entry.
        co_await insertOrReplace(m_scope, dict);
    } catch (...) {
        ErrorHandler::reportDatabaseError(std::current_exception(), qs("saveEntity(Dict)"), &m_scope);
        throw;
    }
}

QCoro::Task<> DictsDao::createEntity(Dict dict) {
    // Unlike saveEntity, a book already stored under this id stays as it is, even when the passed
    // fields differ.
    const std::optional<Dict> existing = co_await findById(dict.id);
    if (existing)
        co_return;
    co_await m_scope.insert(dict);
}

// Brings the book's stored wordCount in line with the kept total of its links. A missing book is
// only warned about, while a database error is logged, reported and rethrown.
QCoro::Task<> DictsDao::updateWordCount(QString dictId, bool log) {
    try {
        const std::optional<Dict> dict = co_await findById(dictId);
        if (!dict) {
            Global::logger().w(qs("词书不存在，无法更新wordCount: dictId=") + dictId);
            co_return;
        }
        const qint64 count = co_await m_scope.dictWordsDao().getDictWordCount(dictId);
        // An unchanged count leaves updateTime alone and writes no log entry, so repeated calls
        // add nothing to the change log.
        if (count == dict->wordCount)
            co_return;
        const QDateTime now = AppClock::now();
        DictsCompanion change;
        change.wordCount = count;
        change.updateTime = std::optional<QDateTime>(now);
        co_await m_scope.update(change, qs("\"id\" = ?"), P(dictId));
        if (log) {
            // The log entry carries the whole row. It is built from the row read above plus the
            // two changed fields, with the same time as the update, so no second read is needed.
            Dict updated = *dict;
            updated.wordCount = count;
            updated.updateTime = now;
            co_await DbLogUtil::logOperation(m_scope, dict->ownerId, opUpdate, qs("dicts"), dictId,
                                             updated.toJsonText());
        }
        Global::logger().d(qs("已更新词书wordCount: dictId=%1, 旧值=%2, 新值=%3")
                               .arg(dictId)
                               .arg(dict->wordCount)
                               .arg(count));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        Global::logger().e(qs("更新词书wordCount失败: dictId=%1, error=%2").arg(dictId, errorText(error)));
        ErrorHandler::reportDatabaseError(error, qs("updateWordCount"), &m_scope);
        throw;
    }
}

// --- DictWordsDao ------------------------------------------------------------------------------------

QCoro::Task<std::optional<DictWord>> DictWordsDao::getById(QString dictId, QString wordId) {
    co_return co_await m_scope.selectOne<DictWord>(qs("\"dict_id\" = ? AND \"word_id\" = ?"),
                                                   P(dictId, wordId));
}

QCoro::Task<qint64> DictWordsDao::getDictWordCount(QString dictId) {
    // The file keeps every book's total (db/BookTotals.h): a 100,000-word book is not walked.
    const SqlResult r = co_await m_scope.customSelect(qs("SELECT %1").arg(BookTotals::totalOf()), P(dictId));
    // The defaults cover only an empty result. A value that is not a qint64 makes std::get throw,
    // so the subquery has to yield an integer for a book without a totals row too.
    co_return std::get<qint64>(r.rows.value(0).value(0, SqlValue(qint64(0))));
}

QCoro::Task<bool> DictWordsDao::hasDictWords(QString dictId) {
    co_return co_await getDictWordCount(dictId) > 0;
}

namespace {
// The owner under whom a logged change of the book's entries is recorded.
QString ownerOrThrow(const std::optional<Dict>& book, const QString& dictId) {
    if (!book)
        throw AppError(qs("词书不存在，无法记录日志: dictId=") + dictId);
    return book->ownerId;
}
} // namespace

// Adds the link unless the pair is already stored, in which case the old link keeps its position
// and nothing is logged. The position is set before the insert and the entry written after it, so
// row and log carry the same seq.
QCoro::Task<> DictWordsDao::insertEntity(DictWord entry, bool log) {
    const std::optional<DictWord> existing = co_await getById(entry.dictId, entry.wordId);
    if (existing)
        co_return;
    const std::optional<Dict> book = co_await m_scope.dictsDao().findById(entry.dictId);
    Global::logger().d(
        qs("检查词书类型: dictId=%1, dictName=%2").arg(entry.dictId, book ? book->name : qs("null")));
    const bool raw = book && book->name == rawDictName;
    if (raw) {
        const SqlResult max = co_await m_scope.customSelect(
            qs("SELECT MAX(\"seq\") FROM \"dict_words\" WHERE \"dict_id\" = ?"), P(entry.dictId));
        const SqlValue& v = max.rows.at(0).at(0);
        // MAX over no rows still returns one row, holding NULL, so the first link gets 0 + 1 = 1;
        // with a highest position of 7 the new link gets 8.
        entry.seq = (std::holds_alternative<qint64>(v) ? std::get<qint64>(v) : 0) + 1;
        Global::logger().d(qs("生词本添加单词: wordId=%1, 新seq=%2").arg(entry.wordId).arg(entry.seq));
    }
    co_await m_scope.insert(entry);
    if (log)
        co_await DbLogUtil::logOperation(m_scope, ownerOrThrow(book, entry.dictId), opInsert, dictWordsTable,
                                         entryId(entry), entry.toJsonText());
    if (raw)
        co_await validateRawWordDictOrder(entry.dictId);
}

// Stores the links with the seq they carry, in the raw-word book too: nothing is numbered, checked
// or logged, and an already stored link is replaced.
QCoro::Task<> DictWordsDao::insertEntities(QList<DictWord> entries) {
    if (entries.isEmpty())
        co_return;
    const qsizetype n = entries.size();
    co_await m_scope.insertAll(std::move(entries), InsertMode::InsertOrReplace);
    Global::logger().d(qs("✅ 词书单词关联插入完成, 总数: %1").arg(n));
}

QCoro::Task<> DictWordsDao::deleteEntity(DictWord entry, bool log) {
    // The entry is written before the delete, so a missing book throws while the link is still
    // there. It is written whether or not the link is stored.
    if (log) {
        const std::optional<Dict> book = co_await m_scope.dictsDao().findById(entry.dictId);
        co_await DbLogUtil::logOperation(m_scope, ownerOrThrow(book, entry.dictId), opDelete, dictWordsTable,
                                         entryId(entry), entry.toJsonText());
    }
    co_await m_scope.deleteWhere<DictWord>(qs("\"dict_id\" = ? AND \"word_id\" = ?"),
                                           P(entry.dictId, entry.wordId));
    // Looked up regardless of log, and here a missing book is no error: there is just nothing to
    // renumber. With log, each link that moves up gets its own "UPDATE" entry.
    const std::optional<Dict> book = co_await m_scope.dictsDao().findById(entry.dictId);
    if (book && book->name == rawDictName)
        co_await reorderRawWordDict(entry.dictId, log);
}

QCoro::Task<> DictWordsDao::placeEntity(DictWord entry) {
    const std::optional<DictWord> existing = co_await getById(entry.dictId, entry.wordId);
    if (!existing) {
        co_await m_scope.insert(entry);
        co_return;
    }
    // Replaying a link that is already stored as given costs one read and no write.
    if (*existing == entry)
        co_return;
    DictWordsCompanion change;
    change.seq = entry.seq;
    change.createTime = entry.createTime;
    change.updateTime = entry.updateTime;
    co_await m_scope.update(change, qs("\"dict_id\" = ? AND \"word_id\" = ?"), P(entry.dictId, entry.wordId));
}

QCoro::Task<> DictWordsDao::eraseEntity(DictWord entry) {
    // No book is read here, so the link can be removed even when its book is not stored.
    co_await m_scope.deleteWhere<DictWord>(qs("\"dict_id\" = ? AND \"word_id\" = ?"),
                                           P(entry.dictId, entry.wordId));
}

// Gives each link its index plus one as position. After the second of four links is deleted, 1, 3,
// 4 becomes 1, 2, 3 with two updates; deleting the last link needs none. Positions may coincide on
// the way: 1, 1, 2 turns into 1, 2, 2 and then 1, 2, 3.
QCoro::Task<> DictWordsDao::reorderRawWordDict(QString dictId, bool log) {
    // Equal positions (links two installations added at the same place, met in a synchronisation) go
    // in the order they were added, and the same way on every run.
    const QList<DictWord> rows = co_await m_scope.select<DictWord>(
        qs("\"dict_id\" = ?"), P(dictId), qs("\"seq\" ASC, \"create_time\" ASC, \"word_id\" ASC"));
    if (rows.isEmpty())
        co_return;
    std::optional<QString> owner;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const qint64 position = i + 1;
        if (rows[i].seq == position)
            continue;
        DictWordsCompanion change;
        change.seq = position;
        co_await m_scope.update(change, qs("\"dict_id\" = ? AND \"word_id\" = ?"), P(dictId, rows[i].wordId));
        if (log) {
            // The owner is looked up once, at the first link that moves, so a run that moves
            // nothing reads no book and cannot throw for a missing one.
            if (!owner)
                owner = ownerOrThrow(co_await m_scope.dictsDao().findById(dictId), dictId);
            DictWord moved = rows[i];
            moved.seq = position;
            co_await DbLogUtil::logOperation(m_scope, *owner, opUpdate, dictWordsTable, entryId(moved),
                                             moved.toJsonText());
        }
    }
    co_await validateRawWordDictOrder(dictId);
}

// Reads the links back and checks that they run 1..n. A broken order is logged and shown as a
// toast but not thrown, so the write before it stands. An empty book passes.
QCoro::Task<> DictWordsDao::validateRawWordDictOrder(QString dictId) {
    const QList<DictWord> rows =
        co_await m_scope.select<DictWord>(qs("\"dict_id\" = ?"), P(dictId), qs("\"seq\" ASC"));
    if (rows.isEmpty())
        co_return;
    const qint64 n = rows.size();
    const qint64 first = rows.first().seq;
    const qint64 last = rows.last().seq;
    QString message;
    // The ends alone do not prove the order: 1, 2, 2, 4 has first 1 and last 4 = n, and only the
    // walk below finds that position 3 holds a 2.
    if (first != 1 || last != n) {
        message = qs("生词本顺序号异常: 最小序号=%1, 最大序号=%2, 总数量=%3").arg(first).arg(last).arg(n);
    } else {
        for (qint64 p = 1; p <= n; ++p) {
            const DictWord& row = rows[p - 1];
            if (row.seq != p) {
                message =
                    qs("生词本序号不连续: 期望=%1, 实际=%2, 单词ID: %3").arg(p).arg(row.seq).arg(row.wordId);
                break;
            }
        }
    }
    if (message.isEmpty()) {
        Global::logger().d(
            qs("生词本顺序号验证成功: 总数=%1, 最小序号=%2, 最大序号=%3").arg(n).arg(first).arg(last));
        co_return;
    }
    Global::logger().e(message);
    showValidationError(message);
}

void DictWordsDao::showValidationError(const QString& message) {
    ToastUtil::error(qs("生词本数据异常: ") + message);
}

QCoro::Task<> DictWordsDao::fixUserRawDictOrder(QString userId) {
    const std::optional<Dict> raw = co_await m_scope.dictsDao().findUserRawDict(userId);
    if (raw)
        co_await reorderRawWordDict(raw->id, false);
}

// Changes no link: it writes one "UPDATE" entry for every link of the raw-word book, in position
// order, so the log holds the book's full present state. Without such a book nothing is written.
QCoro::Task<> DictWordsDao::generateFullRawDictRewriteLogs(QString userId) {
    const std::optional<Dict> raw = co_await m_scope.dictsDao().findUserRawDict(userId);
    if (!raw)
        co_return;
    const QList<DictWord> rows =
        co_await m_scope.select<DictWord>(qs("\"dict_id\" = ?"), P(raw->id), qs("\"seq\" ASC"));
    for (const DictWord& row : rows)
        co_await DbLogUtil::logOperation(m_scope, raw->ownerId, opUpdate, dictWordsTable, entryId(row),
                                         row.toJsonText());
}

QCoro::Task<> DictWordsDao::clearDictWord(QString dictId) {
    const std::optional<Dict> book = co_await m_scope.dictsDao().findById(dictId);
    if (!book) {
        Global::logger().w(qs("词书不存在: dictId=") + dictId);
        co_return;
    }
    // Read before the delete, because the log entries below need each link's content.
    const QList<DictWord> rows = co_await m_scope.select<DictWord>(qs("\"dict_id\" = ?"), P(dictId));
    co_await m_scope.deleteWhere<DictWord>(qs("\"dict_id\" = ?"), P(dictId));
    for (const DictWord& row : rows)
        co_await DbLogUtil::logOperation(m_scope, book->ownerId, opDelete, dictWordsTable, entryId(row),
                                         row.toJsonText());
    // Runs after the delete so that it counts the emptied book: a stored wordCount of 3 becomes 0,
    // with an entry for the book itself.
    co_await m_scope.dictsDao().updateWordCount(dictId, true);
}

QCoro::Task<> DictWordsDao::batchDeleteUserRecords(QString userId, BatchFilters filters) {
    // The book has to be named: unlike batchDeleteUserRows, a missing or empty filter map deletes
    // nothing here. A link is keyed by book and word, not by user, so ownership is checked through
    // the book.
    if (!filters || !filters->contains(qs("dictId")))
        co_return;
    const QVariant value = filters->value(qs("dictId"));
    std::optional<Dict> book;
    // A null value leaves book unset and ends in the warning below, as an unknown id does. A value
    // of another type than text throws.
    if (!value.isNull()) {
        if (value.typeId() != QMetaType::QString)
            throw AppError(qs("dictId 过滤值必须是文本"));
        book = co_await m_scope.dictsDao().findById(value.toString());
    }
    if (!book || book->ownerId != userId) {
        Global::logger().w(qs("⚠️ 词典不属于用户: dictId=%1, userId=%2, ownerId=%3")
                               .arg(value.isNull() ? qs("null") : value.toString(), userId,
                                    orNull(book ? std::optional<QString>(book->ownerId) : std::nullopt)));
        co_return;
    }
    // The loop runs to the end before the decision, so every unsupported key gets its own warning.
    bool unsupported = false;
    for (auto it = filters->cbegin(); it != filters->cend(); ++it) {
        if (it.key() != QLatin1String("dictId")) {
            Global::logger().w(qs("⚠️ DictWordsDao不支持过滤字段: ") + it.key());
            unsupported = true;
        }
    }
    // A filter entry that names something we cannot express must not widen the delete.
    if (unsupported)
        co_return;
    co_await m_scope.deleteWhere<DictWord>(qs("\"dict_id\" = ?"), P(book->id));
    // Not logged: a batch deletion comes from the back end (or takes the account away), and the links
    // that follow it there change the count again; the synchronisation logs the count they end with.
    co_await m_scope.dictsDao().updateWordCount(book->id, false);
}
