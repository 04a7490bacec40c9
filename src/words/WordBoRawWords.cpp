// The learner's raw-word book "生词本": add, remove, and the book itself.
#include "words/WordBo.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Global.h"
#include "common/SyncRequester.h"
#include "db/Daos.h"
#include "db/DbLogUtil.h"
#include "db/GlobalUser.h"

#include <QTimer>

namespace {
QString qs(const char* text) {
    return QString::fromUtf8(text);
}
// removeWordFromDict() recognises the raw-word book by comparing its name with this text, and that
// decides which renumbering path a removal takes.
const QString rawDictName = QStringLiteral("生词本");

// After the commit, on the event loop: the writer never waits for the synchronisation.
void requestSyncSoon() {
    QTimer::singleShot(0, [] { DbSyncRequester::requestSync(); });
}

// One "UPDATE" on "dictWords" per entry that moved up after a removal at removedSeq.
QCoro::Task<> logRenumberedEntries(Tx& tx, QString dictId, qint64 removedSeq) {
    // The log entries go under the owner of the book, who may differ from the user making the
    // change. If the book is not found, nothing is logged.
    const std::optional<Dict> book = co_await tx.dictsDao().findById(dictId);
    if (!book)
        co_return;
    // This must run after the shift, in the same transaction, which is why the test is ">=". If 4
    // is removed from 1 to 6, the old 5 and 6 are now 4 and 5, and ">= 4" finds both; ">" would
    // miss the first.
    const QList<DictWord> moved =
        co_await tx.select<DictWord>(QStringLiteral("\"dict_id\" = ? AND \"seq\" >= ?"),
                                     sqlParams(dictId, removedSeq), QStringLiteral("\"seq\" ASC"));
    // The rows were read after the shift, so each logged JSON text carries the new number.
    for (const DictWord& e : moved)
        co_await DbLogUtil::logOperation(tx, book->ownerId, QStringLiteral("UPDATE"),
                                         QStringLiteral("dictWords"), e.dictId + QLatin1Char('-') + e.wordId,
                                         RowCodec<DictWord>::toJsonText(e));
}

DictVo dictVoOf(const Dict& d) {
    DictVo vo;
    vo.id = d.id;
    vo.name = d.name;
    vo.shortName = d.name;
    vo.wordCount = int(d.wordCount);
    vo.isReady = d.isReady;
    vo.isShared = d.isShared;
    vo.visible = d.visible;
    return vo;
}
} // namespace

// The single instance is created on the first call and shared by every later one.
WordBo& WordBo::instance() {
    static WordBo bo;
    return bo;
}

QCoro::Task<Result<DictWordVo>> WordBo::addRawWord(QString spell) {
    co_return co_await addRawWordIn(db(), spell);
}

// Checks login, word, book and duplicate in that order, and each failed check returns its own
// error before anything is written. Reads and writes all go through the given scope, so a caller
// can supply its own instead of db(). Exceptions from the database work become error results.
QCoro::Task<Result<DictWordVo>> WordBo::addRawWordIn(DbScope& scope, QString spell) {
    using R = Result<DictWordVo>;
    const std::optional<User> user = Global::getLoggedInUser();
    if (!user)
        co_return R::error(qs("用户未登录"));
    std::exception_ptr failure;
    try {
        const std::optional<Word> word =
            co_await scope.selectOne<Word>(qs("\"spell\" = ?"), sqlParams(spell));
        if (!word)
            co_return R::error(qs("单词在Voxi词库中不存在"));
        const std::optional<Dict> book = co_await scope.dictsDao().findUserRawDict(user->id);
        if (!book)
            co_return R::error(qs("用户生词本不存在"));
        const std::optional<DictWord> existing = co_await scope.dictWordsDao().getById(book->id, word->id);
        if (existing)
            co_return R::error(qs("单词已在生词本中"));
        const QDateTime now = AppClock::now();
        const DictWord entry{book->id, word->id, 0, now, now};
        const QString bookId = book->id;
        // A coroutine lambda reads its captures from the closure object, so the closure must
        // outlive the awaited transaction; the named local ensures that. Entry and word count are
        // written together, so a failure in either step leaves the transaction uncommitted.
        auto body = [entry, bookId](Tx& tx) -> QCoro::Task<> {
            co_await tx.dictWordsDao().insertEntity(entry, true);
            co_await tx.dictsDao().updateWordCount(bookId, true);
        };
        co_await scope.transaction(body);
        // Reached only once the transaction has succeeded; an exception skips it.
        requestSyncSoon();
        DictWordVo vo;
        vo.dict = dictVoOf(*book);
        vo.word.id = word->id;
        vo.word.spell = word->spell;
        vo.seq = 0;
        co_return R::ok(vo, qs("添加成功"));
    } catch (...) {
        failure = std::current_exception();
    }
    // Every path through the try block returns, so only a caught exception leads here.
    const QString text = errorText(failure);
    Global::logger().e(qs("❌ 添加生词失败: spell=%1, error=%2").arg(spell, text));
    co_return R::error(qs("添加失败: ") + text);
}

