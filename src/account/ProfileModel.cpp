/*
 * Loads the learner's own tab part by part, announcing each finished part so the screen fills
 * while later ones are still on their way, and carries out the tab's settings, account and
 * word-book actions. Both loadData and onSyncSucceeded go through load, which counts the run and
 * handles its failure, and on to loadSteps, which does the reading. The local database supplies
 * the user and the statistics, the back end the message counts and the rank. After a wait, these
 * are written only while m_mounted holds. Changing the words per day or a book also requests a
 * synchronisation, whose success can reload the tab.
 */
#include "account/ProfileModel.h"

#include "account/BookResources.h"
#include "account/DictDownloadRun.h"
#include "account/UserBo.h"
#include "api/ApiError.h"
#include "api/PersistentCookieJar.h"
#include "api/RestClient.h"
#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Async.h"
#include "common/DarkMode.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/LoadingService.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "sync/ThrottledDbSyncService.h"

#include <cmath>

namespace {

QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Built on first use, so installing a subscriber does not depend on the order in which static
// objects are initialised.
Profile::RealtimeSubscriber& realtimeSubscriber() {
    static Profile::RealtimeSubscriber subscriber;
    return subscriber;
}

// Makes a dialog entry from an id and a name alone. The word count is not looked up and stays 0; a
// name such as "a.dict" gets the short name "a".
DictVo downloadEntry(const QString& id, const QString& name) {
    DictVo d;
    d.id = id;
    d.name = name;
    d.shortName = Profile::shortName(name);
    d.isShared = true;
    d.isReady = true;
    d.visible = true;
    d.wordCount = 0;
    d.createTime = AppClock::now();
    return d;
}

// Does not wait for the synchronisation. When it succeeds, onSyncSucceeded reloads a mounted model
// that has no load running.
void requestSyncDetached() {
    runDetached(ThrottledDbSyncService::instance().requestSync(), qs("请求同步"));
}

// Clears the program-wide overlay switch on every way out of a load.
struct ApiLoadingOff {
    ApiLoadingOff() { disableApiLoading = true; }
    ~ApiLoadingOff() { disableApiLoading = false; }
};

} // namespace

namespace Profile {

const QList<int>& wordsPerDayChoices() {
    static const QList<int> choices{10, 20, 30, 50, 75, 100, 150, 200, 300, 400, 500};
    return choices;
}

// Only an ending counts: "a.b.dict" gives "a.b", while "a.dict.b" comes back whole.
QString shortName(const QString& name) {
    if (name.endsWith(QStringLiteral(".dict")))
        return name.left(name.lastIndexOf(QLatin1Char('.')));
    return name;
}

// Works on a copy because QString::remove edits in place. Unlike shortName it also cuts inside the
// name: "a.dict.b" gives "a.b".
QString withoutDict(const QString& name) {
    QString n = name;
    return n.remove(QStringLiteral(".dict"));
}

// A ratio of 0.123 gives "12.3%", and 1.0 gives "100.0%".
QString dakaRatioText(double ratio) {
    return QString::number(ratio * 100.0, 'f', 1) + QLatin1Char('%');
}

// -1 is both the initial rank in StudyProgress and what loadSteps stores when the back end's reply
// carries no rank.
QString rankText(int rank) {
    return rank == -1 ? qs("未排名") : QString::number(rank);
}

// The top byte is the opacity: 0xFF is solid, 0xCC is 204/255 or 80%, 0x77 about 47%. Every state
// other than the two named here, also an unknown one, gets the grey.
quint32 dakaStatusColor(const QString& state) {
    if (state == QStringLiteral("DAKAED"))
        return 0xFF8BC34A;
    if (state == QStringLiteral("STUDIED"))
        return 0xCCFF6347;
    return 0x77777777;
}

// With 12 messages, 3 of them unread, the badge is a red 3; with none unread it is a grey 12. A
// total below 1 hides the badge whatever the unread count says.
Badge msgBadge(int msgCount, int unreadMsgCount) {
    if (msgCount < 1)
        return {};
    if (unreadMsgCount != 0)
        return {true, unreadMsgCount, true};
    return {true, msgCount, false};
}

// Position 5 of 8 gives 0.625 and 62 percent; position 9 of 8 gives 1.125 and 112. Testing the
// total first avoids a division by zero for an empty book.
CardProgress cardProgress(qint64 position, qint64 total) {
    if (total < 1)
        return {};
    const double p = static_cast<double>(position) / static_cast<double>(total);
    return {p, static_cast<int>(std::trunc(p * 100.0))};
}

// Takes effect for models created afterwards: create consults the subscriber once, and a model
// already made does not subscribe later.
void setRealtimeSubscriber(RealtimeSubscriber subscriber) {
    realtimeSubscriber() = std::move(subscriber);
}

} // namespace Profile

