/*
 * Builds what the learner sees: the full card for a word, the two wrong choices beside it and the
 * word list of a stage review. _buildGetWordResult gathers the word's meanings, sentences,
 * synonyms, similar words, images and tenses, and calls otherWordsOfPlan for the choices. That
 * search widens in three passes until two words are found. The card shows meanings from all
 * dictionaries, while the choices and the review list take theirs from the learner's books through
 * meaningItemsInBooks. A failed card becomes an error result; a failed choice search or review
 * list becomes an empty list.
 */
#include "study/StudyBo.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/DateUtils.h"
#include "common/Global.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "db/RowVo.h"
#include "study/LearningService.h"
#include "study/SqlArgs.h"

#include <QSet>

namespace {

// A negative limit means no limit, and the rows keep their order, so a limit of 3 on rows sorted
// by popularity keeps the first three.
std::vector<MeaningItemVo> meaningItemVosOf(const QList<MeaningItem>& rows, qsizetype limit = -1) {
    std::vector<MeaningItemVo> out;
    for (const auto& row : rows) {
        if (limit >= 0 && static_cast<qsizetype>(out.size()) >= limit)
            break;
        out.push_back(meaningItemVoOf(row));
    }
    return out;
}

// The user part carries only the user id and the level id; other user fields are not filled in
// here. The word is taken by value and moved in, so callers can pass a copy they still need or
// give theirs up.
LearningWordVo learningWordVoOf(const LearningWord& w, const User& user, WordVo word) {
    LearningWordVo vo;
    vo.user = UserVo::withId(user.id);
    LevelVo level;
    level.id = user.levelId;
    vo.user.level = level;
    vo.addTime = w.addTime;
    vo.addDay = static_cast<int>(w.addDay);
    vo.lifeValue = static_cast<int>(w.lifeValue);
    vo.lastLearningDate = w.lastLearningDate;
    vo.learningOrder = static_cast<int>(w.learningOrder);
    vo.learnedTimes = static_cast<int>(w.learnedTimes);
    vo.word = std::move(word);
    return vo;
}

// Looks across all dictionaries, unlike meaningItemsInBooks. The ascending sort matters:
// targetPartOfSpeech reads only the first entry, and the limit cuts off the end.
QCoro::Task<QList<MeaningItem>> allMeaningItems(DbScope& database, QString wordId,
                                                std::optional<qint64> limit) {
    co_return co_await database.select<MeaningItem>(QStringLiteral("\"word_id\" = ?"), sqlArgs(wordId),
                                                    QStringLiteral("\"popularity\" ASC"), limit);
}

// The card's part of speech is that of its most popular meaning; an empty tag counts as none.
std::optional<QString> targetPartOfSpeech(const std::vector<MeaningItemVo>& items) {
    if (items.empty() || !items.front().ciXing || items.front().ciXing->isEmpty())
        return std::nullopt;
    return items.front().ciXing;
}

// Word ids of learning words in the order of the table's rows (as a select of whole rows gives them).
QCoro::Task<QStringList> learningWordIdsWhere(DbScope& database, QString where, SqlParams params) {
    // The condition becomes part of the statement text, so callers pass fixed text there and hand
    // over values through params, in the order of the question marks. Only the id column is read,
    // which spares loading whole rows for a long word list.
    const SqlResult r = co_await database.customSelect(
        QStringLiteral("SELECT \"word_id\" FROM \"learning_words\" WHERE ") + where, std::move(params));
    QStringList ids;
    ids.reserve(r.rows.size());
    // A row without a text id still adds an entry, so the list has one entry per row.
    for (const auto& row : r.rows)
        ids << (!row.isEmpty() && std::holds_alternative<QString>(row[0]) ? std::get<QString>(row[0])
                                                                          : QString());
    co_return ids;
}

bool hasPartOfSpeech(const QList<MeaningItem>& items, const std::optional<QString>& target) {
    for (const auto& item : items) {
        // With a target, one meaning of that part of speech is enough. Without a target the
        // candidate needs a meaning with an empty tag, so an untagged card is paired with untagged
        // words. A candidate without meanings never matches.
        if (target ? item.ciXing == *target : item.ciXing.isEmpty())
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<QStringList> StudyBo::learningBookIds(QString userId, DbScope& database) {
    QStringList ids;
    const QList<LearningDict> books = co_await database.learningDictsDao().getLearningDictsOfUser(userId);
    for (const auto& book : books)
        ids << book.dictId;
    co_return ids;
}

QCoro::Task<QList<MeaningItem>> StudyBo::meaningItemsInBooks(QString wordId, QStringList bookIds,
                                                             DbScope& database) {
    QList<MeaningItem> items;
    // With no books the first query is skipped, since the IN list would have no placeholders, and
    // the dictionary "0" is asked directly.
    if (!bookIds.isEmpty()) {
        QString placeholders;
        // The word id must come first, because its question mark stands before those of the books.
        // Two books give "IN (?, ?)" and three parameters in total.
        SqlParams params{wordId};
        for (const auto& id : bookIds) {
            placeholders += placeholders.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
            params << id;
        }
        items = co_await database.select<MeaningItem>(
            QStringLiteral("\"word_id\" = ? AND \"dict_id\" IN (%1)").arg(placeholders), params,
            QStringLiteral("\"popularity\" ASC"));
    }
    // Reached both when the learner has no books and when none of them holds the word. Meanings
    // from the two sources are never mixed.
    if (items.isEmpty())
        items = co_await database.select<MeaningItem>(QStringLiteral("\"word_id\" = ? AND \"dict_id\" = ?"),
                                                      sqlArgs(wordId, QStringLiteral("0")),
                                                      QStringLiteral("\"popularity\" ASC"));
    co_return items;
}

QCoro::Task<QList<MeaningItem>> StudyBo::_getWordMeaningItems(QString wordId, QString userId,
                                                              DbScope& database) {
    // Callers that look up many words fetch the book ids once and use meaningItemsInBooks
    // directly, which saves this query for each word.
    const QStringList books = co_await learningBookIds(userId, database);
    co_return co_await meaningItemsInBooks(wordId, books, database);
}

QCoro::Task<Result<GetWordResult>> StudyBo::_buildGetWordResult(DbScope& database, int stepCount, int mode,
                                                                int wordIndex,
                                                                std::vector<UserStudyStepVo> steps,
                                                                LearningWord word, QStringList plan,
                                                                User user) {
    using R = Result<GetWordResult>;
    QString failure;
    try {
        // Without the word row there is no card at all, whereas missing synonyms, similar words or
        // image authors further down only leave out their own entry.
        const auto row = co_await database.wordsDao().getWordById(word.wordId);
        if (!row)
            co_return R::error(QStringLiteral("单词数据损坏"));

        WordVo card = wordVoOf(*row);
        std::vector<MeaningItemVo> items;
        // The rows arrive sorted by popularity and that order is kept in items, where the choice
        // search takes the card's part of speech from the first one.
        const QList<MeaningItem> meaningItems = co_await allMeaningItems(database, row->id, std::nullopt);
        for (const auto& item : meaningItems) {
            MeaningItemVo vo = meaningItemVoOf(item);
            std::vector<SentenceVo> sentences;
            const QList<Sentence> sentenceRows = co_await database.select<Sentence>(
                QStringLiteral("\"meaning_item_id\" = ?"), sqlArgs(item.id));
            for (const auto& s : sentenceRows) {
                SentenceVo sv;
                sv.id = s.id;
                sv.english = s.english;
                sv.chinese = s.chinese;
                sv.englishDigest = s.englishDigest;
                sv.theType = s.theType;
                sv.footCount = static_cast<int>(s.footCount);
                sv.handCount = static_cast<int>(s.handCount);
                sv.author = UserVo::withId(s.authorId);
                sentences.push_back(std::move(sv));
            }
            std::vector<SynonymVo> synonyms;
            const QList<Synonym> synonymRows = co_await database.select<Synonym>(
                QStringLiteral("\"meaning_item_id\" = ?"), sqlArgs(item.id));
            for (const auto& syn : synonymRows) {
                // A synonym row stores only a word id, so the spelling has to be looked up; a
                // synonym whose word no longer exists is left out.
                const auto synWord = co_await database.wordsDao().getWordById(syn.wordId);
                if (!synWord)
                    continue;
                SynonymVo sv;
                sv.wordId = syn.wordId;
                sv.spell = synWord->spell;
                synonyms.push_back(std::move(sv));
            }
            vo.sentences = std::move(sentences);
            vo.synonyms = std::move(synonyms);
            items.push_back(std::move(vo));
        }
        // Copied and not moved, because items is needed again for the choice search below.
        card.meaningItems = items;

        std::vector<WordVo> similar;
        const QList<SimilarWord> links =
            co_await database.select<SimilarWord>(QStringLiteral("\"word_id\" = ?"), sqlArgs(row->id));
        for (const auto& link : links) {
            const auto other = co_await database.wordsDao().getWordById(link.similarWordId);
            if (!other)
                continue;
            WordVo vo = wordVoOf(*other);
            // Similar words are side information, so each shows at most three meanings, without
            // sentences or synonyms.
            vo.meaningItems = meaningItemVosOf(co_await allMeaningItems(database, other->id, 3));
            similar.push_back(std::move(vo));
        }
        card.similarWords = std::move(similar);

        GetWordResult result;
        // The card must be complete by now: it is copied here and into each tense below, and later
        // changes to it would not reach those copies.
        result.learningWord = learningWordVoOf(word, user, card);
        result.learningMode = mode;
        // The search cannot fail the card, since it handles its own errors; at worst the list of
        // choices is empty or short.
        result.otherWords = co_await otherWordsOfPlan(steps, mode, items, plan, word, database);

        std::vector<WordImageVo> images;
        const QList<WordImage> imageRows =
            co_await database.select<WordImage>(QStringLiteral("\"word_id\" = ?"), sqlArgs(row->id));
        for (const auto& image : imageRows) {
            // Images are shown with the nickname of their author, so an image whose author is not
            // found is left out.
            const auto author = co_await database.usersDao().getUserById(image.authorId);
            if (!author)
                continue;
            WordImageVo vo;
            vo.id = image.id;
            vo.imageFile = image.imageFile;
            vo.hand = static_cast<int>(image.hand);
            vo.foot = static_cast<int>(image.foot);
            vo.author = UserVo::withId(author->id);
            vo.author.nickName = author->nickName;
            images.push_back(std::move(vo));
        }
        result.images = std::move(images);

        std::vector<VerbTenseVo> tenses;
        const QList<VerbTense> tenseRows =
            co_await database.select<VerbTense>(QStringLiteral("\"word_id\" = ?"), sqlArgs(row->id));
        for (const auto& t : tenseRows) {
            VerbTenseVo vo;
            vo.id = t.id;
            vo.word = card;
            vo.tenseType = t.tenseType;
            vo.tensedSpell = t.tensedSpell.value_or(QString());
            tenses.push_back(std::move(vo));
        }
        result.verbTenses = std::move(tenses);

        // With 20 words and 2 steps, word 10 at step 0 has learning index 10 * 2 + 0 + 0 = 20, and
        // the progress is 20 * 21 / 41 = 10.2, reported as 10 of 20.
        result.progress = progressOf(static_cast<int>(plan.size()), stepCount,
                                     calculateLearningIndexByWordIndexAndMode(wordIndex, mode, stepCount));
        result.sound = row->pronounce;
        // Tells a real card from the finished marker that getNextWord returns at the end of the
        // plan.
        result.finished = false;
        // This list and the empty ones below are not loaded from the database here; they are set
        // to empty lists.
        result.cigens = std::vector<CigenWordLinkVo>{};
        result.additionalInfos = std::vector<WordAdditionalInfoVo>{};
        result.errorReports = std::vector<ErrorReportVo>{};
        result.shortDesc = row->shortDesc;
        result.shouldEnterReviewMode = false;
        result.shortDescChineses = std::vector<WordShortDescChineseVo>{};
        co_return R::ok(std::move(result), QStringLiteral("获取成功"));
    } catch (const std::exception& e) {
        failure = QStringLiteral("构建单词信息失败: ") + errorText(e);
    }
    co_return R::error(failure);
}

QCoro::Task<std::vector<WordVo>> StudyBo::getTwoOtherWords(std::vector<UserStudyStepVo> steps, int mode,
                                                           std::vector<MeaningItemVo> meaningItems,
                                                           QList<LearningWord> plan, LearningWord word,
                                                           DbScope& database) {
    // Only the ids and their order matter to the search, so the rows are reduced to the form that
    // otherWordsOfPlan takes.
    QStringList ids;
    ids.reserve(plan.size());
    for (const auto& w : plan)
        ids << w.wordId;
    co_return co_await otherWordsOfPlan(std::move(steps), mode, std::move(meaningItems), ids, std::move(word),
                                        database);
}

QCoro::Task<std::vector<WordVo>> StudyBo::otherWordsOfPlan(std::vector<UserStudyStepVo> steps, int mode,
                                                           std::vector<MeaningItemVo> meaningItems,
                                                           QStringList plan, LearningWord word,
                                                           DbScope& database) {
    std::vector<WordVo> result;
    try {
        // The mode indexes the steps, so a value outside them yields no choices instead of reading
        // past the end.
        if (mode < 0 || mode >= static_cast<int>(steps.size()))
            co_return result;
        const QString step = steps[static_cast<size_t>(mode)].studyStep;
        // Only these two steps get wrong choices; for other steps the searches below are skipped
        // altogether.
        if (step != QLatin1String("Word") && step != QLatin1String("Meaning"))
            co_return result;

        const std::optional<QString> target = targetPartOfSpeech(meaningItems);
        const QStringList books = co_await learningBookIds(word.userId, database);
        // Holds accepted words only. A word turned down for its part of speech in a strict pass
        // can therefore still be taken by the last pass, which does not check it.
        QSet<QString> used;

        // Errors of one candidate only pass that candidate over.
        auto tryCandidate = [&](QString wordId, bool checkPartOfSpeech) -> QCoro::Task<> {
            // The card's own word is never a wrong choice, and no word is offered twice.
            if (wordId == word.wordId || used.contains(wordId))
                co_return;
            try {
                const auto row = co_await database.wordsDao().getWordById(wordId);
                if (!row)
                    co_return;
                QList<MeaningItem> items = co_await meaningItemsInBooks(wordId, books, database);
                if (checkPartOfSpeech && !hasPartOfSpeech(items, target))
                    co_return;
                WordVo vo = wordVoOf(*row);
                // Words from the strict passes keep all their meanings, those from the last pass
                // at most three.
                vo.meaningItems = meaningItemVosOf(items, checkPartOfSpeech ? -1 : 3);
                used.insert(wordId);
                result.push_back(std::move(vo));
            } catch (const std::exception& e) {
                Global::logger().w(QStringLiteral("⚠️ 干扰词候选跳过: ") + errorText(e));
            }
        };

        const int size = static_cast<int>(plan.size());
        // A plan of one word holds nothing but the card itself, so the pass would find nothing.
        if (size > 1) {
            const int start = m_picker->startIndex(size);
            // Walks once around the plan from the picked start, wrapping at the end: with 5 words
            // and start 3 the order is 3, 4, 0, 1, 2. The loop stops as soon as two words are
            // accepted.
            for (int i = 0; i < size && result.size() < 2; ++i)
                co_await tryCandidate(plan[(start + i) % size], true);
        }
        // Second pass: the user's words last studied on another day, still of the same part of
        // speech. The bounds are seconds since the epoch and exclude today from its start up to
        // the start of tomorrow. In SQL a null date satisfies neither comparison, so words never
        // studied are not found here.
        if (result.size() < 2) {
            const QDateTime now = AppClock::now();
            const QStringList others = co_await learningWordIdsWhere(
                database,
                QStringLiteral(
                    "\"user_id\" = ? AND (\"last_learning_date\" < ? OR \"last_learning_date\" >= ?)"),
                sqlArgs(word.userId, DateUtils::startOfDay(now).toSecsSinceEpoch(),
                        DateUtils::startOfNextDay(now).toSecsSinceEpoch()));
            for (int i = 0; i < others.size() && result.size() < 2; ++i)
                co_await tryCandidate(others[i], true);
        }
        // Last pass: all learning words of the user in shuffled order and without the
        // part-of-speech check, so that a learner with few matching words still gets choices.
        if (result.size() < 2) {
            const QStringList all = co_await learningWordIdsWhere(database, QStringLiteral("\"user_id\" = ?"),
                                                                  sqlArgs(word.userId));
            for (const int i : m_picker->shuffledOrder(static_cast<int>(all.size()))) {
                if (result.size() >= 2)
                    break;
                // The order comes from a replaceable picker, so indexes outside the list are
                // skipped.
                if (i >= 0 && i < all.size())
                    co_await tryCandidate(all[i], false);
            }
        }
    } catch (const std::exception& e) {
        // An error outside a single candidate, such as a failing list query, discards the words
        // already found as well.
        Global::logger().w(QStringLiteral("⚠️ 获取干扰词失败: ") + errorText(e));
        co_return std::vector<WordVo>{};
    }
    co_return result;
}

QCoro::Task<std::vector<LearningWordVo>> StudyBo::getCurrentStageCache() {
    std::vector<LearningWordVo> out;
    try {
        const auto user = Global::getLoggedInUser();
        if (!user)
            co_return out;
        DbScope& database = db();
        const QList<LearningWord> plan =
            co_await LearningService::queryPlanOfDay(database, user->id, AppClock::now());
        // The user comes from Global, but the position is read from the stored row, because
        // getNextWord writes it there.
        const auto stored = co_await database.usersDao().getUserById(user->id);
        qint64 p = stored ? stored->lastLearningPosition.value_or(0) : 0;
        if (p < 0)
            p = 0;
        // Integer division finds the start of the group: position 19 gives 10, so the words 10 to
        // 19 are listed. The literal 10 must equal groupSize in StudyBo.cpp.
        const qint64 start = (p / 10) * 10;
        const QStringList books = co_await learningBookIds(user->id, database);
        // The second bound shortens the last group: a plan of 15 words gives 10 to 14. A position
        // beyond the plan gives an empty list here, whereas getNextWord falls back to 0.
        for (qint64 i = start; i < start + 10 && i < plan.size(); ++i) {
            const LearningWord& w = plan[i];
            const auto row = co_await database.wordsDao().getWordById(w.wordId);
            // A word missing from the dictionary is skipped, so the list can be shorter than its
            // group.
            if (!row)
                continue;
            WordVo vo = wordVoOf(*row);
            vo.meaningItems = meaningItemVosOf(co_await meaningItemsInBooks(w.wordId, books, database));
            out.push_back(learningWordVoOf(w, *user, std::move(vo)));
        }
    } catch (const std::exception& e) {
        Global::logger().e(QStringLiteral("❌ 获取阶段复习单词失败: ") + errorText(e));
        co_return std::vector<LearningWordVo>{};
    }
    co_return out;
}
