#pragma once

#include "api/Result.h"
#include "api/StudyVo.h"
#include "api/WordVo.h"

#include <QCoroTask>
#include <QString>
#include <variant>

class DbScope;

// The business object of the word lists, one per program, without state of its own. Operations are
// split over several sources by area: WordBoRawWords.cpp (the learner's raw-word book "生词本") and
// WordBoLookup.cpp (the local spelling look-up); the list queries join them later.
class WordBo {
public:
    static WordBo& instance();

    // --- the raw-word book "生词本" of Global::loggedInUser ---------------------------------------
    // Adds the word with exactly this spelling (insert + recount in one transaction, then a
    // synchronisation request). Failures are results with code "ERROR": "用户未登录",
    // "单词在Voxi词库中不存在", "用户生词本不存在", "单词已在生词本中", or "添加失败: " and the error
    // (a database failure is logged and rolled back, never thrown, so detached callers lose nothing).
    QCoro::Task<Result<DictWordVo>> addRawWord(QString spell);
    // The same through the given scope: inside an open transaction the writes join it.
    QCoro::Task<Result<DictWordVo>> addRawWordIn(DbScope& scope, QString spell);
    // Removes the word from the book: "删除成功"; "生词本不存在" (success) when the user has no book;
    // "ERROR" with "用户未登录" or the message of removeWordFromDict.
    QCoro::Task<Result<std::monostate>> deleteRawWord(QString wordId);
    // Removes a word from any book the user may edit (own book, or any book for an inputor), closing
    // the gap in the numbering and moving the user's study position in that book back by one when it
    // lay behind the word. "ERROR": "词典不存在", "用户不存在", "你只能编辑自己的词书", "词书中无该单词",
    // "删除失败: " + error.
    QCoro::Task<Result<std::monostate>> removeWordFromDict(QString dictId, QString wordId, QString userId);
    // The user's raw-word book; throws AppError "用户未登录" / "本地数据库中未找到用户的生词本".
    QCoro::Task<DictVo> getRawWordDict();

    // --- local spelling look-up --------------------------------------------------------------------
    // The stored word behind a spelling out of running text (punctuation stripped, letter-case
    // variants, then -s/-es/-'s/-ies/-ied/-ed/-ing stripped). Never throws: nothing found or a database
    // failure (reported with the context "本地查词") gives a result whose word is absent.
    QCoro::Task<SearchWordResult> searchWordLocalOnly(QString spell);

    // --- word lists (WordBoLists.cpp) ------------------------------------------------------------------
    // Pages of the lists kept in the local database. Each page costs two statements (rows with their
    // words and the total, then the page's meanings), whatever the position in the list; every order
    // ends on the word id so that rows that tie never move between pages. A row whose word is missing
    // from `words` is left out while `total` still counts it.
    QCoro::Task<PagedResults<DictWordVo>> getDictWordsForAPage(QString dictId, int fromIndex, int pageSize);
    QCoro::Task<PagedResults<LearningWordVo>> getLearningWordsForAPage(int fromIndex, int pageSize,
                                                                       QString userId);
    QCoro::Task<PagedResults<MasteredWordVo>> getMasteredWordsForAPage(int fromIndex, int pageSize);
    QCoro::Task<PagedResults<LearningWordVo>> getTodayNewWordsForAPage(int fromIndex, int pageSize,
                                                                       QString userId);
    QCoro::Task<PagedResults<LearningWordVo>> getTodayOldWordsForAPage(int fromIndex, int pageSize,
                                                                       QString userId);
    QCoro::Task<PagedResults<LearningWordVo>> getTodayWordsForAPage(int fromIndex, int pageSize,
                                                                    QString userId);
    // Today's wrongly answered words, newest first: the whole list, and one page of it.
    QCoro::Task<std::vector<WordVo>> getAnswerWrongWords(QString userId);
    QCoro::Task<PagedResults<WordVo>> getWrongWordsForAPage(int fromIndex, int pageSize, QString userId);
    // Marks a word being learned as mastered; fails ("ERROR") when the user has no learning row for it.
    QCoro::Task<Result<std::monostate>> setLearningWordAsMastered(QString userId, QString wordId,
                                                                  bool deleteLearning);
    // Takes the word out of the mastered words and puts it into the raw-word book, in one transaction:
    // a word that cannot enter the book stays mastered and the result says why.
    QCoro::Task<Result<std::monostate>> deleteMasteredWord(QString userId, QString wordId);
    // 1-based positions in exactly the order of the pages above (-1: not in the list).
    QCoro::Task<Result<int>> getDictWordOrder(QString dictId, QString spell);
    QCoro::Task<Result<int>> getLearningWordOrder(QString spell, QString userId);
    QCoro::Task<Result<int>> getMasteredWordOrder(QString spell, QString userId);
    QCoro::Task<Result<int>> getTodayNewWordOrder(QString spell, QString userId);
    QCoro::Task<Result<int>> getTodayOldWordOrder(QString spell, QString userId);
    QCoro::Task<Result<int>> getTodayWordOrder(QString spell, QString userId);
    QCoro::Task<Result<int>> getWrongWordOrder(QString spell, QString userId);
    // The seven counts of the overview, in its order.
    QCoro::Task<Result<std::vector<WordList>>> getWordLists();
    // --- end of word lists ---------------------------------------------------------------------------

    // Installs addRawWordIn as the database's raw-word adder (a mastered word given back, a
    // synchronised "DELETE" of a mastered word). Called once at start.
    static void installRawWordAdder();

private:
    WordBo() = default;
    QCoro::Task<std::optional<SearchWordResult>> tryBuildLocalResultBySpell(QString spell, DbScope& database);
    QCoro::Task<std::optional<SearchWordResult>> searchLocalOnly(QString spell, DbScope& database);
    QCoro::Task<std::optional<SearchWordResult>> searchLocallyWithVariants(QString spell, DbScope& database);
};
