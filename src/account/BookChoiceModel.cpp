/*
 * Holds the state of a screen where a learner chooses word books. loadData syncs, reads the local
 * tables, builds the tabs and fills m_selected and m_initialSelected alike; toggling then changes
 * only m_selected and compares the two for m_hasChanges. save writes the choice in one
 * transaction, has missing words downloaded, then requests a sync. loadData, save and
 * downloadDicts hold a shared pointer to the model, so it outlives their waits, and m_mounted
 * decides whether signals are emitted and freshly loaded data is kept.
 */
#include "account/BookChoiceModel.h"

#include "account/DictDownloadRun.h"
#include "account/ProfileModel.h"
#include "account/UserBo.h"
#include "api/SysDbSync.h"
#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Async.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/LoadingService.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "sync/ThrottledDbSyncService.h"

#include <algorithm>

namespace {

QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Compared as whole names with the stored group names, so a group stays hidden only while its row
// has exactly this spelling.
const QStringList& excludedTabNames() {
    static const QStringList names{qs("蒲公英"), qs("职称"), qs("少儿"), qs("其他")};
    return names;
}

// The rows one load works from. buildTabs keeps pointers into groups and dicts, so these lists
// must stay unchanged while it runs.
struct Catalogue {
    QList<DictGroup> groups;
    QList<GroupAndDictLink> links;
    QList<Dict> dicts;
    QList<LearningDict> learning;
};

// The four reads follow one another without a transaction, so a write in between can leave a link
// whose book isn't in the list; buildTabs skips such links. Only the learning rows are limited to
// the user.
QCoro::Task<Catalogue> readCatalogue(QString userId) {
    MyDatabase& d = db();
    Catalogue c;
    c.groups = co_await d.select<DictGroup>();
    c.links = co_await d.select<GroupAndDictLink>();
    c.dicts = co_await d.select<Dict>();
    c.learning = co_await d.learningDictsDao().getLearningDictsOfUser(userId);
    co_return c;
}

// visible is set without looking at the row because buildTabs passes only visible rows.
DictVo bookEntry(const Dict& row) {
    DictVo d;
    d.id = row.id;
    d.name = row.name;
    d.shortName = Profile::shortName(row.name);
    d.wordCount = static_cast<int>(row.wordCount);
    d.visible = true;
    return d;
}

// The tabs: the root's children (minus the excluded names) by display index, each with the books
// linked to it and to its direct sub-groups, every book once per tab.
QList<DictGroupVo> buildTabs(const Catalogue& c) {
    const DictGroup* root = nullptr;
    for (const DictGroup& g : c.groups)
        if (g.name == QStringLiteral("root")) {
            root = &g;
            break;
        }
    // With no group named "root", the first group without a parent takes its place. If that fails
    // too, for instance with no groups at all, the exception below ends the load.
    if (!root)
        for (const DictGroup& g : c.groups)
            if (!g.parentId || g.parentId->isEmpty()) {
                root = &g;
                break;
            }
    if (!root)
        throw AppError(qs("没有词书分组的根"));
    QList<DictGroup> tabs;
    for (const DictGroup& g : c.groups)
        if (g.parentId == root->id && !excludedTabNames().contains(g.name))
            tabs << g;
    // The stable sort keeps groups with equal display indexes in the order they were read.
    std::stable_sort(tabs.begin(), tabs.end(),
                     [](const DictGroup& a, const DictGroup& b) { return a.displayIndex < b.displayIndex; });
    QHash<QString, const Dict*> dictById;
    for (const Dict& d : c.dicts)
        dictById.insert(d.id, &d);

    QList<DictGroupVo> out;
    for (const DictGroup& tab : tabs) {
        // The tab's own id comes first, so its directly linked books precede those of its
        // sub-groups. Groups two or more levels below the tab are not searched.
        QStringList groupIds{tab.id};
        for (const DictGroup& sub : c.groups)
            if (sub.parentId == tab.id)
                groupIds << sub.id;
        std::vector<DictVo> books;
        // Made anew for each tab: a book linked to a tab and to its sub-group appears once there,
        // at the first link found, yet may appear again under another tab.
        QSet<QString> taken;
        for (const QString& groupId : groupIds)
            for (const GroupAndDictLink& link : c.links) {
                if (link.groupId != groupId || taken.contains(link.dictId))
                    continue;
                const Dict* row = dictById.value(link.dictId);
                if (!row || !row->visible)
                    continue;
                books.push_back(bookEntry(*row));
                taken.insert(link.dictId);
            }
        DictGroupVo vo;
        vo.name = tab.name;
        vo.dicts = std::move(books);
        out << vo;
    }
    return out;
}

} // namespace

// Shared ownership is a precondition for the coroutines below, which call shared_from_this().
std::shared_ptr<BookChoiceModel> BookChoiceModel::create() {
    return std::shared_ptr<BookChoiceModel>(new BookChoiceModel);
}

