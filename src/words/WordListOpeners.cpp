#include "words/WordListProviders.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Global.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"

namespace {
QString qs(const char* text) {
    return QString::fromUtf8(text);
}
QString yesNo(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

WordListPageArgs make(QString title, std::shared_ptr<WordsProvider> words, bool showDelBtn, bool showProgress,
                      QString label, std::shared_ptr<WordProgressProvider> progress,
                      std::shared_ptr<BookMarkProvider> bookMark) {
    WordListPageArgs a;
    a.appBarTitle = std::move(title);
    a.wordsProvider = std::move(words);
    a.showDelBtn = showDelBtn;
    a.showWordProgress = showProgress;
    a.wordProgressLabel = std::move(label);
    a.wordProgressProvider = std::move(progress);
    a.bookMarkProvider = std::move(bookMark);
    return a;
}

QCoro::Task<std::optional<std::any>> open(WordListPageArgs args) {
    Navigator* navigator = Navigator::instance();
    if (!navigator || navigator->currentRoute() == Routes::wordList)
        co_return std::nullopt;
    const RouteArgs routeArgs = args;
    std::any result = co_await navigator->pushNamed(Routes::wordList, routeArgs);
    co_return std::optional<std::any>(std::move(result));
}
const QString mastery = QStringLiteral("掌握度");
} // namespace

QString WordListPageArgs::toString() const {
    return QStringLiteral("WordListParams{appBarTitle: ") + appBarTitle +
           QStringLiteral(", wordsProvider: ") +
           (wordsProvider ? wordsProvider->toString() : QStringLiteral("null")) +
           QStringLiteral(", showDelBtn: ") + yesNo(showDelBtn) + QStringLiteral(", showWordProgress: ") +
           yesNo(showWordProgress) + QStringLiteral(", wordProgressLabel: ") + wordProgressLabel +
           QStringLiteral(", wordProgressProvider: ") +
           (wordProgressProvider ? wordProgressProvider->toString() : QStringLiteral("null")) +
           QLatin1Char('}');
}

QString WalkmanParams::toString() const {
    return QStringLiteral("WalkmanParams{wordsProvider: ") +
           (wordsProvider ? wordsProvider->toString() : QStringLiteral("null")) + QLatin1Char('}');
}

QString getShortName(const QString& name) {
    if (!name.endsWith(QStringLiteral(".dict")))
        return name;
    return name.left(name.lastIndexOf(QLatin1Char('.')));
}

namespace WordListOpeners {

WordListPageArgs dictWordsArgs(DictVo dict, bool showDelBtn) {
    return make(dict.shortName.value_or(QString()), std::make_shared<DictWordsProvider>(dict), showDelBtn,
                false, QString(), std::make_shared<DictWordsProgressProvider>(),
                std::make_shared<DictWordsBookMarkProvider>(dict));
}
WordListPageArgs learningWordsArgs() {
    return make(qs("学习中"), std::make_shared<LearningWordsProvider>(), true, true, mastery,
                std::make_shared<LearningWordsProgressProvider>(),
                std::make_shared<LearningWordsBookMarkProvider>());
}
WordListPageArgs masteredWordsArgs() {
    return make(qs("已掌握"), std::make_shared<MasteredWordsProvider>(), true, true, mastery,
                std::make_shared<MasteredWordsProgressProvider>(),
                std::make_shared<MasteredWordsBookMarkProvider>());
}
WordListPageArgs stageWordsArgs(ExtraButtonFactory extraButton) {
    WordListPageArgs a =
        make(qs("阶段复习"), std::make_shared<StageWordsProvider>(), true, true, mastery,
             std::make_shared<StageWordsProgressProvider>(), std::make_shared<StageWordsBookMarkProvider>());
    a.extraButton = std::move(extraButton);
    return a;
}
WordListPageArgs todayNewWordsArgs(bool showDelBtn) {
    return make(qs("今日新词"), std::make_shared<TodayNewWordsProvider>(), showDelBtn, true, mastery,
                std::make_shared<TodayNewWordsProgressProvider>(),
                std::make_shared<TodayNewWordsBookMarkProvider>());
}
WordListPageArgs todayOldWordsArgs(bool showDelBtn) {
    return make(qs("今日旧词"), std::make_shared<TodayOldWordsProvider>(), showDelBtn, true, mastery,
                std::make_shared<TodayOldWordsProgressProvider>(),
                std::make_shared<TodayOldWordsBookMarkProvider>());
}
WordListPageArgs todayWordsArgs(bool showDelBtn) {
    return make(qs("今日单词"), std::make_shared<TodayWordsProvider>(), showDelBtn, true, mastery,
                std::make_shared<TodayWordsProgressProvider>(),
                std::make_shared<TodayWordsBookMarkProvider>());
}
WordListPageArgs wrongWordsArgs() {
    return make(qs("今日错词"), std::make_shared<WrongWordsProvider>(), true, false, mastery,
                std::make_shared<WrongWordsProgressProvider>(),
                std::make_shared<WrongWordsBookMarkProvider>());
}

QCoro::Task<DictVo> readDictForList(QString dictId) {
    const std::optional<Dict> row = co_await db().dictsDao().findById(dictId);
    DictVo vo;
    vo.id = dictId;
    if (!row) {
        vo.name = qs("词典(本地模式)");
        vo.shortName = qs("词典");
        vo.isReady = true;
        vo.isShared = false;
        vo.visible = true;
        const std::optional<User> user = Global::getLoggedInUser();
        const QDateTime now = AppClock::now();
        const Dict placeholder{dictId, true, false, qs("词典(本地模式)"), 0, user ? user->id : qs("local"),
                               true,   now,  now};
        co_await db().insert(placeholder);
        co_return vo;
    }
    vo.name = row->name;
    vo.wordCount = int(row->wordCount);
    vo.isReady = row->isReady;
    vo.isShared = row->isShared;
    vo.visible = row->visible;
    vo.shortName = getShortName(row->name);
    co_return vo;
}

QCoro::Task<std::optional<std::any>> toDictWordsListPage(QString dictId, bool showDelBtn) {
    std::exception_ptr failure;
    try {
        const DictVo dict = co_await readDictForList(dictId);
        co_return co_await open(dictWordsArgs(dict, showDelBtn));
    } catch (...) {
        failure = std::current_exception();
    }
    ToastUtil::error(qs("无法打开词典"));
    std::rethrow_exception(failure);
}

QCoro::Task<std::optional<std::any>> toLearningWordsListPage() {
    co_return co_await open(learningWordsArgs());
}
QCoro::Task<std::optional<std::any>> toMasteredWordsListPage() {
    co_return co_await open(masteredWordsArgs());
}
QCoro::Task<std::optional<std::any>> toStageWordsListPage(ExtraButtonFactory extraButton) {
    co_return co_await open(stageWordsArgs(std::move(extraButton)));
}
QCoro::Task<std::optional<std::any>> toTodayNewWordsListPage(bool showDelBtn) {
    co_return co_await open(todayNewWordsArgs(showDelBtn));
}
QCoro::Task<std::optional<std::any>> toTodayOldWordsListPage(bool showDelBtn) {
    co_return co_await open(todayOldWordsArgs(showDelBtn));
}
QCoro::Task<std::optional<std::any>> toTodayWordsListPage(bool showDelBtn) {
    co_return co_await open(todayWordsArgs(showDelBtn));
}
QCoro::Task<std::optional<std::any>> toWrongWordsListPage() {
    co_return co_await open(wrongWordsArgs());
}

} // namespace WordListOpeners
