#pragma once

#include "api/Result.h"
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

    // Installs addRawWordIn as the database's raw-word adder (a mastered word given back, a
    // synchronised "DELETE" of a mastered word). Called once at start.
    static void installRawWordAdder();

private:
    WordBo() = default;
    QCoro::Task<std::optional<SearchWordResult>> tryBuildLocalResultBySpell(QString spell, DbScope& database);
    QCoro::Task<std::optional<SearchWordResult>> searchLocalOnly(QString spell, DbScope& database);
    QCoro::Task<std::optional<SearchWordResult>> searchLocallyWithVariants(QString spell, DbScope& database);
};