void BookChoiceModel::redraw() {
    if (m_mounted)
        Q_EMIT changed();
}

// Compares ids only, because entries made by readAndBuild carry nothing but the id while those
// from the tabs are complete.
bool BookChoiceModel::isDictSelected(const DictVo& dict) const {
    return std::any_of(m_selected.begin(), m_selected.end(),
                       [&](const DictVo& d) { return d.id == dict.id; });
}

// Order doesn't matter. Equal sizes plus one-way containment prove equality only while neither
// list repeats an id: [1, 1] against [1, 2] would pass. toggleDictSelectedStatus keeps to this by
// adding a book only when it is absent.
bool BookChoiceModel::setsEqual(const QList<DictVo>& a, const QList<DictVo>& b) {
    if (a.size() != b.size())
        return false;
    return std::all_of(a.begin(), a.end(), [&](const DictVo& x) {
        return std::any_of(b.begin(), b.end(), [&](const DictVo& y) { return x.id == y.id; });
    });
}

void BookChoiceModel::toggleDictSelectedStatus(const DictVo& dict) {
    if (isDictSelected(dict))
        m_selected.removeIf([&](const DictVo& d) { return d.id == dict.id; });
    else
        m_selected << dict;
    // Compared with the loaded choice rather than just set to true, so undoing a change clears it:
    // from {A}, toggling B gives {A, B} and true, and toggling B again gives {A} and false.
    m_hasChanges = !setsEqual(m_selected, m_initialSelected);
    redraw();
}

QList<DictVo> BookChoiceModel::getSelectedDictsOfGroup(const DictGroupVo& group) const {
    QList<DictVo> out;
    if (group.dicts)
        for (const DictVo& d : *group.dicts)
            if (isDictSelected(d))
                out << d;
    return out;
}

// Sums over the tabs, not over m_selected: a chosen book that no tab lists, such as one found only
// in an excluded group, is not counted, and one listed in two tabs counts twice.
int BookChoiceModel::confirmCount() const {
    int n = 0;
    for (const DictGroupVo& g : m_dictGroups)
        n += getSelectedDictsOfGroup(g).size();
    return n;
}

QString BookChoiceModel::failedBooksText(const QList<DictVo>& failed) {
    QStringList names;
    for (const DictVo& d : failed)
        names << DictDownloadRun::displayName(d);
    // The "me" tab offers every chosen book without its words again each time it loads (it may be
    // doing so already, under this message): the learner has nothing to remember.
    return qs("以下词书未能导入：") + names.join(qs("、")) + qs("。“我”页面会自动重新下载");
}

QCoro::Task<> BookChoiceModel::readAndBuild(QString userId) {
    co_await syncSysDb();
    Catalogue c = co_await readCatalogue(userId);
    // An empty book list gets one more sync and read. If it is still empty, the load goes on, and
    // fails only if buildTabs finds no root.
    if (c.dicts.isEmpty()) {
        co_await syncSysDb();
        c = co_await readCatalogue(userId);
    }
    // Everything is built in locals first, so an exception from buildTabs leaves the previous tabs
    // and selection untouched.
    QList<DictGroupVo> tabs = buildTabs(c);
    QList<DictVo> selected;
    for (const LearningDict& l : c.learning) {
        DictVo d;
        d.id = l.dictId;
        selected << d;
    }
    // The screen may have gone during the waits above; the result is then dropped.
    if (!m_mounted)
        co_return;
    m_dictGroups = std::move(tabs);
    m_selected = selected;
    m_initialSelected = selected;
    m_hasChanges = false;
}

