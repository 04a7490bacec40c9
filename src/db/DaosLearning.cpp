// The learner's study tables: learning books and words, mastered and wrong words.

#include "db/DaoSupport.h"
#include "db/DbErrorHandler.h"

#include "common/AppClock.h"
#include "common/Global.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>

using namespace daosupport;

namespace {
// Reads, saves and deletes a learner's rows in four study tables and hands the matching change-log
// entries on with them. Record ids in the log join the two key parts through pairId, so user u1
// and word w7 give u1-w7. Mastering a word ties the tables together: the mastered row is saved,
// the learner's total is recounted, and the learning row may then be dropped. Removing a mastered
// word runs the other way and offers its spelling to the raw-word book. Sync is requested here
// only after wrong-word changes; the other paths leave that to the code they call.
QString pairId(const QString& a, const QString& b) {
    return a + QLatin1Char('-') + b;
}
// Shared by the word tables. The user id must be bound first and the word id second: both are
// text, so a swapped pair would still be valid SQL and simply select other rows or none.
const QString userAndWord = qs("\"user_id\" = ? AND \"word_id\" = ?");
} // namespace

// --- LearningDictsDao ----------------------------------------------------------------------------------

QCoro::Task<std::optional<LearningDict>> LearningDictsDao::findById(QString userId, QString dictId) {
    co_return co_await m_scope.selectOne<LearningDict>(qs("\"user_id\" = ? AND \"dict_id\" = ?"),
                                                       P(userId, dictId));
}

QCoro::Task<QList<LearningDict>> LearningDictsDao::getLearningDictsOfUser(QString userId) {
    co_return co_await m_scope.select<LearningDict>(qs("\"user_id\" = ?"), P(userId));
}

// The row is taken by value because a coroutine keeps its by-value parameters in its own frame; a
// reference could dangle once the caller moves on during a suspension.
QCoro::Task<> LearningDictsDao::saveEntity(LearningDict row, bool log) {
    try {
        co_await loggedSave(m_scope, row, log, row.userId, qs("learningDicts"),
                            pairId(row.userId, row.dictId));
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the report is a plain call. The bare
        // throw then passes the same exception on, so the caller still learns that nothing can be
        // assumed saved.
        ErrorHandler::reportDatabaseError(std::current_exception(), qs("saveEntity(LearningDict)"), &m_scope);
        throw;
    }
}

QCoro::Task<> LearningDictsDao::deleteEntity(LearningDict row, bool log) {
    co_await loggedDelete(m_scope, row, log, row.userId, qs("learningDicts"), pairId(row.userId, row.dictId));
}

// Returns the new value of the flag. False also answers for a book the learner does not have, in
// which case nothing is written or logged.
QCoro::Task<bool> LearningDictsDao::togglePrivileged(QString userId, QString dictId) {
    const std::optional<LearningDict> stored = co_await findById(userId, dictId);
    if (!stored)
        co_return false;
    const bool flipped = !stored->isPrivileged;
    // Only the flag is set in the companion, so the update names that one column and does not
    // write back the other values read above.
    LearningDictsCompanion change;
    change.isPrivileged = flipped;
    co_await m_scope.update(change, qs("\"user_id\" = ? AND \"dict_id\" = ?"), P(userId, dictId));
    // The log entry carries the whole row, not just the changed column, so the copy read before
    // the update gets the flipped flag and is serialised in place of a second read.
    LearningDict logged = *stored;
    logged.isPrivileged = flipped;
    co_await DbLogUtil::logOperation(m_scope, userId, opUpdate, qs("learningDicts"), pairId(userId, dictId),
                                     logged.toJsonText());
    co_return flipped;
}

QCoro::Task<> LearningDictsDao::batchDeleteUserRecords(QString userId, BatchFilters filters) {
    // Pairs each filter name with its column and kind of value. The static list is built once, on
    // the first call, and shared by later ones.
    static const std::vector<FilterColumn> supported{{"dictId", "dict_id", FilterKind::Text},
                                                     {"isPrivileged", "is_privileged", FilterKind::Boolean}};
    co_await batchDeleteUserRows(m_scope, qs("learning_dicts"), supported, qs("LearningDictsDao"), userId,
                                 filters);
}