// The listeners are attached here and not in the constructor because they need a weak pointer,
// which exists only once a shared_ptr owns the model.
std::shared_ptr<ProfileModel> ProfileModel::create() {
    std::shared_ptr<ProfileModel> model(new ProfileModel);
    if (realtimeSubscriber()) {
        // Held weakly: a strong pointer in the listener would keep the model alive for as long as
        // the connection keeps the listener, and the destructor that removes it would not run.
        std::weak_ptr<ProfileModel> weak = model;
        model->m_unsubscribe = realtimeSubscriber()([weak](const QString& event, const QJsonArray& args) {
            if (auto self = weak.lock())
                self->onSocketEvent(event, args);
        });
    }
    std::weak_ptr<ProfileModel> weak = model;
    model->m_syncListener = ThrottledDbSyncService::instance().addSucceededListener([weak] {
        if (auto self = weak.lock())
            self->onSyncSucceeded();
    });
    return model;
}

ProfileModel::ProfileModel() = default;

// Covers a model released without unmount. After unmount m_unsubscribe is empty, so the
// connection's reference is not given back twice.
ProfileModel::~ProfileModel() {
    ThrottledDbSyncService::instance().removeSucceededListener(m_syncListener);
    if (m_unsubscribe)
        m_unsubscribe();
}

void ProfileModel::onSyncSucceeded() {
    if (!m_mounted)
        return;
    // A load under way reads what it reads after its own synchronisation request; this one is for a
    // tab that finished loading before the synchronisation ended.
    if (m_loadsRunning > 0)
        return;
    runDetached(load(false), qs("同步后刷新我的页面"));
}

void ProfileModel::unmount() {
    ThrottledDbSyncService::instance().removeSucceededListener(m_syncListener);
    m_mounted = false;
    if (m_unsubscribe) {
        // Moved out and cleared before the call, so neither a second unmount nor the destructor,
        // even one reached from inside the call, can run it again.
        auto unsubscribe = std::move(m_unsubscribe);
        m_unsubscribe = nullptr;
        unsubscribe();
    }
}

// The single place that emits changed(), which is what keeps an unmounted model quiet.
void ProfileModel::redraw() {
    if (m_mounted)
        Q_EMIT changed();
}

// UserBo::getDayStatuses lists the days from oldest to newest, so the last entry is today as of
// that load. False until the states have been loaded.
bool ProfileModel::isDakaedToday() const {
    return m_dayStatuses && !m_dayStatuses->isEmpty() && m_dayStatuses->last() == QStringLiteral("DAKAED");
}

