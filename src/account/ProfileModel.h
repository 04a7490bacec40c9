#pragma once

// The state and the operations of the "me" tab: the learner, the study statistics, the 30 day
// states, the feedback counters, the settings, the word-book cards and the account actions. The tab
// owns one model per visit; a load still running when the tab goes on to its end but changes nothing
// that anybody shows.

#include "api/UserVo.h"
#include "api/WordVo.h"
#include "db/Rows.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

struct StudyProgress {
    qint64 learnedDays = 0;
    qint64 dakaDayCount = 0;
    double dakaRatio = 0.0;
    qint64 totalScore = 0;
    int rank = -1;
    qint64 vumble = 0;
    LevelVo level;
    qint64 masteredWordsCount = 0;
    qint64 learningWordsCount = 0;
    QList<LearningDict> learningDicts;
};

// A word-book card: the learner's row and the book's row.
struct LearningBookCard {
    LearningDict learningDict;
    Dict dict;
};

namespace Profile {
// The general dictionary and the owner of the shared system books.
inline const QString generalDictId = QStringLiteral("0");
inline const QString generalDictName = QStringLiteral("通用词典");
inline const QString systemOwnerId = QStringLiteral("15118");
inline const QString rawDictName = QStringLiteral("生词本");

// The eleven words-per-day choices, in order.
const QList<int>& wordsPerDayChoices();
// The name without its last "." part when it ends in ".dict", else the whole name.
QString shortName(const QString& name);
// The name with every ".dict" removed (cards, dialogs).
QString withoutDict(const QString& name);
// "50.0%": the ratio × 100 with exactly one decimal.
QString dakaRatioText(double ratio);
QString rankText(int rank);
// The colour (ARGB) of a day state in the 30-day grid.
quint32 dakaStatusColor(const QString& state);

// The badge of the feedback row: none below one message; the unread count on red, else the total on
// grey.
struct Badge {
    bool shown = false;
    int value = 0;
    bool red = false;
};
Badge msgBadge(int msgCount, int unreadMsgCount);

// A card's progress: position / total when total is at least 1, else 0; the percentage cut toward
// zero and never capped.
struct CardProgress {
    double fraction = 0.0;
    int percent = 0;
};
CardProgress cardProgress(qint64 position, qint64 total);

// The "me" tab listens to the real-time connection for the feedback counters. The connection's room
// installs a subscriber: it takes a reference on the connection, adds the listener and returns what
// removes it again (and gives the reference back). Without one the counters come from the load only.
using RealtimeListener = std::function<void(const QString& event, const QJsonArray& args)>;
using RealtimeSubscriber = std::function<std::function<void()>(RealtimeListener listener)>;
void setRealtimeSubscriber(RealtimeSubscriber subscriber);
} // namespace Profile

class ProfileModel : public QObject, public std::enable_shared_from_this<ProfileModel> {
    Q_OBJECT
public:
    // Opens the download dialog for the books and completes when it has closed.
    using DownloadDialogOpener = std::function<QCoro::Task<>(QList<DictVo> dicts)>;

    static std::shared_ptr<ProfileModel> create();
    ~ProfileModel() override;

    // The tab is gone: nothing is redrawn, no dialog opened, and the real-time listener removed.
    void unmount();
    bool isMounted() const { return m_mounted; }

    void setDownloadDialogOpener(DownloadDialogOpener opener) { m_openDialog = std::move(opener); }

    QCoro::Task<> loadData();
    // A synchronisation ended without failure: the figures it may have brought are loaded again (the
    // load without asking for another synchronisation), unless a load is running.
    void onSyncSucceeded();

    // What a real-time event changes: only "persistentMsgCount" with [unread, total].
    void onSocketEvent(const QString& event, const QJsonArray& args);

    // --- settings ---------------------------------------------------------------------------------
    QCoro::Task<> setWordsPerDay(int count);
    void setDarkMode(bool on);

    // --- account ----------------------------------------------------------------------------------
    // The profile dialog's save. `saved` when all of it was saved; `nothingWritten` when the data file
    // refused it before anything was written (held by another program, unwritable): what was typed
    // can be saved again as it is, and the dialog keeps it.
    struct ProfileSave {
        bool saved = false;
        bool nothingWritten = false;
    };
    QCoro::Task<ProfileSave> saveProfile(QString email, QString nickName, QString password,
                                         QString password2);
    // True when the account was deleted (the caller then opens the login).
    QCoro::Task<bool> unRegister();
    // Every table emptied; true when done (the caller then replaces every route by the login).
    QCoro::Task<bool> wipeLocalData();

    // --- word-book cards --------------------------------------------------------------------------
    QCoro::Task<QList<LearningBookCard>> loadCards();
    static QCoro::Task<qint64> rawBookWordCount(QString dictId);
    // The stored flag flipped; the changed row, or none when it failed ("操作失败，请重试").
    static QCoro::Task<std::optional<LearningDict>> togglePrivileged(LearningDict row);
    // The raw-word book emptied and its position reset; the new row.
    static QCoro::Task<LearningDict> clearRawBook(LearningDict row);
    static QCoro::Task<> deleteLearningBook(LearningDict row);

    // --- state ------------------------------------------------------------------------------------
    bool isDarkMode() const { return m_isDarkMode; }
    const std::optional<UserVo>& user() const { return m_user; }
    const std::optional<StudyProgress>& studyProgress() const { return m_studyProgress; }
    const std::optional<QStringList>& dayStatuses() const { return m_dayStatuses; }
    int msgCount() const { return m_msgCount; }
    int unreadMsgCount() const { return m_unreadMsgCount; }
    bool isReady() const { return m_studyProgress && m_dayStatuses; }
    // A load (or a load after a synchronisation) is running.
    bool isLoading() const { return m_loadsRunning > 0; }
    // Loads of every model, also of pages already closed (a load holds its model): whoever ends the
    // program's connections or database first lets them finish.
    static int loadsRunningAnywhere() { return s_loadsRunning; }
    bool isDakaedToday() const;
    // What the profile dialog shows on opening: the learner's e-mail and nickname as last loaded or
    // saved. Every load presets them anew (its number, counted from 1).
    QString presetEmail() const { return m_presetEmail; }
    QString presetNickName() const { return m_presetNickName; }
    int presetCount() const { return m_presetCount; }

Q_SIGNALS:
    void changed();

private:
    ProfileModel();
    QCoro::Task<> load(bool askForSync);
    QCoro::Task<> loadSteps(bool askForSync);
    QCoro::Task<> checkBooks(QString userId);
    QCoro::Task<> openDownloadDialog(QList<DictVo> dicts);
    void redraw();
    void presetFrom(const UserVo& user);

    bool m_mounted = true;
    bool m_isDarkMode = false;
    std::optional<UserVo> m_user;
    std::optional<StudyProgress> m_studyProgress;
    std::optional<QStringList> m_dayStatuses;
    int m_msgCount = 0;
    int m_unreadMsgCount = 0;
    QString m_presetEmail;
    QString m_presetNickName;
    int m_presetCount = 0;
    DownloadDialogOpener m_openDialog;
    std::function<void()> m_unsubscribe;
    int m_syncListener = 0;
    int m_loadsRunning = 0;
    static inline int s_loadsRunning = 0;
};