// Finds the learner's raw-word book and leaves the removal to removeWordFromDict(), which turns
// its own exceptions into error results.
QCoro::Task<Result<std::monostate>> WordBo::deleteRawWord(QString wordId) {
    using R = Result<std::monostate>;
    std::exception_ptr failure;
    try {
        const std::optional<User> user = Global::getLoggedInUser();
        if (!user)
            co_return R::error(qs("用户未登录"));
        const std::optional<Dict> book = co_await db().dictsDao().findUserRawDict(user->id);
        // With no book there is nothing to remove, so this counts as success, whereas a word
        // absent from an existing book is an error.
        if (!book)
            co_return R::ok(std::nullopt, qs("生词本不存在"));
        co_return co_await removeWordFromDict(book->id, wordId, user->id);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return R::error(qs("删除失败: ") + errorText(failure));
}

// Removes one word from any book after checking that book, user, right to edit and entry are all
// in order. The delete, the renumbering, the word count and the learner's position then change in
// one transaction.
QCoro::Task<Result<std::monostate>> WordBo::removeWordFromDict(QString dictId, QString wordId,
                                                               QString userId) {
    using R = Result<std::monostate>;
    std::exception_ptr failure;
    try {
        const std::optional<Dict> book = co_await db().dictsDao().findById(dictId);
        if (!book)
            co_return R::error(qs("词典不存在"));
        const std::optional<User> user = co_await db().usersDao().getUserById(userId);
        if (!user)
            co_return R::error(qs("用户不存在"));
        // Editing is open to the owner of the book and to users whose stored row has isInputor
        // set.
        if (book->ownerId != user->id && !user->isInputor)
            co_return R::error(qs("你只能编辑自己的词书"));
        const std::optional<DictWord> entry = co_await db().dictWordsDao().getById(dictId, wordId);
        if (!entry)
            co_return R::error(qs("词书中无该单词"));
        // Kept before the delete, because the later steps still need the number the entry had.
        const qint64 removedSeq = entry->seq;
        const DictWord removed = *entry;
        const bool isRawBook = book->name == rawDictName;
        auto body = [removed, removedSeq, isRawBook, dictId, userId](Tx& tx) -> QCoro::Task<> {
            co_await tx.dictWordsDao().deleteEntity(removed, true);
            const QDateTime now = AppClock::now();
            if (!isRawBook) {
                // The raw-word book renumbers itself in the delete; other books close the gap here, each
                // moved entry with its change-log entry so that the new numbering reaches the back end.
                co_await tx.customStatement(
                    QStringLiteral(
                        "UPDATE dict_words SET seq = seq - 1, update_time = ? WHERE dict_id = ? AND seq > ?"),
                    sqlParams(now.toSecsSinceEpoch(), dictId, removedSeq));
                // Must follow the shift above, since it looks up the moved entries by their new
                // numbers.
                co_await logRenumberedEntries(tx, dictId, removedSeq);
            }
            co_await tx.dictsDao().updateWordCount(dictId, true);
            const std::optional<LearningDict> position =
                co_await tx.learningDictsDao().findById(userId, dictId);
            // Only a position beyond the removed entry moves: with 4 removed, 10 becomes 9, while
            // 4 stays and now points at the entry that moved up into its place. A position not yet
            // set is left alone.
            if (position && position->currentWordSeq && *position->currentWordSeq > removedSeq) {
                co_await tx.customStatement(
                    QStringLiteral("UPDATE learning_dicts SET current_word_seq = ?, update_time = ? "
                                   "WHERE user_id = ? AND dict_id = ?"),
                    sqlParams(*position->currentWordSeq - 1, now.toSecsSinceEpoch(), userId, dictId));
            }
        };
        co_await db().transaction(body);
        requestSyncSoon();
        co_return R::ok(std::nullopt, qs("删除成功"));
    } catch (...) {
        failure = std::current_exception();
    }
    const QString text = errorText(failure);
    Global::logger().e(qs("❌ 从词书删除单词失败: dictId=%1, wordId=%2, error=%3").arg(dictId, wordId, text));
    co_return R::error(qs("删除失败: ") + text);
}

// Unlike the add and remove methods, this reports a missing login or book by throwing AppError, so
// callers must be ready to catch it.
QCoro::Task<DictVo> WordBo::getRawWordDict() {
    const std::optional<User> user = Global::getLoggedInUser();
    if (!user)
        throw AppError(qs("用户未登录"));
    const std::optional<Dict> book = co_await db().dictsDao().findUserRawDict(user->id);
    if (!book)
        throw AppError(qs("本地数据库中未找到用户的生词本"));
    co_return dictVoOf(*book);
}

// Registers a callback that adds through the scope its caller passes in, not through db(). The
// full result is reduced to a success flag and a message, with an empty string when there is no
// message.
void WordBo::installRawWordAdder() {
    RawWordBook::setAdder([](DbScope& scope, QString spell) -> QCoro::Task<RawWordAddOutcome> {
        const Result<DictWordVo> result = co_await WordBo::instance().addRawWordIn(scope, spell);
        co_return RawWordAddOutcome{result.success, result.msg.value_or(QString())};
    });
}
