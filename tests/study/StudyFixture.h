/*
 * Gives study tests a ready environment: a database in a temporary home, a clock that stands
 * still, and predictable replacements for dice, word picking and toasts. SetUp installs these in
 * process-wide objects and TearDown takes most of them out again, so a test starts without its
 * predecessor's data. A test normally calls addUser first, adds books or words, drives StudyBo,
 * and then reads rows or change-log entries back. The seeding helpers write straight to the
 * database.
 */
#pragma once

#include "BlockOn.h"
#include "TestEnv.h"

#include "common/AppClock.h"
#include "common/DateUtils.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "study/LearningService.h"
#include "study/StudyBo.h"

#include <gtest/gtest.h>

namespace studytest {

// Collects toasts in order of arrival, so a test can inspect them instead of having them
// displayed.
struct RecordingToasts : ToastPresenter {
    QList<Toast> shown;
    void present(const Toast& t) override { shown << t; }
};

struct FixedDice : Dice {
    int value;
    explicit FixedDice(int v)
        : value(v) {}
    int roll() override { return value; }
};

// Starts the walk through today's plan where told and tries the other learning words in stored order.
struct FixedPicker : DistractorPicker {
    int start = 0;
    // The modulo keeps the result inside the list: start 5 with size 3 gives 2. An empty list
    // gives 0, which also avoids a division by zero.
    int startIndex(int size) override { return size > 0 ? start % size : 0; }
    // Returns 0 to size - 1 unshuffled, so the choice of distractors is repeatable.
    std::vector<int> shuffledOrder(int size) override {
        std::vector<int> order;
        for (int i = 0; i < size; ++i)
            order.push_back(i);
        return order;
    }
};

// One change-log entry as the tests compare it.
struct Entry {
    QString operate;
    QString table;
    QString recordId;
    bool operator==(const Entry&) const = default;
};
// Lets googletest print readable entries when a comparison fails. It has to stay in the namespace
// of Entry to be found by argument-dependent lookup.
inline std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << e.operate.toStdString() << ' ' << e.table.toStdString() << ' ' << e.recordId.toStdString();
}

// Pads the number to three digits, so wordId("d1", 7) is "d1-w007". Sorting by id then matches
// numeric order up to 999.
inline QString wordId(const QString& book, int n) {
    return book + QStringLiteral("-w%1").arg(n, 3, 10, QChar('0'));
}

// A fresh database in a private home, a clock standing still on a Tuesday morning and one learner
// ("u1") who logged in on this installation.
class StudyFixture : public ::testing::Test {
protected:
    static constexpr auto userId = "u1";

    void SetUp() override {
        // The presenter is a raw pointer to a member of this fixture, so TearDown must clear it
        // before the fixture is destroyed.
        ToastUtil::setPresenter(&toasts);
        setDb(MyDatabase::create(home.path() + QStringLiteral("/study.sqlite")));
        DbSyncRequester::resetCount();
        // StudyBo is a singleton and TearDown leaves its dice alone, so fixed dice from an earlier
        // test are dropped here.
        StudyBo::instance().setDice(nullptr);
        // The picker is shared with StudyBo, so a test can change picker->start later and the
        // change takes effect.
        StudyBo::instance().setDistractorPicker(picker);
    }
    void TearDown() override {
        StudyBo::instance().setDistractorPicker(nullptr);
        Global::loggedInUser = std::nullopt;
        // Closing goes through db(), so it has to happen before the pointer is cleared.
        test::blockOn(db().close());
        setDb(nullptr);
        ToastUtil::setPresenter(nullptr);
    }

    QDateTime now() const { return AppClock::now(); }
    ManualClock& manualClock() { return clock.clock(); }