// --- LearningWordsDao ----------------------------------------------------------------------------------

QCoro::Task<std::optional<LearningWord>> LearningWordsDao::getById(QString userId, QString wordId) {
    co_return co_await m_scope.selectOne<LearningWord>(userAndWord, P(userId, wordId));
}

// A life value outside 0 to 5 shows a message and returns normally, without an exception, so a
// caller that must know whether the row was stored has to check the range itself. 0 and 5 are both
// accepted.
QCoro::Task<> LearningWordsDao::saveEntity(LearningWord row, bool log) {
    if (row.lifeValue < 0 || row.lifeValue > 5) {
        ToastUtil::error(qs("life value must be between 0 and 5"));
        co_return;
    }
    try {
        // Whether the row existed only names the logged operation: a sync applying thousands of rows
        // without logging does not look each one up first.
        bool existed = false;
        // This lookup has to come before the upsert; afterwards the row would exist in either case
        // and each save would be logged as an update.
        if (log)
            existed = (co_await getById(row.userId, row.wordId)).has_value();
        // One insert-or-update either way, so a null last learning date never clears a stored one.
        co_await m_scope.upsert(row);
        const QString operation = existed ? opUpdate : opInsert;
        if (log)
            co_await DbLogUtil::logOperation(m_scope, row.userId, operation, qs("learningWords"),
                                             pairId(row.userId, row.wordId), row.toJsonText());
    } catch (...) {
        // The text is taken while the handler is active, since std::current_exception is null once
        // the exception is no longer being handled.
        const QString text = errorText(std::current_exception());
        Global::logger().d(qs("保存学习单词异常: ") + text);
        Global::logger().d(qs("异常堆栈: ") + text);
        throw;
    }
}

// Batch form of saveEntity: rows with a life value outside 0 to 5 are each reported and left out,
// and the rest are written in one transaction. With life values 3, 6 and 0, the first and third
// rows are stored and one message is shown.
QCoro::Task<> LearningWordsDao::saveEntities(QList<LearningWord> rows, bool log) {
    QList<LearningWord> valid;
    valid.reserve(rows.size());
    // The reference is not const so that accepted rows can be moved out. The list is the
    // coroutine's own copy, but its moved elements must not be read after this loop.
    for (LearningWord& row : rows) {
        if (row.lifeValue < 0 || row.lifeValue > 5)
            ToastUtil::error(qs("life value must be between 0 and 5"));
        else
            valid.push_back(std::move(row));
    }
    if (valid.isEmpty())
        co_return;
    // The captures are copies held in the lambda object, not in the coroutine frame, so that
    // object has to stay alive until the body has finished. All database work inside goes through
    // tx, which keeps rows and log entries in the same transaction.
    auto body = [valid, log](Tx& tx) -> QCoro::Task<> {
        // The keys stored before the batch, looked up per learner in one statement each.
        QSet<QString> stored;
        // The stored keys serve only to choose between insert and update in the log, so an
        // unlogged batch skips the lookup.
        if (log) {
            QMap<QString, QJsonArray> wordsOf;
            for (const LearningWord& row : valid)
                wordsOf[row.userId].append(row.wordId);
            for (auto it = wordsOf.cbegin(); it != wordsOf.cend(); ++it) {
                // The word ids travel as one JSON text, for example ["w1","w2"], which json_each
                // turns back into rows. The statement thus keeps two bound values however long the
                // batch is and cannot reach SQLite's limit on parameters. An id listed twice does
                // no harm inside IN.
                const QString ids =
                    QString::fromUtf8(QJsonDocument(it.value()).toJson(QJsonDocument::Compact));
                const SqlResult found = co_await tx.customSelect(
                    qs("SELECT \"word_id\" FROM \"learning_words\" WHERE \"user_id\" = ? AND \"word_id\" IN "
                       "(SELECT value FROM json_each(?))"),
                    P(it.key(), ids));
                // std::get throws when the variant holds another type, so the row's size and the
                // value's type are tested before the id is read.
                for (const auto& r : found.rows)
                    if (!r.isEmpty() && std::holds_alternative<QString>(r[0]))
                        stored.insert(pairId(it.key(), std::get<QString>(r[0])));
            }
        }
        // Entries are gathered in row order and written together after the loop, still inside the
        // transaction, so a failure while logging also undoes the rows.
        QList<DbLogUtil::Operation> entries;
        for (const LearningWord& row : valid) {
            co_await tx.upsert(row);
            if (!log)
                continue;
            const QString key = pairId(row.userId, row.wordId);
            // A row written earlier in the batch exists for the later one, as it would for saveEntity.
            const bool existed = stored.contains(key);
            // If w7 is new and occurs twice in the batch, its first entry is an insert and its
            // second an update.
            stored.insert(key);
            entries.push_back(
                {row.userId, existed ? opUpdate : opInsert, qs("learningWords"), key, row.toJsonText()});
        }
        if (log)
            co_await DbLogUtil::logOperations(tx, std::move(entries));
    };
    try {
        co_await m_scope.transaction(std::move(body));
    } catch (...) {
        Global::logger().d(qs("保存学习单词异常: ") + errorText(std::current_exception()));
        throw;
    }
}

