#include "words/WordListProviders.h"

#include "common/AppError.h"
#include "common/Global.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/DbLogUtil.h"
#include "db/GlobalUser.h"
#include "study/StudyBo.h"
#include "words/BookmarkBo.h"
#include "words/WordBo.h"

namespace {
QString qs(const char* text) {
    return QString::fromUtf8(text);
}
const QString rawDictName = QStringLiteral("生词本");

// The kinds that read the learner's id fail without a logged-in user.
QString loggedInUserId() {
    const std::optional<User> user = Global::getLoggedInUser();
    if (!user)
        throw AppError(qs("用户未登录"));
    return user->id;
}

template <typename Vo> PagedResults<WordWrapper> wrap(PagedResults<Vo> page) {
    PagedResults<WordWrapper> out;
    out.total = page.total;
    out.items.reserve(page.items.size());
    for (Vo& vo : page.items) {
        WordVo word = vo.word;
        out.items.emplace_back(std::move(word), std::any(std::move(vo)));
    }
    return out;
}

// A window over a whole list held in memory.
template <typename T, typename Make>
PagedResults<WordWrapper> window(const std::vector<T>& all, int fromIndex, int pageSize, Make make) {
    PagedResults<WordWrapper> out;
    out.total = int(all.size());
    const int from = std::max(fromIndex, 0);
    for (int i = from; i < int(all.size()) && i < from + pageSize; ++i)
        out.items.push_back(make(all[size_t(i)]));
    return out;
}

// A WordBo position (1-based, -1 absent) as a list index; a failure is shown and gives -1.
int indexOf(const Result<int>& r) {
    if (!r.success) {
        ToastUtil::error(r.msg.value_or(qs("查询单词位置失败")));
        return -1;
    }
    const int position = r.data.value_or(-1);
    return position == -1 ? -1 : position - 1;
}

QString wordIdOf(const WordWrapper& row) {
    return row.word && row.word->id ? *row.word->id : QString();
}
QString spellOf(const WordWrapper& row) {
    return row.word ? row.word->spell : QString();
}
} // namespace

// ---- word book ------------------------------------------------------------------------------------------

QCoro::Task<PagedResults<WordWrapper>> DictWordsProvider::getAPageOfWords(int fromIndex, int pageSize) {
    std::exception_ptr failure;
    try {
        PagedResults<DictWordVo> page =
            co_await WordBo::instance().getDictWordsForAPage(dict.id, fromIndex, pageSize);
        co_return wrap(std::move(page));
    } catch (...) {
        failure = std::current_exception();
    }
    Global::logger().e(qs("❌ 获取词典单词失败: ") + errorText(failure));
    co_return PagedResults<WordWrapper>{};
}

QCoro::Task<int> DictWordsProvider::getWordIndex(QString spell) {
    const Result<int> r = co_await WordBo::instance().getDictWordOrder(dict.id, spell);
    co_return indexOf(r);
}