void ProfileModel::onSocketEvent(const QString& event, const QJsonArray& args) {
    if (event != QStringLiteral("persistentMsgCount") || !m_mounted)
        return;
    // The counters travel as one array [unread, total]; anything else is not a count and is ignored.
    QJsonArray counts = args;
    // The pair may arrive as the arguments themselves, [3, 12], or wrapped as one argument, [[3,
    // 12]]; both end up as [3, 12], 3 unread of 12.
    if (counts.size() == 1 && counts.at(0).isArray())
        counts = counts.at(0).toArray();
    if (counts.size() != 2)
        return;
    // JSON numbers are doubles, so a count must be shown to be whole and not negative: 3 passes,
    // while 2.5, -1 and "3" do not. One bad value rejects the pair, leaving both counters as they
    // were.
    const auto whole = [](const QJsonValue& v) {
        return v.isDouble() && v.toDouble() >= 0 && v.toDouble() == std::floor(v.toDouble());
    };
    if (!whole(counts.at(0)) || !whole(counts.at(1)))
        return;
    m_unreadMsgCount = counts.at(0).toInt();
    m_msgCount = counts.at(1).toInt();
    redraw();
}

QCoro::Task<> ProfileModel::loadData() {
    co_await load(true);
}

QCoro::Task<> ProfileModel::load(bool askForSync) {
    // Keeps the model alive across the waits below, even when the tab drops its own pointer
    // meanwhile.
    auto self = shared_from_this();
    // A counter and not a flag, because nothing stops a second load from starting while the first
    // one waits.
    ++m_loadsRunning;
    ++s_loadsRunning;
    {
        const ApiLoadingOff overlayOff;
        std::exception_ptr failure;
        // Nothing may leave this block by exception from the steps: the counters below would stay
        // raised, isLoading would remain true and onSyncSucceeded would not reload this model
        // again.
        try {
            co_await loadSteps(askForSync);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // An ended session the REST client has told the learner about (and opened the login).
            const bool told = failureKindOf(failure) == FailureKind::sessionEnded;
            ErrorHandler::handleError(failure, qs("加载我的页面数据"), !told, qs("加载数据失败，请刷新重试"));
        }
    }
    --m_loadsRunning;
    --s_loadsRunning;
}

// The display nickname wins over the plain one, and a learner with neither gets an empty text.
void ProfileModel::presetFrom(const UserVo& user) {
    m_presetEmail = user.email.value_or(QString());
    m_presetNickName = user.displayNickName.value_or(user.nickName.value_or(QString()));
    // Rises even when the values are the same as before, so a reader can tell a new preset from an
    // old one.
    ++m_presetCount;
}