QCoro::Task<> LearningWordsDao::deleteEntity(LearningWord row, bool log) {
    co_await loggedDelete(m_scope, row, log, row.userId, qs("learningWords"), pairId(row.userId, row.wordId));
}

QCoro::Task<> LearningWordsDao::batchDeleteUserRecords(QString userId, BatchFilters filters) {
    // Unlike the text filters, the life value is matched as an integer and the date as a time, so
    // the kinds must follow the column types.
    static const std::vector<FilterColumn> supported{
        {"wordId", "word_id", FilterKind::Text},
        {"lifeValue", "life_value", FilterKind::Integer},
        {"lastLearningDate", "last_learning_date", FilterKind::Time}};
    co_await batchDeleteUserRows(m_scope, qs("learning_words"), supported, qs("LearningWordsDao"), userId,
                                 filters);
}

// --- MasteredWordsDao ----------------------------------------------------------------------------------

QCoro::Task<std::optional<MasteredWord>> MasteredWordsDao::getById(QString userId, QString wordId) {
    co_return co_await m_scope.selectOne<MasteredWord>(userAndWord, P(userId, wordId));
}

// Newest mastered first.
QCoro::Task<QList<MasteredWord>> MasteredWordsDao::getMasteredWordsForUser(QString userId) {
    co_return co_await m_scope.select<MasteredWord>(qs("\"user_id\" = ?"), P(userId),
                                                    qs("\"master_at_time\" DESC"));
}

// The count is refreshed only after the row is saved, so that it includes the new word. A caller
// saving many rows can pass updateCount as false to avoid a recount and a user save for each.
QCoro::Task<> MasteredWordsDao::saveMasteredWord(MasteredWord row, bool log, bool updateCount) {
    co_await loggedSave(m_scope, row, log, row.userId, qs("masteredWords"), pairId(row.userId, row.wordId));
    if (updateCount)
        co_await updateUserMasteredWordCount(row.userId);
}

QCoro::Task<> MasteredWordsDao::deleteMasteredWord(QString userId, QString wordId, bool log,
                                                   bool updateCount) {
    try {
        // The row is read before it is deleted because the log entry needs its content. If there
        // is none, the method ends here: no log entry, no raw-word book change and no recount.
        const std::optional<MasteredWord> stored = co_await getById(userId, wordId);
        if (!stored) {
            Global::logger().w(qs("要删除的已掌握单词不存在: userId=%1, wordId=%2").arg(userId, wordId));
            co_return;
        }
        co_await m_scope.deleteWhere<MasteredWord>(userAndWord, P(userId, wordId));
        if (log)
            co_await DbLogUtil::logOperation(m_scope, userId, opDelete, qs("masteredWords"),
                                             pairId(userId, wordId), stored->toJsonText());
        // This step handles its own exceptions, so a failure to reach the raw-word book neither
        // reaches the handler below nor stops the recount. The recount must stay after the delete,
        // or the removed word would still be included.
        co_await addWordToRawWordDict(userId, wordId);
        if (updateCount)
            co_await updateUserMasteredWordCount(userId);
        Global::logger().d(qs("已掌握单词删除成功并移动到生词本: userId=%1, wordId=%2").arg(userId, wordId));
    } catch (...) {
        Global::logger().e(qs("删除已掌握单词失败: userId=%1, wordId=%2, error=%3")
                               .arg(userId, wordId, errorText(std::current_exception())));
        throw;
    }
}