    static User makeUser(const QString& id, qint64 wordsPerDay) {
        User u;
        u.id = id;
        u.userName = id + QStringLiteral("@example.com");
        u.levelId = QStringLiteral("L1");
        u.wordsPerDay = wordsPerDay;
        u.lastLoginTime = AppClock::now();
        return u;
    }
    // Stores the user row first, then the current user id, and loads the global user last. With
    // logIn false only the row exists and nobody is logged in.
    void addUser(qint64 wordsPerDay = 20, bool logIn = true) {
        test::blockOn(db().insert(makeUser(QString::fromLatin1(userId), wordsPerDay)));
        if (logIn) {
            test::blockOn(KeyValueStore::instance().setString(QStringLiteral("currentUserId"), userId));
            test::blockOn(Global::loadUserFromDb());
        }
    }
    // Adds a word and one meaning but no book entry; addEntry links it to a book. The meaning id
    // contains the book, so adding word x for d1 and d2 keeps both m-d1-x and m-d2-x, while the
    // word row is simply replaced.
    void addWord(const QString& id, const QString& dictId, const QString& ciXing = QStringLiteral("n.")) {
        Word w;
        w.id = id;
        w.spell = QStringLiteral("spell-") + id;
        w.popularity = 1;
        w.pronounce = QStringLiteral("pr-") + id;
        w.createTime = now();
        test::blockOn(db().insert(w, InsertMode::InsertOrReplace));
        MeaningItem m;
        m.id = QStringLiteral("m-") + dictId + QStringLiteral("-") + id;
        m.wordId = id;
        m.dictId = dictId;
        m.ciXing = ciXing;
        m.meaning = QStringLiteral("释义") + id;
        m.popularity = 1;
        m.createTime = now();
        test::blockOn(db().insert(m, InsertMode::InsertOrReplace));
    }
    // A word book of `count` words numbered 1..count, chosen by the learner.
    void addBook(const QString& dictId, int count, bool privileged = false, bool fetchMastered = false,
                 std::optional<QDateTime> chosenAt = std::nullopt,
                 const QString& ciXing = QStringLiteral("n.")) {
        Dict d;
        d.id = dictId;
        d.name = dictId + QStringLiteral(".dict");
        d.wordCount = count;
        d.ownerId = QStringLiteral("15118");
        d.createTime = now();
        test::blockOn(db().insert(d));
        QList<Word> words;
        QList<MeaningItem> items;
        QList<DictWord> entries;
        for (int i = 1; i <= count; ++i) {
            Word w;
            w.id = wordId(dictId, i);
            w.spell = QStringLiteral("spell-") + w.id;
            w.popularity = 1;
            w.createTime = now();
            words << w;
            MeaningItem m;
            m.id = QStringLiteral("m-") + w.id;
            m.wordId = w.id;
            m.dictId = dictId;
            m.ciXing = ciXing;
            m.meaning = QStringLiteral("释义") + w.id;
            m.popularity = 1;
            m.createTime = now();
            items << m;
            // The sequence number starts at 1 and matches the number in the word id.
            entries << DictWord{dictId, w.id, i, now(), std::nullopt};
        }
        test::blockOn(db().insertAll(words));
        test::blockOn(db().insertAll(items));
        test::blockOn(db().insertAll(entries));
        // The clock stands still, so books added without chosenAt share one creation time; pass it
        // when the order of choosing matters.
        chooseBook(dictId, privileged, fetchMastered, chosenAt.value_or(now()));
    }
    void chooseBook(const QString& dictId, bool privileged, bool fetchMastered, const QDateTime& at) {
        LearningDict ld;
        ld.userId = userId;
        ld.dictId = dictId;
        ld.isPrivileged = privileged;
        ld.fetchMastered = fetchMastered;
        ld.createTime = at;
        test::blockOn(db().insert(ld));
    }
    // Leaves the wordCount of the book as addBook set it.
    void addEntry(const QString& dictId, const QString& word, int seq) {
        test::blockOn(
            db().insert(DictWord{dictId, word, seq, now(), std::nullopt}, InsertMode::InsertOrReplace));
    }
    void seedSteps() { test::blockOn(db().userStudyStepsDao().initUserStudySteps(userId)); }

    // This and the next two helpers dereference the lookup without a check, so the row must exist;
    // otherwise the behaviour is undefined.
    User userRow() { return *test::blockOn(db().usersDao().getUserById(userId)); }
    LearningDict bookRow(const QString& dictId) {
        return *test::blockOn(db().learningDictsDao().findById(userId, dictId));
    }
    LearningWord learningWord(const QString& id) {
        return *test::blockOn(db().learningWordsDao().getById(userId, id));
    }
    // Asks the service for today's words, whereas allLearningWords reads the learner's whole
    // table, whether planned for today or not.
    QList<LearningWord> todayPlan() {
        return test::blockOn(LearningService::getTodayLearningWordsFromDb(userId));
    }
    QList<LearningWord> allLearningWords() {
        return test::blockOn(
            db().select<LearningWord>(QStringLiteral("\"user_id\" = ?"), SqlParams{QString(userId)}));
    }
    void storeLearningWord(const LearningWord& w) { test::blockOn(db().upsert(w)); }

    QList<Entry> entries() {
        QList<Entry> out;
        for (const auto& log : test::blockOn(db().userDbLogsDao().getUserDbLogs(userId)))
            out << Entry{log.operate, log.table_, log.recordId};
        return out;
    }
    // The entries written since `mark` (a previous size of entries()).
    QList<Entry> entriesSince(qsizetype mark) { return entries().mid(mark); }
    static int countOf(const QList<Entry>& list, const QString& operate, const QString& table) {
        return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const Entry& e) {
            return e.operate == operate && e.table == table;
        }));
    }

    Result<std::vector<int>> prepare() { return test::blockOn(StudyBo::instance().prepareForStudy()); }
    // By default neither mastered nor nextStage is set and the call moves on to the next word, so
    // next(true) is a plain correct answer.
    Result<GetWordResult> next(bool correct, bool mastered = false, bool nextStage = false,
                               bool moveToNext = true) {
        return test::blockOn(StudyBo::instance().getNextWord(correct, mastered, nextStage, moveToNext));
    }

    // Declared first and therefore destroyed last, so the directory holding the database outlives
    // the other members.
    test::TestHome home;
    test::ClockOverride clock{QStringLiteral("2024-03-05T09:00:00.000")};
    RecordingToasts toasts;
    std::shared_ptr<FixedPicker> picker = std::make_shared<FixedPicker>();
};

} // namespace studytest