QCoro::Task<bool> DictWordsProvider::deleteWord(WordWrapper row) {
    const QString wordId = wordIdOf(row);
    const QString spell = spellOf(row);
    if (dict.name == rawDictName) {
        const Result<std::monostate> r = co_await WordBo::instance().deleteRawWord(wordId);
        if (!r.success) {
            const QString msg = r.msg.value_or(QString());
            ToastUtil::error(msg.startsWith(qs("删除失败")) ? msg : qs("删除失败: ") + msg);
            co_return false;
        }
        ToastUtil::info(spell + qs(" 已删除"));
        co_return true;
    }
    std::exception_ptr failure;
    try {
        const std::optional<DictWord> entry = co_await db().dictWordsDao().getById(dict.id, wordId);
        if (!entry)
            throw AppError(qs("词书中无该单词"));
        co_await db().dictWordsDao().deleteEntity(*entry, true);
        DbSyncRequester::requestSync();
        ToastUtil::info(spell + qs(" 已删除"));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    ToastUtil::error(qs("删除失败: ") + errorText(failure));
    co_return false;
}

// ---- learning -------------------------------------------------------------------------------------------

QCoro::Task<PagedResults<WordWrapper>> LearningWordsProvider::getAPageOfWords(int fromIndex, int pageSize) {
    const QString userId = loggedInUserId();
    PagedResults<LearningWordVo> page =
        co_await WordBo::instance().getLearningWordsForAPage(fromIndex, pageSize, userId);
    co_return wrap(std::move(page));
}

QCoro::Task<int> LearningWordsProvider::getWordIndex(QString spell) {
    const QString userId = loggedInUserId();
    const Result<int> r = co_await WordBo::instance().getLearningWordOrder(spell, userId);
    co_return indexOf(r);
}

QCoro::Task<bool> LearningWordsProvider::deleteWord(WordWrapper row) {
    const QString userId = loggedInUserId();
    const Result<std::monostate> r =
        co_await WordBo::instance().setLearningWordAsMastered(userId, wordIdOf(row), false);
    if (r.success)
        ToastUtil::info(spellOf(row) + qs(" 成功标记为已掌握"));
    else
        ToastUtil::error(r.msg.value_or(QString()));
    co_return r.success;
}

// ---- mastered -------------------------------------------------------------------------------------------

QCoro::Task<PagedResults<WordWrapper>> MasteredWordsProvider::getAPageOfWords(int fromIndex, int pageSize) {
    PagedResults<MasteredWordVo> page =
        co_await WordBo::instance().getMasteredWordsForAPage(fromIndex, pageSize);
    co_return wrap(std::move(page));
}

QCoro::Task<int> MasteredWordsProvider::getWordIndex(QString spell) {
    const QString userId = loggedInUserId();
    const Result<int> r = co_await WordBo::instance().getMasteredWordOrder(spell, userId);
    co_return indexOf(r);
}

QCoro::Task<bool> MasteredWordsProvider::deleteWord(WordWrapper row) {
    const QString userId = loggedInUserId();
    const Result<std::monostate> r = co_await WordBo::instance().deleteMasteredWord(userId, wordIdOf(row));
    if (r.success)
        ToastUtil::info(spellOf(row) + qs(" 重新加入生词本"));
    else
        ToastUtil::error(r.msg.value_or(QString()));
    co_return r.success;
}

// ---- the kinds that master a word -----------------------------------------------------------------------

QCoro::Task<bool> MasteringWordsProvider::deleteWord(WordWrapper row) {
    const QString userId = loggedInUserId();
    const Result<std::monostate> r =
        co_await WordBo::instance().setLearningWordAsMastered(userId, wordIdOf(row), true);
    if (r.success)
        ToastUtil::info(spellOf(row) + qs(" 标记为已掌握"));
    else
        ToastUtil::error(r.msg.value_or(QString()));
    co_return r.success;
}

QCoro::Task<PagedResults<WordWrapper>> StageWordsProvider::getAPageOfWords(int fromIndex, int pageSize) {
    const std::vector<LearningWordVo> all = co_await StudyBo::instance().getCurrentStageCache();
    co_return window(all, fromIndex, pageSize,
                     [](const LearningWordVo& vo) { return WordWrapper(vo.word, std::any(vo)); });
}

QCoro::Task<int> StageWordsProvider::getWordIndex(QString spell) {
    const std::vector<LearningWordVo> all = co_await StudyBo::instance().getCurrentStageCache();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].word.spell == spell)
            co_return int(i);
    co_return -1;
}

QCoro::Task<PagedResults<WordWrapper>> TodayNewWordsProvider::getAPageOfWords(int fromIndex, int pageSize) {
    const QString userId = loggedInUserId();
    PagedResults<LearningWordVo> page =
        co_await WordBo::instance().getTodayNewWordsForAPage(fromIndex, pageSize, userId);
    co_return wrap(std::move(page));
}

QCoro::Task<int> TodayNewWordsProvider::getWordIndex(QString spell) {
    const QString userId = loggedInUserId();
    const Result<int> r = co_await WordBo::instance().getTodayNewWordOrder(spell, userId);
    co_return indexOf(r);
}

QCoro::Task<PagedResults<WordWrapper>> TodayOldWordsProvider::getAPageOfWords(int fromIndex, int pageSize) {
    const QString userId = loggedInUserId();
    PagedResults<LearningWordVo> page =
        co_await WordBo::instance().getTodayOldWordsForAPage(fromIndex, pageSize, userId);
    co_return wrap(std::move(page));
}

QCoro::Task<int> TodayOldWordsProvider::getWordIndex(QString spell) {
    const QString userId = loggedInUserId();
    const Result<int> r = co_await WordBo::instance().getTodayOldWordOrder(spell, userId);
    co_return indexOf(r);
}

QCoro::Task<PagedResults<WordWrapper>> TodayWordsProvider::getAPageOfWords(int fromIndex, int pageSize) {
    const QString userId = loggedInUserId();
    PagedResults<LearningWordVo> page =
        co_await WordBo::instance().getTodayWordsForAPage(fromIndex, pageSize, userId);
    co_return wrap(std::move(page));
}