QCoro::Task<> ProfileModel::loadSteps(bool askForSync) {
    MyDatabase& d = db();
    const bool dark = co_await d.localParamsDao().getIsDarkMode();
    m_isDarkMode = dark;

    Result<UserVo> loggedIn = co_await UserBo::instance().getLoggedInUser();
    if (!loggedIn.success || !loggedIn.data || !loggedIn.data->id) {
        ToastUtil::error(loggedIn.msg.value_or(qs("用户未登录")));
        co_return;
    }
    // A copy for the rest of the load: m_user may be replaced by another load or by saveProfile
    // during a wait.
    const UserVo user = *loggedIn.data;
    const QString userId = *user.id;
    if (m_mounted) {
        m_user = user;
        presetFrom(user);
        redraw();
    }

    const QList<LearningDict> books = co_await d.learningDictsDao().getLearningDictsOfUser(userId);
    if (!askForSync) {
        // A load after a synchronisation asks for none: that would reload the tab once a minute.
    } else if (books.isEmpty()) {
        // Waited for so that books chosen elsewhere arrive first. A failed run has told the learner
        // what it means (the throttle); the tab shows what this installation holds.
        std::exception_ptr syncFailure;
        try {
            co_await ThrottledDbSyncService::instance().requestSync();
        } catch (...) {
            syncFailure = std::current_exception();
        }
        if (syncFailure)
            Global::logger().w(qs("⚠️ 同步失败，按本机数据显示我的页面: ") +
                               errorText(syncFailure));
    } else {
        requestSyncDetached();
    }

    std::exception_ptr checkFailure;
    // A failed book check ends here, so the statistics, counters and rank below are still loaded.
    try {
        co_await checkBooks(userId);
    } catch (...) {
        checkFailure = std::current_exception();
    }
    if (checkFailure)
        ErrorHandler::handleError(checkFailure, qs("词书可用性检查"), true, qs("部分词书下载失败，请重试"));

    // Read only now, after the synchronisation that may have been waited for and the book check,
    // so that the figures include what these brought.
    const std::optional<User> row = co_await d.usersDao().getUserById(userId);
    if (!row) {
        Global::logger().w(qs("⚠️ 本地没有用户记录: ") + userId);
        co_return;
    }
    const std::optional<Level> level = co_await d.levelsDao().getLevelById(row->levelId);
    // Without a level the statistics of an earlier load stay on show and the steps below go on. On
    // a first load m_studyProgress remains empty, so isReady stays false and the rank has nowhere
    // to go.
    if (!level) {
        ToastUtil::error(qs("获取用户等级失败"));
    } else {
        const qint64 learning =
            co_await d.count<LearningWord>(qs("\"user_id\" = ? AND \"life_value\" > 0"), sqlParams(userId));
        const qint64 mastered = co_await d.count<MasteredWord>(qs("\"user_id\" = ?"), sqlParams(userId));
        // Read again because the list at the top was taken before the synchronisation and the
        // downloads.
        const QList<LearningDict> learningDicts =
            co_await d.learningDictsDao().getLearningDictsOfUser(userId);
        StudyProgress p;
        p.learnedDays = row->learnedDays;
        p.dakaDayCount = row->dakaDayCount;
        p.dakaRatio = row->dakaRatio.value_or(0.0);
        p.totalScore = row->totalScore;
        p.vumble = row->vumble;
        p.level.id = level->id;
        p.level.name = level->name;
        p.masteredWordsCount = mastered;
        p.learningWordsCount = learning;
        p.learningDicts = learningDicts;
        if (m_mounted) {
            // A rank that arrived in an earlier load stays until this load's rank replaces it.
            if (m_studyProgress)
                p.rank = m_studyProgress->rank;
            m_studyProgress = p;
            redraw();
        }
    }

    Result<QStringList> days = co_await UserBo::instance().getDayStatuses();
    if (!days.success) {
        ToastUtil::error(days.msg.value_or(QString()));
    } else if (m_mounted) {
        m_dayStatuses = days.data.value_or(QStringList());
        redraw();
    }

    Result<Pair<int, int>> counts = co_await Api::client().getMsgCounts(userId);
    if (!counts.success) {
        ToastUtil::error(counts.msg.value_or(QString()));
    } else if (counts.data && m_mounted) {
        // This reply carries the total first and the unread count second, the reverse of the pair
        // in onSocketEvent.
        m_msgCount = counts.data->first;
        m_unreadMsgCount = counts.data->second;
        redraw();
    }

    // Last, because the rank is stored inside m_studyProgress, which must exist by then. A failure
    // is only logged and keeps the rank already shown.
    Result<int> rank = co_await Api::client().getUserRank(userId);
    if (!rank.success) {
        Global::logger().w(qs("⚠️ 获取排名失败: ") + rank.msg.value_or(QString()));
    } else if (m_studyProgress && m_mounted) {
        m_studyProgress->rank = rank.data.value_or(-1);
        redraw();
    }
}

QCoro::Task<> ProfileModel::openDownloadDialog(QList<DictVo> dicts) {
    if (m_openDialog) {
        // The copy lives in this coroutine for as long as the dialog is open, so replacing the
        // opener meanwhile does not destroy the function being run.
        const DownloadDialogOpener opener = m_openDialog;
        co_await opener(dicts);
        co_return;
    }
    // Without an opener the books are downloaded with no dialog. The run is a local object and has
    // to last until start has finished.
    DictDownloadRun run(dicts);
    co_await run.start();
}

