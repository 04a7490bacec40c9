/*
 * Turns a word book's network reply into local table rows and writes them in one go. The full path
 * starts in downloadADict, which fetches through getDictRes and hands the reply to importDictRes;
 * that converts the lists first, builds one step per table with records, and lets runSteps write
 * them inside the transaction. A refusal comes back as an empty result or false, while other
 * failures travel as exceptions, and the text for the learner is left in a shared DownloadFailure.
 * The step pause is process-wide state, and downloadADict keeps disableApiLoading set for as long
 * as it runs.
 */
#include "account/BookResources.h"

#include "api/ApiError.h"
#include "api/RestClient.h"
#include "common/AppError.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/LoadingService.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <vector>

namespace BookResources {

namespace {

// Shared by every import in the process. runSteps copies it once at its start, so a change made
// during an import takes effect with the next one.
std::chrono::milliseconds g_stepPause{100};

QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// One overload of toRow exists per reply type, and toRows picks among them by element type. Each
// field is copied by hand, so a field added to a row has to be added here too, or it keeps its
// default value in the table.
Dict toRow(const DictDto& d) {
    Dict r;
    r.id = d.id;
    r.isReady = d.isReady;
    r.isShared = d.isShared;
    r.name = d.name;
    r.wordCount = d.wordCount;
    r.ownerId = d.ownerId;
    r.visible = d.visible;
    r.createTime = d.createTime;
    r.updateTime = d.updateTime;
    return r;
}

Word toRow(const WordDto& d) {
    Word r;
    r.id = d.id;
    r.americaPronounce = d.americaPronounce;
    r.britishPronounce = d.britishPronounce;
    r.groupInfo = d.groupInfo;
    r.longDesc = d.longDesc;
    r.popularity = d.popularity;
    r.pronounce = d.pronounce;
    r.shortDesc = d.shortDesc;
    r.spell = d.spell;
    r.createTime = d.createTime;
    r.updateTime = d.updateTime;
    return r;
}

DictWord toRow(const DictWordDto& d) {
    DictWord r;
    r.dictId = d.dictId;
    r.wordId = d.wordId;
    r.seq = d.seq;
    r.createTime = d.createTime;
    r.updateTime = d.updateTime;
    return r;
}

MeaningItem toRow(const MeaningItemDto& d) {
    MeaningItem r;
    r.id = d.id;
    r.wordId = d.wordId;
    r.dictId = d.dictId;
    r.ciXing = d.ciXing;
    r.meaning = d.meaning;
    r.popularity = d.popularity;
    r.createTime = d.createTime;
    r.updateTime = d.updateTime;
    return r;
}

WordImage toRow(const WordImageDto& d) {
    WordImage r;
    r.id = d.id;
    r.imageFile = d.imageFile;
    r.foot = d.foot;
    r.hand = d.hand;
    r.authorId = d.authorId;
    r.wordId = d.wordId;
    r.createTime = d.createTime;
    r.updateTime = d.updateTime;
    return r;
}

// Unlike the other conversions, this one carries no create or update time.
SimilarWord toRow(const SimilarWordDto& d) {
    SimilarWord r;
    r.wordId = d.wordId;
    r.similarWordId = d.similarWordId;
    r.similarWordSpell = d.similarWordSpell;
    r.distance = d.distance;
    return r;
}

Synonym toRow(const SynonymDto& d) {
    Synonym r;
    r.meaningItemId = d.meaningItemId;
    r.wordId = d.wordId;
    r.spell = d.spell;
    r.createTime = d.createTime;
    r.updateTime = d.updateTime;
    return r;
}

Sentence toRow(const SentenceDto& d) {
    Sentence r;
    r.id = d.id;
    r.english = d.english;
    r.chinese = d.chinese;
    r.englishDigest = d.englishDigest;
    r.theType = d.theType;
    r.handCount = d.handCount;
    r.footCount = d.footCount;
    r.authorId = d.authorId;
    r.meaningItemId = d.meaningItemId;
    r.wordMeaning = d.wordMeaning;
    r.createTime = d.createTime;
    r.updateTime = d.updateTime;
    return r;
}

// The row type is deduced from the matching toRow overload, so a new table needs only that
// overload. A list absent from the reply and an empty list both give no rows, and buildSteps then
// leaves the table out.
template <typename Dto> auto toRows(const std::optional<std::vector<Dto>>& list) {
    using Row = decltype(toRow(std::declval<const Dto&>()));
    QList<Row> rows;
    if (!list)
        return rows;
    rows.reserve(static_cast<qsizetype>(list->size()));
    for (const Dto& d : *list)
        rows.push_back(toRow(d));
    return rows;
}

// One step of the import: its name, its record count and the write (through the transaction).
struct Step {
    QString name;
    qint64 count = 0;
    std::function<QCoro::Task<>(Tx&)> write;
};

// The rows of one book, converted before the transaction opens so that the transaction holds the
// connection only for the writes.
struct BookRows {
    // Empty when the reply has no book record; the other lists are still imported in that case.
    std::optional<Dict> dict;
    QList<Word> words;
    QList<DictWord> dictWords;
    QList<MeaningItem> meanings;
    QList<WordImage> images;
    QList<SimilarWord> similarWords;
    QList<Synonym> synonyms;
    QList<Sentence> sentences;
};

// Each step holds the shared rows, so they live until the last step is gone. The list steps move
// their rows out when they run, which means a set of steps can be run only once; the counts are
// taken here, before anything has been moved.
std::vector<Step> buildSteps(std::shared_ptr<BookRows> rows) {
    std::vector<Step> steps;
    // Tables without records get no step. This also guarantees that every step counts at least one
    // record, which the division in runSteps relies on.
    auto add = [&steps](const QString& name, qint64 count, std::function<QCoro::Task<>(Tx&)> write) {
        if (count > 0)
            steps.push_back(Step{name, count, std::move(write)});
    };
    add(stepDict, rows->dict ? 1 : 0,
        [rows](Tx& tx) -> QCoro::Task<> { co_await tx.dictsDao().createEntity(*rows->dict); });
    add(stepWords, rows->words.size(),
        [rows](Tx& tx) -> QCoro::Task<> { co_await tx.wordsDao().insertEntities(std::move(rows->words)); });
    add(stepDictWords, rows->dictWords.size(), [rows](Tx& tx) -> QCoro::Task<> {
        co_await tx.dictWordsDao().insertEntities(std::move(rows->dictWords));
    });
    add(stepMeanings, rows->meanings.size(), [rows](Tx& tx) -> QCoro::Task<> {
        co_await tx.meaningItemsDao().insertEntities(std::move(rows->meanings));
    });
    add(stepImages, rows->images.size(), [rows](Tx& tx) -> QCoro::Task<> {
        co_await tx.wordImagesDao().insertEntities(std::move(rows->images));
    });
    add(stepSimilarWords, rows->similarWords.size(), [rows](Tx& tx) -> QCoro::Task<> {
        co_await tx.similarWordsDao().insertEntities(std::move(rows->similarWords));
    });
    add(stepSynonyms, rows->synonyms.size(), [rows](Tx& tx) -> QCoro::Task<> {
        co_await tx.synonymsDao().insertEntities(std::move(rows->synonyms));
    });
    add(stepSentences, rows->sentences.size(), [rows](Tx& tx) -> QCoro::Task<> {
        co_await tx.sentencesDao().insertEntities(std::move(rows->sentences));
    });
    return steps;
}

// The transaction body: the steps in order, the progress and the pause after each.
QCoro::Task<> runSteps(Tx& tx, std::vector<Step> steps, Progress onProgress) {
    // Progress is weighted by records, not by steps. With 1 book row, 99 words and 100 relations
    // the total is 200, so the three steps report 0.005, 0.5 and 1.0. The total cannot be zero,
    // because importDictRes returns early without steps and each step has a positive count.
    qint64 total = 0;
    for (const Step& s : steps)
        total += s.count;
    qint64 done = 0;
    const std::chrono::milliseconds pause = g_stepPause;
    for (Step& step : steps) {
        // The write is a coroutine lambda that reads its captured rows through the closure, not
        // through its own frame. The closure must therefore stay in place until the write has
        // finished; it does, since the steps vector belongs to this coroutine. An exception here
        // leaves the loop and reaches the transaction.
        co_await step.write(tx);
        done += step.count;
        Global::logger().d(
            qs("📥 导入词书: %1 %2 条，进度 %3/%4").arg(step.name).arg(step.count).arg(done).arg(total));
        if (onProgress)
            onProgress(static_cast<double>(done) / static_cast<double>(total));
        if (pause.count() > 0)
            co_await QCoro::sleepFor(pause);
    }
}

// What a learner is told when a book's download failed: what happened in the learner's words. The
// technical text (a status, a path) goes to the log.
QString learnerReason(const std::exception_ptr& error) {
    // Status errors and unreadable replies share one text. Only the kind "other" leaves the
    // switch, and it ends at the general import text below.
    switch (failureKindOf(error)) {
    case FailureKind::timeout:
        return qs("词典数据下载超时，请检查网络连接或稍后重试");
    case FailureKind::connection:
        return qs("网络连接异常，请检查网络设置");
    case FailureKind::httpStatus:
    case FailureKind::decoding:
        return qs("服务器暂时无法提供这本词书，请稍后重试");
    case FailureKind::sessionEnded:
        return qs("登录已失效，请重新登录后再下载");
    case FailureKind::cancelled:
        return qs("下载已取消");
    case FailureKind::other:
        break;
    }
    return qs("词书导入失败，请稍后重试");
}

} // namespace

std::chrono::milliseconds stepPause() {
    return g_stepPause;
}
void setStepPause(std::chrono::milliseconds pause) {
    g_stepPause = pause;
}

// The id is taken by value so that the coroutine still owns it after the request has suspended.
// The refusal text is written only when the back end answers without success; it stays empty if
// that answer has no message.
QCoro::Task<std::optional<DictRes>> getDictRes(QString dictId, std::shared_ptr<DownloadFailure> refusal) {
    QElapsedTimer timer;
    timer.start();
    std::exception_ptr failure;
    try {
        Result<DictRes> reply = co_await Api::client().getDictResById(dictId);
        if (reply.success)
            co_return std::move(reply.data);
        ToastUtil::error(reply.msg.value_or(QString()));
        if (refusal)
            refusal->text = reply.msg.value_or(QString());
        co_return std::nullopt;
    } catch (...) {
        // The error is kept so that it can be logged with the book id and the elapsed time, then
        // rethrown unchanged for the caller to classify.
        failure = std::current_exception();
    }
    Global::logger().e(qs("❌ 下载词书资源失败: dictId=%1, 用时 %2 ms: %3")
                           .arg(dictId)
                           .arg(timer.elapsed())
                           .arg(errorText(failure)));
    std::rethrow_exception(failure);
}

QCoro::Task<bool> downloadADict(QString dictId, Progress onProgress,
                                std::shared_ptr<DownloadFailure> failure) {
    // Global flag, so each way out has to clear it: the refusal, the success and the failure path
    // below. An added early return must do the same.
    disableApiLoading = true;
    std::exception_ptr error;
    try {
        // A separate holder is used because the caller's `failure` may be null, while the back
        // end's message is needed here either way.
        auto refusal = std::make_shared<DownloadFailure>();
        std::optional<DictRes> resources = co_await getDictRes(dictId, refusal);
        if (!resources) {
            const QString text = QLatin1Char('[') + dictId + qs("]下载失败");
            ToastUtil::error(text);
            // A missing or blank message from the back end is replaced by the general text, so the
            // caller's reason is not left empty.
            if (failure)
                failure->text = refusal->text.trimmed().isEmpty() ? text : refusal->text;
            disableApiLoading = false;
            co_return false;
        }
        if (onProgress)
            onProgress(0.2);
        // Maps the import's 0 to 1 onto the remaining part of the bar: an import at 0.5 is shown
        // as 0.2 + 0.8 × 0.5 = 0.6. The wrapper itself is never empty, so the check for a missing
        // callback has to be made inside it.
        Progress scaled = [onProgress](double p) {
            if (onProgress)
                onProgress(0.2 + 0.8 * p);
        };
        co_await importDictRes(std::move(*resources), scaled);
        disableApiLoading = false;
        co_return true;
    } catch (...) {
        // Fetch and import errors both arrive here. The reason is stored before the rethrow, so a
        // caller that catches the exception can already read it from `failure`.
        error = std::current_exception();
    }
    ErrorHandler::handleNetworkError(error, qs("导入词书"));
    Global::logger().e(qs("❌ 词书[%1]下载导入失败: %2").arg(dictId, errorText(error)));
    if (failure)
        failure->text = learnerReason(error);
    disableApiLoading = false;
    std::rethrow_exception(error);
}

QCoro::Task<> importDictRes(DictRes resources, Progress onProgress, DbScope* scope) {
    QElapsedTimer timer;
    timer.start();
    // All conversion happens before the transaction is opened. The rows are shared because each
    // step's closure refers to them.
    auto rows = std::make_shared<BookRows>();
    if (resources.dict)
        rows->dict = toRow(*resources.dict);
    rows->words = toRows(resources.words);
    rows->dictWords = toRows(resources.dictWords);
    rows->meanings = toRows(resources.meaningItems);
    rows->images = toRows(resources.images);
    rows->similarWords = toRows(resources.similarWords);
    rows->synonyms = toRows(resources.synonyms);
    rows->sentences = toRows(resources.sentences);
    // Used for the log lines only; it is empty when the reply has no book record.
    const QString bookId = resources.dict ? resources.dict->id : QString();
    std::vector<Step> steps = buildSteps(rows);
    Global::logger().d(qs("📥 开始导入词书 %1，共 %2 步").arg(bookId).arg(steps.size()));
    // With nothing to write, no transaction is opened and the progress callback is not called.
    if (steps.empty())
        co_return;
    // The lambda is mutable because it moves the steps on to runSteps, so this body can run only
    // once and could not be repeated as it stands.
    auto body = [steps = std::move(steps), onProgress](Tx& tx) mutable -> QCoro::Task<> {
        co_await runSteps(tx, std::move(steps), onProgress);
    };
    DbScope& target = scope ? *scope : db();
    co_await target.transaction(std::move(body));
    Global::logger().d(qs("✅ 词书 %1 导入完成，用时 %2 ms").arg(bookId).arg(timer.elapsed()));
}

} // namespace BookResources