// Best effort: a missing word, an adder that is not installed, a refused addition and an exception
// all end in a log line, and the caller is not told.
QCoro::Task<> MasteredWordsDao::addWordToRawWordDict(QString userId, QString wordId) {
    try {
        const std::optional<Word> word = co_await m_scope.wordsDao().getWordById(wordId);
        if (!word) {
            Global::logger().e(qs("单词不存在: wordId=") + wordId);
            co_return;
        }
        // The adder is a hook installed from elsewhere through RawWordBook::setAdder. It is empty
        // until then, so it has to be tested before the call.
        const RawWordBook::Adder& adder = RawWordBook::adder();
        if (!adder) {
            Global::logger().e(qs("添加单词到生词本失败: 生词本入口未安装"));
            co_return;
        }
        // The adder takes the spelling, not the word id, which is why the word had to be loaded
        // first.
        const RawWordAddOutcome outcome = co_await adder(m_scope, word->spell);
        if (outcome.success)
            Global::logger().d(qs("单词已添加到生词本: wordId=%1, spell=%2").arg(wordId, word->spell));
        else
            Global::logger().e(qs("添加单词到生词本失败: ") + outcome.msg);
    } catch (...) {
        Global::logger().e(qs("添加单词到生词本失败: userId=%1, wordId=%2, error=%3")
                               .arg(userId, wordId, errorText(std::current_exception())));
    }
}

// Counts the rows afresh in place of adding or subtracting one, so the figure does not depend on
// the previous one. It must therefore run after the row change it is meant to reflect.
QCoro::Task<> MasteredWordsDao::updateUserMasteredWordCount(QString userId) {
    const qint64 count = co_await m_scope.count<MasteredWord>(qs("\"user_id\" = ?"), P(userId));
    std::optional<User> user = co_await m_scope.usersDao().getUserById(userId);
    if (!user)
        co_return;
    user->masteredWordsCount = count;
    // A logged save, so the new total goes into the change log and saveUser asks for a sync. This
    // is how saving or deleting a mastered word leads to a sync request.
    co_await m_scope.usersDao().saveUser(*user, true);
}

// Gives the word's position, counted from 1, with the newest mastered first. An unknown spelling,
// a word not mastered by this learner and a database error all give -1.
QCoro::Task<qint64> MasteredWordsDao::getMasteredWordOrder(QString userId, QString spell) {
    try {
        const std::optional<Word> word = co_await m_scope.selectOne<Word>(qs("\"spell\" = ?"), P(spell));
        if (!word)
            co_return qint64(-1);
        const std::optional<MasteredWord> mastered = co_await getById(userId, word->id);
        if (!mastered)
            co_return qint64(-1);
        // Times are compared as whole seconds, so words mastered within the same second tie and
        // the word id has to break the tie.
        const qint64 t = mastered->masterAtTime.toSecsSinceEpoch();
        // Counts the rows that come before the word, plus the word itself through the >= test.
        // With c mastered at 300 and a and b at 200, b counts c and b and is at 2, while a counts
        // all three and is at 3.
        co_return co_await m_scope.count<MasteredWord>(qs("\"user_id\" = ? AND (\"master_at_time\" > ? OR "
                                                          "(\"master_at_time\" = ? AND \"word_id\" >= ?))"),
                                                       P(userId, t, t, word->id));
    } catch (...) {
        Global::logger().e(qs("获取已掌握单词位置失败: ") + errorText(std::current_exception()));
    }
    co_return qint64(-1);
}