// Offers the general dictionary first and waits for its dialog to close, then gathers the missing
// books of the learner into a second one. The id is taken by value because a reference could
// dangle once the coroutine has suspended.
QCoro::Task<> ProfileModel::checkBooks(QString userId) {
    MyDatabase& d = db();
    const bool generalHasWords = co_await d.dictWordsDao().hasDictWords(Profile::generalDictId);
    if (!generalHasWords && m_mounted) {
        QList<DictVo> general{downloadEntry(Profile::generalDictId, Profile::generalDictName)};
        co_await openDownloadDialog(general);
    }

    const QList<LearningDict> books = co_await d.learningDictsDao().getLearningDictsOfUser(userId);
    QList<DictVo> toDownload;
    for (const LearningDict& book : books) {
        const std::optional<Dict> row = co_await d.dictsDao().findById(book.dictId);
        // A book without a local row is always offered. One with a row is offered only if the
        // system owns it and it has no words; an empty book of another owner may simply be empty.
        if (!row) {
            QString name = qs("词书 ") + book.dictId;
            std::optional<DictRes> res;
            // The resource is asked for the book's name alone, so a failure must not drop the
            // book: it stays in the list under its id.
            try {
                res = co_await BookResources::getDictRes(book.dictId);
            } catch (const std::exception& e) {
                Global::logger().w(
                    qs("⚠️ 获取词书[%1]资源失败: %2").arg(book.dictId, errorText(e)));
            }
            if (res && res->dict)
                name = res->dict->name;
            toDownload << downloadEntry(book.dictId, name);
        } else if (row->ownerId == Profile::systemOwnerId) {
            const bool hasWords = co_await d.dictWordsDao().hasDictWords(book.dictId);
            if (!hasWords)
                toDownload << downloadEntry(book.dictId, row->name);
        }
    }
    if (!toDownload.isEmpty() && m_mounted)
        co_await openDownloadDialog(toDownload);
}

QCoro::Task<> ProfileModel::setWordsPerDay(int count) {
    if (!m_user || !m_user->id)
        co_return;
    // Shown before it is stored, so the choice appears at once.
    m_user->wordsPerDay = count;
    redraw();
    // From here on only this copy is used, so a load that replaces m_user during the waits cannot
    // change what is written or for whom.
    const UserVo user = *m_user;
    co_await Global::setLoggedInUser(user);
    co_await db().usersDao().updateWordsPerDay(*user.id, count);
    requestSyncDetached();
}

void ProfileModel::setDarkMode(bool on) {
    m_isDarkMode = on;
    redraw();
    // The write is not waited for; the switch and the program's appearance change without it.
    runDetached(db().localParamsDao().saveIsDarkMode(on), qs("保存夜间模式"));
    DarkMode::instance().setIsDarkMode(on);
}

QCoro::Task<ProfileModel::ProfileSave> ProfileModel::saveProfile(QString email, QString nickName,
                                                                 QString password, QString password2) {
    // Needed because the model's own state is written after the waits, when the tab may already
    // have let go of it.
    auto self = shared_from_this();
    if (!Global::loggedInUser)
        co_return ProfileSave{};
    const QString id = Global::loggedInUser->id;
    UserBo::UntypedResult result =
        co_await UserBo::instance().updateUserInfo(email, nickName, password, password2, id);
    if (!result.success)
        ToastUtil::error(result.msg.value_or(QString()));
    else
        ToastUtil::info(qs("修改成功"));
    // Also after a refusal: the back end may have kept another address than the one typed, and the
    // screen shows the row as it now is.
    Result<UserVo> fresh = co_await UserBo::instance().getLoggedInUser();
    if (fresh.success && fresh.data && m_mounted) {
        m_user = *fresh.data;
        presetFrom(*fresh.data);
        redraw();
    }
    ProfileSave outcome;
    outcome.saved = result.success;
    // UserBo::updateUserInfo gives this code only when it failed before its first write. A failure
    // after that write, or a refusal such as an address in use, leaves both flags false.
    outcome.nothingWritten = !result.success && result.code == UserBo::storageFailureCode;
    co_return outcome;
}

