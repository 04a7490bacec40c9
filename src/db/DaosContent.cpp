// Dictionary content (words, meanings, sentences, pictures, related words) and votes: stored as
// delivered, never logged.

#include "db/DaoSupport.h"
#include "db/DbErrorHandler.h"

#include "common/Global.h"
#include "common/ToastUtil.h"

namespace {
// Stores delivered dictionary content, and looks up words and votes by key. Lists of meanings,
// sentences, pictures and related words share one template that skips an empty list and otherwise
// hands all rows to the scope in one insert-or-replace call. Word lists take the same steps in
// their own method, which also reports a failure before passing it on. Votes are handled
// differently: the stored pair is looked up first, and a row is inserted only when there is none.
template <typename Row> QCoro::Task<> bulkReplace(DbScope& scope, QList<Row> rows, QString doneText) {
    if (rows.isEmpty())
        co_return;
    // Taken before the move, because the list's contents are unspecified once it has been moved
    // from.
    const qsizetype n = rows.size();
    co_await scope.insertAll(std::move(rows), InsertMode::InsertOrReplace);
    Global::logger().d(doneText + QString::number(n));
}
} // namespace

QCoro::Task<std::optional<Word>> WordsDao::getWordById(QString id) {
    co_return co_await m_scope.selectOne<Word>(qs("\"id\" = ?"), P(id));
}

QCoro::Task<> WordsDao::insertEntity(Word word) {
    try {
        co_await m_scope.upsert(word);
    } catch (...) {
        // Reported, then rethrown: the caller must not take a failed write for a stored word. The
        // report is a plain call, since C++ allows no co_await inside a catch handler.
        ErrorHandler::reportDatabaseError(std::current_exception(), qs("insertEntity(Word)"), &m_scope);
        throw;
    }
}

QCoro::Task<> WordsDao::insertEntities(QList<Word> words) {
    if (words.isEmpty())
        co_return;
    const qsizetype n = words.size();
    Global::logger().d(qs("🔍 开始插入 %1 个单词").arg(n));
    try {
        co_await m_scope.insertAll(std::move(words), InsertMode::InsertOrReplace);
    } catch (...) {
        ErrorHandler::reportDatabaseError(std::current_exception(), qs("insertEntities(Word)"), &m_scope);
        throw;
    }
    Global::logger().d(qs("✅ 单词插入完成, 总数: %1").arg(n));
}

QCoro::Task<> MeaningItemsDao::insertEntities(QList<MeaningItem> items) {
    // The text ends where bulkReplace appends the row count, so three items are logged as "总数: 3".
    // An empty list logs nothing.
    co_await bulkReplace(m_scope, std::move(items), qs("✅ 释义项插入完成, 总数: "));
}

QCoro::Task<> SentencesDao::insertEntity(Sentence sentence) {
    co_await m_scope.upsert(sentence);
}

QCoro::Task<> SentencesDao::insertEntities(QList<Sentence> sentences) {
    co_await bulkReplace(m_scope, std::move(sentences), qs("✅ 例句插入完成, 总数: "));
}

QCoro::Task<> WordImagesDao::insertEntity(WordImage image) {
    co_await m_scope.upsert(image);
}

QCoro::Task<> WordImagesDao::insertEntities(QList<WordImage> images) {
    co_await bulkReplace(m_scope, std::move(images), qs("✅ 单词图片插入完成, 总数: "));
}

QCoro::Task<> SynonymsDao::insertEntities(QList<Synonym> rows) {
    co_await bulkReplace(m_scope, std::move(rows), qs("✅ 同义词插入完成, 总数: "));
}

QCoro::Task<> SimilarWordsDao::insertEntities(QList<SimilarWord> rows) {
    co_await bulkReplace(m_scope, std::move(rows), qs("✅ 形近词插入完成, 总数: "));
}

QCoro::Task<> WordShortDescChinesesDao::insertEntity(WordShortDescChinese description) {
    co_await m_scope.upsert(description);
}

QCoro::Task<> WordShortDescChinesesDao::deleteById(QString id) {
    // An id that is not stored matches no row, which SQL does not treat as an error.
    co_await m_scope.deleteWhere<WordShortDescChinese>(qs("\"id\" = ?"), P(id));
}

QCoro::Task<std::optional<VotedSentence>> VotedSentencesDao::getVotedSentenceById(QString userId,
                                                                                  QString sentenceId) {
    co_return co_await m_scope.selectOne<VotedSentence>(qs("\"user_id\" = ? AND \"sentence_id\" = ?"),
                                                        P(userId, sentenceId));
}

QCoro::Task<> VotedSentencesDao::createEntity(VotedSentence row) {
    // A refused vote returns as normally as a stored one, so the toast is the only sign of it; a
    // caller that must know has to ask getVotedSentenceById beforehand.
    const std::optional<VotedSentence> existing = co_await getVotedSentenceById(row.userId, row.sentenceId);
    if (existing) {
        ToastUtil::error(qs("不能对例句重复投票"));
        co_return;
    }
    co_await m_scope.insert(row);
}

QCoro::Task<std::optional<VotedChinese>> VotedChinesesDao::getVotedChineseById(QString userId,
                                                                               QString chineseId) {
    co_return co_await m_scope.selectOne<VotedChinese>(qs("\"user_id\" = ? AND \"chinese_id\" = ?"),
                                                       P(userId, chineseId));
}