QCoro::Task<> MasteredWordsDao::setLearningWordAsMastered(QString userId, QString wordId,
                                                          bool deleteLearningWord) {
    // Only a word the learner is currently studying can be mastered this way; otherwise nothing is
    // written. The row is kept because the delete at the end needs it.
    const std::optional<LearningWord> learning = co_await m_scope.learningWordsDao().getById(userId, wordId);
    if (!learning)
        co_return;
    // The time is read once so that all three time fields of the new row are equal.
    const QDateTime now = AppClock::now();
    const MasteredWord row{userId, wordId, now, now, now};
    // The mastered row is saved before the learning row goes. If the save throws, the delete is
    // not reached and the word remains among those being learned.
    co_await saveMasteredWord(row, true, true);
    if (deleteLearningWord)
        co_await m_scope.learningWordsDao().deleteEntity(*learning, true);
}

QCoro::Task<> MasteredWordsDao::batchDeleteUserRecords(QString userId, BatchFilters filters) {
    static const std::vector<FilterColumn> supported{{"wordId", "word_id", FilterKind::Text},
                                                     {"masterAtTime", "master_at_time", FilterKind::Time}};
    co_await batchDeleteUserRows(m_scope, qs("mastered_words"), supported, qs("MasteredWordsDao"), userId,
                                 filters);
}

// --- UserWrongWordsDao ---------------------------------------------------------------------------------

QCoro::Task<std::optional<UserWrongWord>> UserWrongWordsDao::getEntity(QString userId, QString wordId) {
    co_return co_await m_scope.selectOne<UserWrongWord>(userAndWord, P(userId, wordId));
}

// The sync is requested after the save has been awaited, so a failed save throws first and makes
// no request. Unlogged saves do not ask for one.
QCoro::Task<> UserWrongWordsDao::saveEntity(UserWrongWord row, bool log) {
    co_await loggedSave(m_scope, row, log, row.userId, qs("userWrongWords"), pairId(row.userId, row.wordId));
    if (log)
        DbSyncRequester::requestSync();
}

QCoro::Task<> UserWrongWordsDao::deleteEntity(UserWrongWord row, bool log) {
    co_await loggedDelete(m_scope, row, log, row.userId, qs("userWrongWords"),
                          pairId(row.userId, row.wordId));
    if (log)
        DbSyncRequester::requestSync();
}

QCoro::Task<> UserWrongWordsDao::clearUserWrongWords(QString userId) {
    // The entries are those of a logged delete of each row, but the rows go in one statement and the
    // entries in one batch, in one transaction: a new day that clears thousands of wrong words paid a
    // commit and four statements for each of them.
    auto body = [userId](Tx& tx) -> QCoro::Task<qsizetype> {
        const QString where = qs("\"user_id\" = ?");
        // The rows are read before the delete because their content goes into the log. Both
        // statements use the same condition inside one transaction, so the entries match the rows
        // removed.
        const QList<UserWrongWord> rows = co_await tx.select<UserWrongWord>(where, P(userId));
        // Zero tells the code after the transaction that nothing changed, and so no sync is
        // requested.
        if (rows.isEmpty())
            co_return qsizetype(0);
        co_await tx.deleteWhere<UserWrongWord>(where, P(userId));
        QList<DbLogUtil::Operation> entries;
        entries.reserve(rows.size());
        for (const UserWrongWord& row : rows)
            entries.push_back(
                {userId, opDelete, qs("userWrongWords"), pairId(row.userId, row.wordId), row.toJsonText()});
        co_await DbLogUtil::logOperations(tx, std::move(entries));
        co_return rows.size();
    };
    // Awaiting the transaction first means the sync request is made only once the deletes and
    // their entries are complete; an exception skips it.
    const qsizetype cleared = co_await m_scope.transaction(std::move(body));
    // One request for the whole clear: the synchroniser would merge one per row anyway.
    if (cleared > 0)
        DbSyncRequester::requestSync();
    Global::logger().d(qs("已清空用户错词: userId=%1, 清空数量=%2").arg(userId).arg(cleared));
}

QCoro::Task<> UserWrongWordsDao::batchDeleteUserRecords(QString userId, BatchFilters filters) {
    static const std::vector<FilterColumn> supported{{"wordId", "word_id", FilterKind::Text},
                                                     {"createTime", "create_time", FilterKind::Time}};
    co_await batchDeleteUserRows(m_scope, qs("user_wrong_words"), supported, qs("UserWrongWordsDao"), userId,
                                 filters);
}