// The result tells only whether a user was found to be logged in. A failed sync or read goes to
// the error handler and still returns true.
QCoro::Task<bool> BookChoiceModel::loadData() {
    auto self = shared_from_this();
    m_loading = true;
    redraw();
    // Stays on across the waits below. The catch swallows exceptions, so the reset after it is
    // reached on failure as well.
    disableApiLoading = true;
    std::exception_ptr failure;
    bool loggedIn = true;
    try {
        const std::optional<UserVo> user = co_await Global::refreshLoggedInUser();
        if (!user || !user->id) {
            ToastUtil::error(qs("请先登录"));
            loggedIn = false;
        } else {
            co_await readAndBuild(*user->id);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        ErrorHandler::handleNetworkError(failure, qs("加载词书数据"));
    m_loading = false;
    disableApiLoading = false;
    redraw();
    co_return loggedIn;
}

// The rows are written before the words are fetched, so a failed download leaves the choice saved
// and the result true. False means that an exception reached the outer catch; it doesn't prove
// that nothing was written, since a later stage can throw after the transaction has committed.
QCoro::Task<bool> BookChoiceModel::save() {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        // A copy, so toggles made while the write is waiting don't change what it stores.
        const QList<DictVo> selected = m_selected;
        // A lambda coroutine's captures live in the closure, not in the coroutine's frame, so this
        // object has to last until the awaited call is over.
        std::function<QCoro::Task<bool>()> write = [selected]() -> QCoro::Task<bool> {
            const std::optional<UserVo> user = co_await Global::refreshLoggedInUser();
            if (!user || !user->id)
                throw AppError(qs("用户未登录"));
            const QString userId = *user->id;
            const QString nick = Util::getNickNameOfUser(user);
            auto body = [selected, userId, nick](Tx& tx) -> QCoro::Task<> {
                std::exception_ptr error;
                try {
                    // Only the difference is written. With A and B stored and B and C selected, A
                    // is deleted, B's row keeps its flags and creation time, and C gets a new row.
                    const QList<LearningDict> current =
                        co_await tx.learningDictsDao().getLearningDictsOfUser(userId);
                    for (const LearningDict& row : current) {
                        const bool kept = std::any_of(selected.begin(), selected.end(),
                                                      [&](const DictVo& d) { return d.id == row.dictId; });
                        if (!kept)
                            co_await tx.learningDictsDao().deleteEntity(row, true);
                    }
                    for (const DictVo& book : selected) {
                        const std::optional<LearningDict> existing =
                            co_await tx.learningDictsDao().findById(userId, book.id);
                        if (existing)
                            continue;
                        LearningDict row;
                        row.userId = userId;
                        row.dictId = book.id;
                        row.isPrivileged = false;
                        row.fetchMastered = false;
                        row.createTime = AppClock::now();
                        co_await tx.learningDictsDao().saveEntity(row, true);
                        Global::logger().i(
                            qs("用户[%1]选择了单词书[%2]").arg(nick, book.name.value_or(book.id)));
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                if (error) {
                    Global::logger().e(qs("保存用户词书选择失败: ") + errorText(error));
                    // Logging alone would let the body end normally; the exception has to leave it
                    // for the transaction to be rolled back.
                    std::rethrow_exception(error);
                }
            };
            co_await db().transaction(std::move(body));
            co_return true;
        };
        co_await LoadingUtils::withApiLoading(qs("保存选择..."), write);

        const std::optional<UserVo> again = co_await Global::refreshLoggedInUser();
        if (!again)
            throw AppError(qs("用户未登录"));

        // Failed books produce a message but don't stop the save: the sync below still runs.
        const QList<DictVo> failed = co_await downloadDicts();
        if (!failed.isEmpty())
            ToastUtil::error(failedBooksText(failed));

        // The sync is started detached and not awaited, so its outcome affects neither this
        // loading message nor the result of save.
        std::function<QCoro::Task<bool>()> sync = []() -> QCoro::Task<bool> {
            runDetached(ThrottledDbSyncService::instance().requestSync(), qs("同步数据"));
            co_return true;
        };
        co_await LoadingUtils::withApiLoading(qs("同步数据..."), sync);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorHandler::handleNetworkError(failure, qs("保存用户词书选择"));
    co_return false;
}

// Returns the books that could not be fetched. An empty list also stands for nothing to do, an
// unmounted screen, or an exception already reported here, so save carries on in each of these
// cases.
QCoro::Task<QList<DictVo>> BookChoiceModel::downloadDicts() {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        MyDatabase& d = db();
        const QList<DictVo> selected = m_selected;
        QList<DictVo> toDownload;
        for (const DictVo& book : selected) {
            const std::optional<Dict> row = co_await d.dictsDao().findById(book.id);
            // A book without a local row is queued at once, as there is no owner or word table
            // entry to go by.
            if (!row) {
                toDownload << book;
                continue;
            }
            // A book with another owner is left out, even when it has no words here.
            if (row->ownerId != Profile::systemOwnerId)
                continue;
            const bool hasWords = co_await d.dictWordsDao().hasDictWords(book.id);
            if (!hasWords) {
                // Entries loaded by readAndBuild have no name, so the row's name is filled in on a
                // copy, leaving m_selected as it is.
                DictVo entry = book;
                if (!entry.name)
                    entry.name = row->name;
                toDownload << entry;
            }
        }
        if (toDownload.isEmpty() || !m_mounted)
            co_return QList<DictVo>();
        if (m_openDialog) {
            // The local copy keeps the callable alive through the wait, even if m_openDialog is
            // replaced meanwhile.
            const DownloadDialogOpener opener = m_openDialog;
            co_return co_await opener(toDownload);
        }
        // With no dialog set, the run is driven directly. It lives in this coroutine's frame, so
        // it still exists when its failed books are read after the wait.
        DictDownloadRun run(toDownload);
        co_await run.start();
        co_return run.failedBooks();
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorHandler::handleNetworkError(failure, qs("下载用户词书"));
    co_return QList<DictVo>();
}