QCoro::Task<int> TodayWordsProvider::getWordIndex(QString spell) {
    const QString userId = loggedInUserId();
    const Result<int> r = co_await WordBo::instance().getTodayWordOrder(spell, userId);
    co_return indexOf(r);
}

QCoro::Task<PagedResults<WordWrapper>> WrongWordsProvider::getAPageOfWords(int fromIndex, int pageSize) {
    const QString userId = loggedInUserId();
    // One page, not the whole list: the page query reads only the rows shown.
    PagedResults<WordVo> page =
        co_await WordBo::instance().getWrongWordsForAPage(fromIndex, pageSize, userId);
    PagedResults<WordWrapper> out;
    out.total = page.total;
    for (WordVo& w : page.items) {
        WordVo copy = w;
        out.items.emplace_back(std::move(copy), std::any(std::move(w)));
    }
    co_return out;
}

QCoro::Task<int> WrongWordsProvider::getWordIndex(QString spell) {
    const QString userId = loggedInUserId();
    const Result<int> r = co_await WordBo::instance().getWrongWordOrder(spell, userId);
    co_return indexOf(r);
}

// ---- progress -------------------------------------------------------------------------------------------

double DictWordsProgressProvider::getWordProgress(const std::any&) const {
    throw AppError(qs("词书没有掌握度"));
}
double DictWordsProgressProvider::getWordProgressMax() const {
    throw AppError(qs("词书没有掌握度"));
}

double LifeProgressProvider::getWordProgress(const std::any& learningWord) const {
    const auto* vo = std::any_cast<LearningWordVo>(&learningWord);
    if (!vo)
        throw AppError(qs("进度需要学习中单词"));
    return 5.0 - vo->lifeValue;
}

// ---- bookmarks ------------------------------------------------------------------------------------------

DictWordsBookMarkProvider::DictWordsBookMarkProvider(DictVo d)
    : dict(std::move(d))
    , bookMarkName(QStringLiteral("dict_") + dict.id + QStringLiteral("_words_list")) {}

QCoro::Task<std::optional<BookMarkVo>> DictWordsBookMarkProvider::getBookMark() {
    co_return co_await BookmarkBo::getBookMarkLocally(bookMarkName);
}

QCoro::Task<bool> DictWordsBookMarkProvider::saveBookMark(BookMarkVo bookMark) {
    const bool ok = co_await BookmarkBo::saveBookMarkLocally(bookMarkName, bookMark);
    if (!ok)
        co_return false;
    try {
        const std::optional<User> user = Global::getLoggedInUser();
        if (user) {
            const std::optional<BookMark> row =
                co_await db().bookmarksDao().findByUserIdAndName(user->id, bookMarkName);
            if (row) {
                co_await DbLogUtil::logOperation(user->id, qs("UPDATE"), qs("bookMarks"), row->id,
                                                 RowCodec<BookMark>::toJsonText(*row));
                DbSyncRequester::requestSync();
            }
        }
    } catch (...) {
        Global::logger().w(qs("⚠️ 书签日志记录失败: ") + errorText(std::current_exception()));
    }
    co_return true;
}

QCoro::Task<std::optional<BookMarkVo>> LearningWordsBookMarkProvider::getBookMark() {
    co_return co_await BookmarkBo::getBookMarkLocally(bookMarkName);
}

QCoro::Task<bool> LearningWordsBookMarkProvider::saveBookMark(BookMarkVo bookMark) {
    const bool ok = co_await BookmarkBo::saveBookMarkLocally(bookMarkName, bookMark);
    if (ok) {
        try {
            DbSyncRequester::requestSync();
        } catch (...) {
            Global::logger().w(qs("⚠️ 同步请求失败: ") + errorText(std::current_exception()));
        }
    }
    co_return ok;
}

QCoro::Task<std::optional<BookMarkVo>> NamedBookMarkProvider::getBookMark() {
    const Result<BookMarkVo> r = co_await BookmarkBo::instance().getBookMark(bookMarkName);
    if (!r.success)
        co_return std::nullopt;
    co_return r.data;
}

QCoro::Task<bool> NamedBookMarkProvider::saveBookMark(BookMarkVo bookMark) {
    const std::optional<User> user = Global::getLoggedInUser();
    if (!user)
        co_return false;
    const Result<std::monostate> r = co_await BookmarkBo::instance().saveBookMark(
        bookMarkName, bookMark.spell, bookMark.position, user->id);
    co_return r.success;
}