QCoro::Task<bool> ProfileModel::unRegister() {
    if (!Global::loggedInUser) {
        ToastUtil::error(qs("用户未登录"));
        co_return false;
    }
    // Copied first, since a successful UserBo::unRegister resets Global::loggedInUser.
    const QString id = Global::loggedInUser->id;
    UserBo::UntypedResult result = co_await UserBo::instance().unRegister(id);
    if (!result.success) {
        ToastUtil::error(result.msg.value_or(QString()));
        co_return false;
    }
    ToastUtil::info(qs("账户已注销"));
    co_return true;
}

QCoro::Task<bool> ProfileModel::wipeLocalData() {
    std::exception_ptr failure;
    try {
        // The tables go first: if emptying them throws, the sessions are kept and the learners
        // still stored can go on using them.
        co_await db().wipeAllTables();
        // Every learner is gone from here, and with them their sessions with the back end.
        if (PersistentCookieJar* jar = Api::client().sessions())
            jar->forgetAllSessions();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ErrorHandler::handleError(failure, qs("清空所有表"), true);
        co_return false;
    }
    ToastUtil::info(qs("已清空所有表"));
    co_return true;
}

QCoro::Task<QList<LearningBookCard>> ProfileModel::loadCards() {
    QList<LearningBookCard> cards;
    if (!m_studyProgress)
        co_return cards;
    // A copy, because a load may replace m_studyProgress while the rows are being read.
    const QList<LearningDict> books = m_studyProgress->learningDicts;
    for (const LearningDict& book : books) {
        const std::optional<Dict> row = co_await db().dictsDao().findById(book.dictId);
        // A book whose row is not stored here gets no card, so there may be fewer cards than
        // learning books.
        if (row)
            cards << LearningBookCard{book, *row};
    }
    co_return cards;
}

QCoro::Task<qint64> ProfileModel::rawBookWordCount(QString dictId) {
    // The inner coroutine reads dictId from the lambda object and not from its own frame, so count
    // must stay a named variable that outlives the wait below.
    std::function<QCoro::Task<qint64>()> count = [dictId]() -> QCoro::Task<qint64> {
        co_return co_await db().dictWordsDao().getDictWordCount(dictId);
    };
    const std::optional<qint64> n =
        co_await ErrorHandler::safeExecute(count, qs("获取生词本单词数量"), false);
    // A failed count is shown as 0, the same as an empty book.
    co_return n.value_or(0);
}

QCoro::Task<std::optional<LearningDict>> ProfileModel::togglePrivileged(LearningDict row) {
    std::exception_ptr failure;
    try {
        // The flag comes from what the database stored and not from negating the row passed in,
        // which may be older than the stored one.
        const bool value = co_await db().learningDictsDao().togglePrivileged(row.userId, row.dictId);
        row.isPrivileged = value;
        requestSyncDetached();
        co_return row;
    } catch (...) {
        failure = std::current_exception();
    }
    Global::logger().e(qs("切换优先取词状态失败: ") + errorText(failure));
    ToastUtil::error(qs("操作失败，请重试"));
    co_return std::nullopt;
}

QCoro::Task<LearningDict> ProfileModel::clearRawBook(LearningDict row) {
    runDetached(db().dictWordsDao().clearDictWord(row.dictId), qs("清空生词本"));
    // Only the fields named here carry over; any other goes back to its default, so a new field
    // that should survive the clearing has to be added here.
    LearningDict fresh;
    fresh.userId = row.userId;
    fresh.dictId = row.dictId;
    fresh.isPrivileged = row.isPrivileged;
    fresh.fetchMastered = row.fetchMastered;
    fresh.createTime = row.createTime;
    fresh.updateTime = row.updateTime;
    fresh.currentWordSeq = 0;
    co_await db().learningDictsDao().saveEntity(fresh, true);
    requestSyncDetached();
    co_return fresh;
}

QCoro::Task<> ProfileModel::deleteLearningBook(LearningDict row) {
    // Waited for before the request, so that the synchronisation finds the deletion already made.
    co_await db().learningDictsDao().deleteEntity(row, true);
    requestSyncDetached();
}
