// A seeded walk of mixed writes on three installations of one learner, synchronised at random, and one
// checker of what every side must hold once all of them have synchronised.
//
// The writes go through the business objects the screens call; the synchronisation is the real one,
// against the stand-in. A fixed seed replays a walk (WELKO_CONVERGENCE_SEED picks one seed,
// WELKO_CONVERGENCE_STEPS the length of the walk); a failure names its seed and prints the walk.
#include "BlockOn.h"
#include "StandIn.h"
#include "SyncTestSupport.h"
#include "TestEnv.h"
#include "TestMainEnv.h"

#include "account/UserBo.h"
#include "api/HttpClient.h"
#include "api/RestClient.h"
#include "api/RowConversions.h"
#include "api/UserVo.h"
#include "common/AppClock.h"
#include "common/DateUtils.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"
#include "common/SyncRequester.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "study/StudyBo.h"
#include "study/StudyRandom.h"
#include "sync/UserDbSync.h"
#include "words/BookmarkBo.h"
#include "words/WordBo.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

const QString email = QStringLiteral("learner@example.com");
const QString firstPassword = QStringLiteral("secret-1");
// The words the learner puts into and takes out of the raw-word book.
const QStringList rawPool{"about", "apple", "bag", "cat", "dog", "egg", "fig", "gum", "hat", "ink"};
// The lists whose places the learner keeps, one bookmark each.
const QStringList listNames{"生词本", "今日新词", "今日旧词",   "今日单词",
                            "已掌握", "错词",     "sys-book-a", "sys-book-b"};
// Chosen once in SetUp() and left alone by the walk, so a study day has a book to draw from. The
// other book is the one toggleOtherBook() adds and drops.
const QString studyBook = QStringLiteral("sys-book-a");
const QString otherBook = QStringLiteral("sys-book-b");
// Two books of 40 give 80 words, fewer than the 90 a day setWordsPerDay() can ask for, which is
// why studyDay() accepts an answer that the words ran short.
constexpr int bookSize = 40;

QString wordIdOf(const QString& spell) {
    return QStringLiteral("w-") + spell;
}

// Rolls 1 to 20 from the walk's own engine, so a replayed seed throws the same dice. The pointer
// is not owned: it aims at the fixture's member, and TearDown() takes the dice out of StudyBo
// before that member dies.
struct SeededDice : Dice {
    std::mt19937* random = nullptr;
    int roll() override { return 1 + int((*random)() % 20); }
};

// Walks the plan from its start and tries other words in stored order: nothing of the walk depends on
// a random source outside the seed.
struct InOrderPicker : DistractorPicker {
    int startIndex(int) override { return 0; }
    std::vector<int> shuffledOrder(int size) override {
        std::vector<int> order;
        // A size of 3 gives 0, 1, 2, and a size of 0 gives an empty order.
        for (int i = 0; i < size; ++i)
            order.push_back(i);
        return order;
    }
};

// One write of a value that the last write should leave behind (a register): a raw word in or out,
// a list's place, a setting. `seen` holds the writes its installation knew of when it was made.
struct Write {
    int id = 0;
    QString value;
    // Copied before the write's own id is added, so a write never counts as having superseded
    // itself.
    QSet<int> seen;
};

// What each installation and the back end are known to know: the writes that reached them through a
// run that went through. A run that was cut counts for nothing here (it may have reached the back end,
// so what it carried only widens what is left open).
struct Knowledge {
    // Grows after a run that went through and left nothing pending. The set of a side also grows
    // with each write remembered there.
    QSet<int> backEnd;
    std::vector<QSet<int>> sides;
};

// The values a register may end with: those of the writes no later write knew of. Several when
// installations wrote without knowing of each other (the merge by time then decides).
QSet<QString> allowedValues(const QList<Write>& writes, const QString& initial) {
    if (writes.isEmpty())
        return {initial};
    // Collects what some later write already knew of. Say write 1 puts a word in, and writes 2
    // (out) and 3 (in) are made on two installations that both know 1 but not each other. Then 1
    // is superseded and the result is {out, in}. With write 3 knowing 1 and 2, the result is {in}.
    // The newest id can be in no other write's set, so a register with writes has at least one
    // allowed value.
    QSet<int> superseded;
    for (const Write& w : writes)
        superseded.unite(w.seen);
    QSet<QString> out;
    for (const Write& w : writes)
        if (!superseded.contains(w.id))
            out.insert(w.value);
    return out;
}

// Brings a JSON field to the text form of the local rows: a number becomes its digits, a string
// stays as it is, and a missing field gives an empty string.
QString text(const QJsonObject& row, const char* key) {
    const QJsonValue v = row.value(QString::fromLatin1(key));
    return v.isDouble() ? QString::number(v.toInteger()) : v.toString();
}
// A missing or non-numeric field becomes -1, the same mark localState() uses for a reading
// position that is not set, so the two sides compare equal.
qint64 number(const QJsonObject& row, const char* key) {
    return row.value(QString::fromLatin1(key)).toInteger(-1);
}
// Takes a time either as a number of milliseconds or as ISO text. Text that is no time gives 0, so
// such a row counts as older than a row saved after 1970.
qint64 msOf(const QJsonValue& v) {
    if (v.isDouble())
        return v.toInteger();
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

// One walk: its seed and how many steps it takes.
struct Walk {
    quint32 seed;
    int steps;
};

// GoogleTest finds this overload by the type's namespace and prints the walk with it in place of
// the raw bytes of the struct.
void PrintTo(const Walk& w, std::ostream* out) {
    *out << "seed " << w.seed << ", " << w.steps << " steps";
}

class ConvergenceTest : public ::testing::TestWithParam<Walk> {
protected:
    // A failed ASSERT here leaves SetUp() and skips the test body, but GoogleTest still calls
    // TearDown(), so the process-wide hooks are taken out in that case too.
    void SetUp() override {
        DbSyncRequester::setHandler({}); // the walk synchronises itself
        standIn.useAsTestProfile();
        Api::resetClient();
        userId = standIn
                     .json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                           QJsonObject{{QStringLiteral("email"), email},
                                       {QStringLiteral("password"), firstPassword}})
                     .value(QStringLiteral("id"))
                     .toString();
        ASSERT_FALSE(userId.isEmpty());
        const UntypedResult login =
            test::blockOn(Api::client().checkUser(email, firstPassword, ClientType::windows, std::nullopt));
        ASSERT_TRUE(login.success && login.data) << login.toString().toStdString();
        // Added after the login. syncHere() arms it for one run through its countdown and disarms
        // it afterwards.
        Api::client().http().addInterceptor(killer);
        ToastUtil::setPresenter(&toasts);
        // Gathers error lines alone. syncHere() compares the length of this list before and after
        // a run, to catch a run that reports success while it logged an error.
        Global::logger().setSink([this](Logger::Level level, const QString& line) {
            if (level == Logger::Level::error)
                errorLines << line;
        });
        StudyBo::instance().setDistractorPicker(std::make_shared<InOrderPicker>());
        // The engine must be in place before StudyBo gets the dice, because roll() uses the
        // pointer without checking it.
        dice->random = &random;
        StudyBo::instance().setDice(dice);
        test::blockOn(KeyValueStore::instance().setString(QStringLiteral("currentUserId"), userId));
        Global::currentUserId = userId;

        UserVo vo = UserVo::fromJson(*login.data);
        vo.lastLoginTime = AppClock::now();
        const User row = userVo2User(vo);
        // The balance before any points history. check() expects a balance to equal this plus the
        // deltas of the history: a start of 100 with deltas 5 and 12 has to end at 117.
        startBalance = row.vumble;
        for (int i = 0; i < 3; ++i) {
            sides[i].database = MyDatabase::create(home.path() + QStringLiteral("/side%1.sqlite").arg(i));
            use(i);
            seedDictionary();
            test::blockOn(db().usersDao().saveUser(row, false));
            test::blockOn(db().userStudyStepsDao().initUserStudySteps(userId));
            // The first use(i) ran while this file had no users row yet. This second call loads
            // the logged-in user from the row just saved.
            use(i);
        }
        // remember() and syncHere() index this by installation, so the three sets must exist
        // before the walk begins. They start empty.
        knowledge.sides.resize(3);
        // The learner chose a book on the first installation.
        use(0);
        chooseBook(studyBook, true);
        // In the first round installation 0 runs before 1 and 2 have sent their own first rows, so
        // it can take those in the second round at the earliest. These runs bypass syncHere(),
        // which is fine for the bookkeeping: no write has been remembered yet.
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 3; ++i) {
                use(i);
                ASSERT_NO_THROW(test::blockOn(syncUserDb(userId)));
            }
    }
    // Undoes what SetUp() hung on process-wide objects. The log sink captures this fixture, the
    // dice point at its engine and the toast presenter is its member, so none of them may stay
    // installed once the fixture is gone.
    void TearDown() override {
        UserDbSync::setUploadLimits({});
        StudyBo::instance().setDice(nullptr);
        StudyBo::instance().setDistractorPicker(nullptr);
        Global::logger().setSink({});
        ToastUtil::setPresenter(nullptr);
        Global::loggedInUser.reset();
        Global::currentUserId.reset();
        setDb(nullptr);
        Api::resetClient();
    }

    // The dictionary data every installation downloads alike: the words of the raw-word pool and two
    // shared books.
    void seedDictionary() {
        // A fixed time, not the test clock, so the seeded rows come out identical in all three
        // files.
        const QDateTime at = QDateTime::fromString(QStringLiteral("2024-01-01T08:00:00Z"), Qt::ISODate);
        QList<Word> words;
        QList<MeaningItem> meanings;
        QList<DictWord> links;
        // Adds one word with one meaning to the lists. The rows are inserted together at the end,
        // after both loops have filled the lists.
        const auto word = [&](const QString& id, const QString& spell, const QString& dict) {
            Word w;
            w.id = id;
            w.spell = spell;
            w.popularity = 1;
            w.createTime = at;
            words << w;
            MeaningItem m;
            m.id = QStringLiteral("m-") + id;
            m.wordId = id;
            m.dictId = dict;
            m.ciXing = QStringLiteral("n.");
            m.meaning = QStringLiteral("释义") + spell;
            m.popularity = 1;
            m.createTime = at;
            meanings << m;
        };
        for (const QString& spell : rawPool)
            word(wordIdOf(spell), spell, QStringLiteral("0"));
        for (const QString& book : {studyBook, otherBook}) {
            Dict d;
            d.id = book;
            d.name = book;
            d.wordCount = bookSize;
            d.ownerId = QStringLiteral("15118");
            d.isReady = true;
            d.isShared = true;
            d.visible = true;
            d.createTime = at;
            test::blockOn(db().insert(d));
            for (int n = 1; n <= bookSize; ++n) {
                // The number is padded to three digits, so word 7 of the first book is
                // sys-book-a-w007.
                const QString id = book + QStringLiteral("-w%1").arg(n, 3, 10, QLatin1Char('0'));
                word(id, QStringLiteral("spell-") + id, book);
                // The place in the book runs from 1 to bookSize without gaps, in step with the
                // number in the word's id.
                links << DictWord{book, id, n, at, std::nullopt};
            }
        }
        test::blockOn(db().insertAll(words));
        test::blockOn(db().insertAll(meanings));
        test::blockOn(db().insertAll(links));
    }

    // The installation's machine is the one running: its zone, its clock (off by its skew), its file,
    // and the program's logged-in user read from that file.
    void use(int side) {
        current = side;
        // The zone belongs to the whole process, so it changes with the installation. tzset()
        // makes the C library take up the new value before any local date is worked out for this
        // side.
        setenv("TZ", zones[side], 1);
        tzset();
        // An installation's clock is the common true time plus its own error. With a skew of
        // -60000 it shows one minute less than trueNow.
        clock.clock().set(trueNow.addMSecs(sides[side].skewMs));
        setDb(sides[side].database);
        // Drops the user of the installation that was current before, so the load below starts
        // from nothing.
        Global::loggedInUser.reset();
        test::blockOn(Global::loadUserFromDb());
    }
    // Moves the true time, which all installations share. The current clock follows at once, and
    // the others catch up when use() next selects them.
    void advance(qint64 ms) {
        trueNow = trueNow.addMSecs(ms);
        clock.clock().set(trueNow.addMSecs(sides[current].skewMs));
    }
    // The installation's process was killed: the next start opens its file again.
    void restart(int side) {
        // The path has to be read first, as the next lines give up the database object it comes
        // from.
        const QString path = sides[side].database->filePath();
        // Both references held here, the global one and the side's, go before the file is opened
        // again. Otherwise the old object would live on beside the new one. Skew and knowledge
        // stay as they were: a killed process loses neither its machine's clock nor the writes in
        // its file.
        setDb(nullptr);
        sides[side].database.reset();
        sides[side].database = MyDatabase::create(path);
        use(side);
    }

    // Brings the row to the wanted state and writes nothing if it is there already: choosing a
    // chosen book or dropping an absent one leaves no change behind.
    void chooseBook(const QString& book, bool chosen) {
        // As the book choice's confirm writes the learner's books: one transaction, logged.
        const QString user = userId;
        test::blockOn(db().transaction([user, book, chosen](Tx& tx) -> QCoro::Task<> {
            const std::optional<LearningDict> existing = co_await tx.learningDictsDao().findById(user, book);
            if (existing && !chosen)
                co_await tx.learningDictsDao().deleteEntity(*existing, true);
            if (!existing && chosen) {
                LearningDict row;
                row.userId = user;
                row.dictId = book;
                row.isPrivileged = false;
                row.fetchMastered = false;
                row.createTime = AppClock::now();
                co_await tx.learningDictsDao().saveEntity(row, true);
            }
        }));
    }

    void note(const QString& line) {
        // A line reads like "12 [1 +60] words per day 30": its index in the log, the installation,
        // the clock's error in seconds and the text. The plus sign is added by hand because a
        // positive number prints without one.
        log << QStringLiteral("%1 [%2 %3%4] %5")
                   .arg(log.size())
                   .arg(current)
                   .arg(sides[current].skewMs >= 0 ? QStringLiteral("+") : QString())
                   .arg(sides[current].skewMs / 1000)
                   .arg(line);
    }
    // Names the line noted last, log.size() - 1, so a reader can find the place in the printed
    // walk.
    void problem(const QString& what) {
        problems << QStringLiteral("step %1: %2").arg(log.size() - 1).arg(what);
    }
    // Ids start at 1 and rise across all registers and installations, in the order the writes are
    // made.
    int nextWrite() { return ++writes; }
    void remember(QMap<QString, QList<Write>>& registers, const QString& key, const QString& value) {
        // Suppose the installation knows {2, 5} and this write gets id 7. It is stored with seen
        // {2, 5}, and the installation then knows {2, 5, 7}, so its next write of the same
        // register supersedes 7. The sets mix ids of all registers, which does no harm:
        // allowedValues() looks up just the ids of the register it is given.
        const int id = nextWrite();
        registers[key] << Write{id, value, knowledge.sides[current]};
        knowledge.sides[current].insert(id);
    }

    // ---- the writes, as the screens make them ---------------------------------------------------------

    void addRawWord() {
        const QString spell = rawPool.at(int(random() % rawPool.size()));
        const Result<DictWordVo> added = test::blockOn(WordBo::instance().addRawWord(spell));
        note(QStringLiteral("add raw word %1: %2").arg(spell, added.msg.value_or(QString())));
        // A word that is already in the book is a regular answer. It changes nothing, so it is
        // neither remembered as a write nor counted as a problem.
        if (added.success)
            remember(rawWords, wordIdOf(spell), QStringLiteral("in"));
        else if (added.msg != QStringLiteral("单词已在生词本中"))
            problem(QStringLiteral("adding a raw word failed: ") + added.msg.value_or(QString()));
    }
    void removeRawWord() {
        const QStringList present = localRawWords();
        // With nothing to remove the turn becomes an addition, which also keeps the modulo below
        // from dividing by zero.
        if (present.isEmpty())
            return addRawWord();
        // The entries are word ids, the same keys addRawWord() builds with wordIdOf(), so both
        // methods write to the same register.
        const QString word = present.at(int(random() % present.size()));
        const Result<std::monostate> removed = test::blockOn(WordBo::instance().deleteRawWord(word));
        note(QStringLiteral("remove raw word %1: %2").arg(word, removed.msg.value_or(QString())));
        if (removed.success)
            remember(rawWords, word, QStringLiteral("out"));
        else
            problem(QStringLiteral("removing a raw word failed: ") + removed.msg.value_or(QString()));
    }
    void saveBookmark() {
        // Lists of one installation's own (WELKO_CONVERGENCE_OWN_LISTS=1) let a walk look past a fault of
        // lists saved on several installations.
        const QString name =
            listNames.at(int(random() % listNames.size())) +
            (qEnvironmentVariableIntValue("WELKO_CONVERGENCE_OWN_LISTS") == 1 ? QString::number(current)
                                                                              : QString());
        const QString spell = rawPool.at(int(random() % rawPool.size()));
        // A place from 0 to 49. It is not tied to the length of any list.
        const int position = int(random() % 50);
        const Result<std::monostate> saved =
            test::blockOn(BookmarkBo::instance().saveBookMark(name, spell, position, userId));
        note(QStringLiteral("bookmark %1 = %2@%3: %4")
                 .arg(name, spell)
                 .arg(position)
                 .arg(saved.msg.value_or(QString())));
        // The value is spelling and place in one, such as apple@12. check() builds the same text
        // from the stored row, so the two formats must change together.
        if (saved.success)
            remember(bookmarks, name, spell + QLatin1Char('@') + QString::number(position));
        else
            problem(QStringLiteral("saving a bookmark failed: ") + saved.msg.value_or(QString()));
    }
    // The study day's writes of the other book's row (its reading position) bring the row back where
    // another installation dropped the book meanwhile: a write of the book choice like any other.
    QString otherBookRow() {
        // A fingerprint of the row: reading position and update time in one string, empty when the
        // row is absent. study() compares two of them to see whether the day wrote to the book.
        const std::optional<LearningDict> row =
            test::blockOn(db().learningDictsDao().findById(userId, otherBook));
        return row ? QStringLiteral("%1 %2")
                         .arg(row->currentWordSeq.value_or(-1))
                         .arg(row->updateTime.value_or(QDateTime()).toMSecsSinceEpoch())
                   : QString();
    }
    void study() {
        // Taken before the day runs. A change counts as a choice of the book just when the row was
        // there beforehand. If it was missing, the day's result is not remembered.
        const QString before = otherBookRow();
        studyDay();
        if (!before.isEmpty() && otherBookRow() != before)
            remember(bookChoice, otherBook, QStringLiteral("in"));
    }
    void studyDay() {
        // Prepares the day, then answers a few cards. Each answer returns the next card, so the
        // loop carries one result forward and ends on an error, on missing data or when the day is
        // finished.
        const Result<std::vector<int>> prepared = test::blockOn(StudyBo::instance().prepareForStudy());
        if (!prepared.success) {
            // The learner's books may run short of new words for a large daily count: an answer, not
            // a failure.
            if (prepared.msg == QStringLiteral("未取到足够单词"))
                return note(QStringLiteral("prepare: ") + prepared.msg.value_or(QString()));
            note(QStringLiteral("prepare: ") + prepared.msg.value_or(QString()));
            problem(QStringLiteral("preparing the day failed: ") + prepared.msg.value_or(QString()));
            return;
        }
        // One to six turns, so most days are left part way through and later steps meet a
        // half-studied day.
        const int answers = 1 + int(random() % 6);
        QStringList seen;
        // Fetches the first card without answering one. As used in this loop, the first two flags
        // say right and mastered, the third enters the review, and the last marks a call that
        // carries an answer.
        Result<GetWordResult> card =
            test::blockOn(StudyBo::instance().getNextWord(false, false, false, false));
        for (int i = 0; i < answers && card.success && card.data; ++i) {
            if (card.data->finished.value_or(false))
                break;
            // Entering the review takes up one of the turns but answers no word, and the clock
            // does not move for it.
            if (card.data->shouldEnterReviewMode.value_or(false)) {
                seen << QStringLiteral("review");
                card = test::blockOn(StudyBo::instance().getNextWord(false, false, true, false));
                continue;
            }
            // Two answers in three are right, and one in eight of those marks the word as
            // mastered. The second draw happens just after a right answer, so swapping the
            // operands would shift all later draws and change what a seed replays.
            const bool right = random() % 3 != 0;
            const bool mastered = right && random() % 8 == 0;
            seen << QStringLiteral("%1%2").arg(right ? QStringLiteral("right") : QStringLiteral("wrong"),
                                               mastered ? QStringLiteral("+mastered") : QString());
            card = test::blockOn(StudyBo::instance().getNextWord(right, mastered, false, true));
            // Less than 400 ms per answer, so several answers can fall within the same second and
            // their rows carry close times.
            advance(random() % 400);
        }
        note(QStringLiteral("study [%1]: %2").arg(seen.join(QLatin1Char(' ')), card.code));
        // The skewed clocks and the passing days can move an installation to another date in the
        // middle of its study. The answer that a new day has begun is therefore accepted, while
        // any other error is a problem.
        if (!card.success && card.code != QStringLiteral("NEW_DAY"))
            problem(QStringLiteral("an answer failed: ") + card.msg.value_or(QString()));
    }
    void checkInAndThrow() {
        const Result<int> checked = test::blockOn(StudyBo::instance().saveDakaRecord());
        QString line = QStringLiteral("check in: ") + checked.msg.value_or(QString());
        // Checking in twice on a day is an expected answer, as the walk may choose this step
        // several times before the date changes.
        if (!checked.success && checked.code != StudyBo::alreadyCheckedInCode())
            problem(QStringLiteral("checking in failed: ") + checked.msg.value_or(QString()));
        // Read again after the check-in, so that a throw it may have earned is already counted.
        const std::optional<User> me = test::blockOn(db().usersDao().getUserById(userId));
        // Throws in three of four cases when a chance is left. The rest keep their chance, so that
        // chances from several installations can pile up and have to be merged.
        if (me && me->throwDiceChance > 0 && random() % 4 != 0) {
            const Result<int> thrown = test::blockOn(StudyBo::instance().throwDiceAndSave());
            line += QStringLiteral(", dice: %1").arg(thrown.data.value_or(-1));
            if (!thrown.success)
                problem(QStringLiteral("throwing the dice failed: ") + thrown.msg.value_or(QString()));
        }
        note(line);
    }
    void setWordsPerDay() {
        // 10, 20 and so on up to 90.
        const int count = 10 * (1 + int(random() % 9));
        test::blockOn(db().usersDao().updateWordsPerDay(userId, count));
        note(QStringLiteral("words per day %1").arg(count));
        remember(settings, QStringLiteral("wordsPerDay"), QString::number(count));
    }
    void setStudySteps() {
        // Word stays active and the walk switches just the meaning step on or off. The choice is
        // not remembered as a register, so the check of it is that all sides hold the same step
        // rows.
        const bool meaning = random() % 2 == 0;
        std::vector<UserStudyStepVo> steps{
            UserStudyStepVo::fromRow(QStringLiteral("Word"), 0, QStringLiteral("Active")),
            UserStudyStepVo::fromRow(QStringLiteral("Meaning"), 1,
                                     meaning ? QStringLiteral("Active") : QStringLiteral("Inactive"))};
        const Result<std::monostate> saved = test::blockOn(StudyBo::instance().saveUserStudySteps(steps));
        note(QStringLiteral("study steps, meaning %1").arg(meaning ? "on" : "off"));
        if (!saved.success)
            problem(QStringLiteral("saving the study steps failed: ") + saved.msg.value_or(QString()));
    }
    void changeProfile() {
        const std::optional<User> me = test::blockOn(db().usersDao().getUserById(userId));
        if (!me)
            return problem(QStringLiteral("no users row"));
        // At most one password change per walk. The counter is tested first, so once it has been
        // used no further number is drawn here.
        const bool password = passwordChanges < 1 && random() % 5 == 0;
        const QString nick = QStringLiteral("学习者%1").arg(random() % 100);
        // The counter is read before it is raised, so the one new password ends in 10.
        const QString newPassword =
            password ? QStringLiteral("secret-%1").arg(10 + passwordChanges++) : QString();
        const UserBo::UntypedResult saved = test::blockOn(UserBo::instance().updateUserInfo(
            me->email.value_or(email), nick, newPassword, newPassword, userId));
        note(QStringLiteral("profile: nick %1%2: %3")
                 .arg(nick, password ? QStringLiteral(", password ") + newPassword : QString(),
                      saved.msg.value_or(QString())));
        if (!saved.success)
            return problem(QStringLiteral("saving the profile failed: ") + saved.msg.value_or(QString()));
        // Nickname and password are separate registers. A later save that changes the nickname
        // alone must not count as having replaced the password.
        remember(settings, QStringLiteral("nickName"), nick);
        if (password)
            remember(settings, QStringLiteral("password"), newPassword);
    }
    void toggleOtherBook() {
        // The new state is the opposite of what this installation holds, which may differ from the
        // others. Two sides can thus choose and drop the book without knowing of each other.
        const bool chosen = !test::blockOn(db().learningDictsDao().findById(userId, otherBook)).has_value();
        chooseBook(otherBook, chosen);
        note(QStringLiteral("book choice: %1 %2").arg(otherBook, chosen ? "chosen" : "dropped"));
        remember(bookChoice, otherBook, chosen ? QStringLiteral("in") : QStringLiteral("out"));
    }
    // A new study day on this installation: the day's preparation clears yesterday's wrong words.
    void newDay() {
        advance(qint64(24) * 3600 * 1000);
        note(QStringLiteral("a day passes"));
        study();
    }
    void skewClock() {
        static const qint64 skews[] = {0, 60'000, -60'000, 3'600'000, -3'600'000, 86'400'000, -86'400'000};
        // Of the seven skews one is zero as well, so the clock is right in 1/3 + 2/3 * 1/7 = 3/7
        // of the draws. The others are off by a minute, an hour or a day, either way.
        const qint64 skew = random() % 3 == 0 ? 0 : skews[random() % 7];
        note(QStringLiteral("clock set to %1 s off").arg(skew / 1000));
        // Kept with the side, so use() and advance() go on applying it. The line noted above still
        // shows the old skew in its brackets.
        sides[current].skewMs = skew;
        clock.clock().set(trueNow.addMSecs(skew));
    }

    // ---- the synchronisation ----------------------------------------------------------------------------

    // One run on the current installation; `killAt` cuts it at that request (-1: not at all), before it
    // goes out or after its answer. A run that returns must have applied everything it read.
    bool syncHere(int killAt = -1, bool afterAnswer = false) {
        // The lists of errors and toasts run through the whole walk. Their lengths now tell later
        // which entries belong to this run.
        const qsizetype logged = errorLines.size();
        const qsizetype toasted = toasts.errors.size();
        // Copied before the run, since it can add this side's writes to the back end's set. The
        // installation may be credited just with what was there to be read.
        const QSet<int> backEndBefore = knowledge.backEnd;
        killer->countdown = killAt;
        killer->afterAnswer = afterAnswer;
        std::string failure;
        // Whatever the run throws ends here as text, so the walk goes on after a cut run, as the
        // learner would after a crash.
        try {
            test::blockOn(syncUserDb(userId));
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "?";
        }
        // A countdown that was set and has dropped below zero means the cut took place. One still
        // at zero or above means the run made fewer requests than that, so a failure then has
        // another cause.
        const bool killed = killer->countdown < 0 && killAt >= 0;
        killer->countdown = -1;
        if (!failure.empty()) {
            note(QStringLiteral("sync failed%1: %2")
                     .arg(killed ? QStringLiteral(" (killed at %1)").arg(killAt) : QString(),
                          QString::fromStdString(failure)));
            // A failure the walk did not bring about itself is a fault of the synchronisation.
            if (!killed)
                problem(QStringLiteral("a run failed uncut: ") + QString::fromStdString(failure));
            // Leaves both knowledge sets alone, so later writes do not count as having superseded
            // what this run may have carried. More end values stay allowed than would with a
            // completed run.
            return false;
        }
        note(QStringLiteral("sync ok"));
        // A run that returned normally must have been silent. One that logged an error or showed
        // an error toast is reported although it did not throw.
        if (errorLines.size() > logged || toasts.errors.size() > toasted) {
            QStringList said = errorLines.mid(logged);
            said << toasts.errors.mid(toasted);
            problem(QStringLiteral("a run said ok while: ") + said.join(QStringLiteral(" | ")));
        }
        // It read everything the back end held before it; what it carried up reached the back end once
        // nothing stayed pending.
        knowledge.sides[current].unite(backEndBefore);
        if (pendingHere().isEmpty())
            knowledge.backEnd.unite(knowledge.sides[current]);
        return true;
    }
    void randomSync() {
        // A third of the runs get a first limit of 1 to 3, so a handful of changes has to go up in
        // several parts and a cut can fall between them.
        if (random() % 3 == 0)
            UserDbSync::setUploadLimits({1 + qsizetype(random() % 3), 1 << 20});
        else
            UserDbSync::setUploadLimits({});
        // One run in six is cut, at one of the requests 0 to 4. A short run may be over before it
        // gets there.
        const bool kill = random() % 6 == 0;
        const int killAt = kill ? int(random() % 5) : -1;
        const bool afterAnswer = random() % 2 == 0;
        const bool ok = syncHere(killAt, afterAnswer);
        // A run that ended before its cut came returns true and needs no restart. After a failed
        // one the file is opened afresh, so what follows sees just what the database kept.
        if (!ok && kill) {
            restart(current);
            note(QStringLiteral("restarted"));
        }
        // The small limits hold for this one run. The final synchronisation uses the default ones.
        UserDbSync::setUploadLimits({});
    }

    // ---- the checker ----------------------------------------------------------------------------------

    QList<UserDbLog> pendingHere() { return test::blockOn(db().userDbLogsDao().getUserDbLogs(userId)); }
    QJsonObject serverState() const {
        return standIn.json(QStringLiteral("GET"), QStringLiteral("/__test/userdb?userId=") + userId);
    }
    QString rawBookHere() {
        const std::optional<Dict> dict = test::blockOn(db().dictsDao().findUserRawDict(userId));
        return dict ? dict->id : QString();
    }
    QStringList localRawWords() {
        QStringList words;
        for (const DictWord& d : test::blockOn(
                 db().select<DictWord>(QStringLiteral("\"dict_id\" = ?"), sqlParams(rawBookHere()))))
            words << d.wordId;
        return words;
    }

    // The learner's synchronised rows as one installation holds them, one line each, sorted; the
    // balance less the points history it holds, and a count of the learner's raw-word books.
    QStringList localState() {
        // These lines are compared as text with those of backEndState(), so a field added or
        // reordered here needs the same change there.
        QStringList out;
        const QString mine = QStringLiteral("\"user_id\" = ?");
        const std::optional<User> me = test::blockOn(db().usersDao().getUserById(userId));
        if (me)
            out << QStringLiteral("user nick=%1 email=%2 wordsPerDay=%3 vumble=%4 dice=%5")
                       .arg(me->nickName.value_or(QString()), me->email.value_or(QString()))
                       .arg(me->wordsPerDay)
                       .arg(me->vumble)
                       .arg(me->throwDiceChance);
        for (const Dict& d :
             test::blockOn(db().select<Dict>(QStringLiteral("\"owner_id\" = ?"), sqlParams(userId)))) {
            out << QStringLiteral("dict %1 %2 count=%3").arg(d.id, d.name).arg(d.wordCount);
            for (const DictWord& w :
                 test::blockOn(db().select<DictWord>(QStringLiteral("\"dict_id\" = ?"), sqlParams(d.id))))
                out << QStringLiteral("dw %1 %2 %3").arg(d.id, w.wordId).arg(w.seq);
        }
        // A reading position that is not set prints as -1, which is what number() gives for the
        // missing field on the other side.
        for (const LearningDict& d : test::blockOn(db().select<LearningDict>(mine, sqlParams(userId))))
            out << QStringLiteral("ld %1 seq=%2 privileged=%3")
                       .arg(d.dictId)
                       .arg(d.currentWordSeq.value_or(-1))
                       .arg(d.isPrivileged);
        for (const LearningWord& w : test::blockOn(db().select<LearningWord>(mine, sqlParams(userId))))
            out << QStringLiteral("lw %1 life=%2 times=%3 order=%4")
                       .arg(w.wordId)
                       .arg(w.lifeValue)
                       .arg(w.learnedTimes)
                       .arg(w.learningOrder);
        for (const MasteredWord& w : test::blockOn(db().select<MasteredWord>(mine, sqlParams(userId))))
            out << QStringLiteral("mw ") + w.wordId;
        for (const UserWrongWord& w : test::blockOn(db().select<UserWrongWord>(mine, sqlParams(userId))))
            out << QStringLiteral("ww ") + w.wordId;
        // A check-in is of a calendar day: the day as this installation's zone reads it.
        for (const Daka& d : test::blockOn(db().select<Daka>(mine, sqlParams(userId))))
            out << QStringLiteral("dk %1 %2")
                       .arg(d.forLearningDate.toLocalTime().date().toString(QStringLiteral("yyyyMMdd")),
                            d.textContent.value_or(QString()));
        for (const UserOper& op : test::blockOn(db().select<UserOper>(mine, sqlParams(userId))))
            out << QStringLiteral("op %1 %2").arg(op.id, op.operType);
        for (const BookMark& b : test::blockOn(db().select<BookMark>(mine, sqlParams(userId))))
            out << QStringLiteral("bm %1 = %2@%3").arg(b.bookMarkName, b.spell).arg(b.position);
        for (const UserStudyStep& st : test::blockOn(db().select<UserStudyStep>(mine, sqlParams(userId))))
            out << QStringLiteral("st %1 %2 %3").arg(st.studyStep).arg(st.index).arg(st.state);
        for (const UserVumbleLog& v : test::blockOn(db().select<UserVumbleLog>(mine, sqlParams(userId))))
            out << QStringLiteral("vl %1 %2").arg(v.id).arg(v.delta);
        // Neither the tables nor the JSON objects need to come in the same order, so both lists
        // are sorted before they are compared.
        out.sort();
        return out;
    }
    // The same rows as the stand-in holds them; a list held there under several ids is the row of the
    // later save (ties: the larger id).
    QStringList backEndState(const QJsonObject& state) {
        const QJsonObject rows = state.value(QStringLiteral("rows")).toObject();
        const auto table = [&](const char* name) { return rows.value(QString::fromLatin1(name)).toObject(); };
        QStringList out;
        const QJsonObject user = table("user").value(userId).toObject();
        // A missing user adds no line, so the comparison shows it as a row that exists on the
        // installations alone.
        if (!user.isEmpty())
            out << QStringLiteral("user nick=%1 email=%2 wordsPerDay=%3 vumble=%4 dice=%5")
                       .arg(text(user, "nickName"), text(user, "email"))
                       .arg(number(user, "wordsPerDay"))
                       .arg(number(user, "vumble"))
                       .arg(number(user, "throwDiceChance"));
        // Filled by the dict loop and read by the link loop after it. A link carries its book's id
        // but not the owner, so the books have to be gone through first.
        QSet<QString> ownBooks;
        for (const QJsonValue& v : table("dict")) {
            const QJsonObject d = v.toObject();
            if (text(d, "ownerId") != userId)
                continue;
            ownBooks.insert(text(d, "id"));
            out << QStringLiteral("dict %1 %2 count=%3")
                       .arg(text(d, "id"), text(d, "name"))
                       .arg(number(d, "wordCount"));
        }
        for (const QJsonValue& v : table("dict_word")) {
            const QJsonObject w = v.toObject();
            // Keeps the links of the learner's own books. localState() likewise lists links just
            // for the books the learner owns, so the shared books stay out of the comparison.
            if (ownBooks.contains(text(w, "dictId")))
                out << QStringLiteral("dw %1 %2 %3")
                           .arg(text(w, "dictId"), text(w, "wordId"))
                           .arg(number(w, "seq"));
        }
        for (const QJsonValue& v : table("learning_dict")) {
            const QJsonObject d = v.toObject();
            out << QStringLiteral("ld %1 seq=%2 privileged=%3")
                       .arg(text(d, "dictId"))
                       .arg(number(d, "currentWordSeq"))
                       .arg(d.value(QStringLiteral("isPrivileged")).toBool());
        }
        for (const QJsonValue& v : table("learning_word")) {
            const QJsonObject w = v.toObject();
            out << QStringLiteral("lw %1 life=%2 times=%3 order=%4")
                       .arg(text(w, "wordId"))
                       .arg(number(w, "lifeValue"))
                       .arg(number(w, "learnedTimes"))
                       .arg(number(w, "learningOrder"));
        }
        for (const QJsonValue& v : table("mastered_word"))
            out << QStringLiteral("mw ") + text(v.toObject(), "wordId");
        for (const QJsonValue& v : table("user_wrong_word"))
            out << QStringLiteral("ww ") + text(v.toObject(), "wordId");
        const QJsonObject checkIns = table("daka");
        // The day is taken from the last eight characters of the row's key, as in u1-20240501,
        // which gives 20240501. It needs no zone, while a local row's time is turned into a day in
        // the installation's zone.
        for (auto it = checkIns.begin(); it != checkIns.end(); ++it)
            out << QStringLiteral("dk %1 %2").arg(it.key().right(8), text(it->toObject(), "textContent"));
        for (const QJsonValue& v : table("user_oper"))
            out << QStringLiteral("op %1 %2").arg(text(v.toObject(), "id"), text(v.toObject(), "operType"));
        // Holds one row per list name: the first seen, replaced whenever a later save of the same
        // name turns up.
        QMap<QString, QJsonObject> marks;
        for (const QJsonValue& v : table("book_mark")) {
            const QJsonObject b = v.toObject();
            const QString name = text(b, "bookMarkName");
            const auto held = marks.constFind(name);
            // With update times 2000 and 3000 the second row stays. With equal times the ids
            // decide, compared as text, so the result does not depend on the order in which the
            // rows are read.
            const auto later = [&](const QJsonObject& x, const QJsonObject& y) {
                const qint64 a = msOf(x.value(QStringLiteral("updateTime")));
                const qint64 c = msOf(y.value(QStringLiteral("updateTime")));
                return a != c ? a > c : text(x, "id") > text(y, "id");
            };
            if (held == marks.constEnd() || later(b, *held))
                marks.insert(name, b);
        }
        for (const QJsonObject& b : marks)
            out << QStringLiteral("bm %1 = %2@%3")
                       .arg(text(b, "bookMarkName"), text(b, "spell"))
                       .arg(number(b, "position"));
        for (const QJsonValue& v : table("user_study_step")) {
            const QJsonObject st = v.toObject();
            out << QStringLiteral("st %1 %2 %3")
                       .arg(text(st, "studyStep"))
                       .arg(number(st, "index"))
                       .arg(text(st, "state"));
        }
        for (const QJsonValue& v : table("user_vumble_log"))
            out << QStringLiteral("vl %1 %2")
                       .arg(text(v.toObject(), "id"))
                       .arg(number(v.toObject(), "delta"));
        out.sort();
        return out;
    }

    // Every side synchronises until a whole round leaves nothing pending anywhere and every side at the
    // back end's version (a bounded number of rounds), with the clocks set right.
    void syncUntilQuiet() {
        // The clocks are set right before anything else is written, so no time from a wrong clock
        // is added while the sides settle.
        for (Side& s : sides)
            s.skewMs = 0;
        for (int round = 0; round < 5; ++round) {
            // Two seconds per round put the rounds into different seconds, even where times are
            // kept in whole seconds.
            advance(2000);
            bool quiet = true;
            for (int i = 0; i < 3; ++i) {
                use(i);
                // Looks at the pending entries before the run clears them. A side that still had
                // something to send makes the round count as not quiet, whatever the run achieves.
                quiet = !pendingHere().isEmpty() ? false : quiet;
                syncHere();
            }
            // Read after all three have run, so a side that ran early and misses what a later one
            // sent shows up with an older version.
            const qint64 version = serverState().value(QStringLiteral("version")).toInteger();
            for (int i = 0; i < 3; ++i) {
                use(i);
                const auto row = test::blockOn(db().userDbVersionsDao().getUserDbVersionByUserId(userId));
                if (!pendingHere().isEmpty() || !row || row->version != version)
                    quiet = false;
            }
            // The first round never ends the loop, so each installation runs at least twice here.
            if (quiet && round > 0)
                return;
        }
        // Rows that go back and forth between the sides without end would show up here.
        problems << QStringLiteral("the final synchronisation did not come to rest in five rounds");
    }

    // Needs the walk to be over, as it changes clocks and databases while it settles them. It
    // records faults instead of asserting, so a lost word on one side does not hide a wrong
    // balance on another.
    void check() {
        note(QStringLiteral("final synchronisation"));
        syncUntilQuiet();
        const QJsonObject state = serverState();
        const QStringList onBackEnd = backEndState(state);
        const QJsonObject rows = state.value(QStringLiteral("rows")).toObject();
        qint64 historyOnBackEnd = 0;
        for (const QJsonValue& v : rows.value(QStringLiteral("user_vumble_log")).toObject())
            historyOnBackEnd += number(v.toObject(), "delta");
        const QJsonObject figures = state.value(QStringLiteral("figures")).toObject();
        if (figures.contains(QStringLiteral("vumble")) &&
            figures.value(QStringLiteral("vumble")).toInteger() != startBalance + historyOnBackEnd)
            problems << QStringLiteral("the stand-in's balance %1 is not %2 + its history %3")
                            .arg(figures.value(QStringLiteral("vumble")).toInteger())
                            .arg(startBalance)
                            .arg(historyOnBackEnd);
        QMap<QString, int> listsOnBackEnd;
        for (const QJsonValue& v : rows.value(QStringLiteral("book_mark")).toObject())
            ++listsOnBackEnd[text(v.toObject(), "bookMarkName")];
        for (int i = 0; i < 3; ++i) {
            use(i);
            const QString who =
                QStringLiteral("installation %1 (%2)").arg(i).arg(QString::fromLatin1(zones[i]));
            const QStringList here = localState();
            if (here != onBackEnd) {
                // Splits the difference by direction: rows that failed to go up or to be deleted
                // here, and rows that never arrived or were deleted too early.
                QStringList onlyHere, onlyThere;
                for (const QString& l : here)
                    if (!onBackEnd.contains(l))
                        onlyHere << l;
                for (const QString& l : onBackEnd)
                    if (!here.contains(l))
                        onlyThere << l;
                problems << QStringLiteral("%1 differs from the stand-in: only here [%2]; only there [%3]")
                                .arg(who, onlyHere.join(QStringLiteral("; ")),
                                     onlyThere.join(QStringLiteral("; ")));
            }
            // Nothing doubled: one raw-word book; the points balance is the history's sum.
            const qint64 rawBooks =
                test::blockOn(db().count<Dict>(QStringLiteral("\"owner_id\" = ? AND \"name\" = ?"),
                                               sqlParams(userId, QStringLiteral("生词本"))));
            // Each installation can create this book by itself, so a wrong merge would show as two
            // books of the same name. None at all is a fault as well.
            if (rawBooks != 1)
                problems << QStringLiteral("%1 holds %2 raw-word books").arg(who).arg(rawBooks);
            qint64 history = 0;
            for (const UserVumbleLog& v : test::blockOn(
                     db().select<UserVumbleLog>(QStringLiteral("\"user_id\" = ?"), sqlParams(userId))))
                history += v.delta;
            const std::optional<User> me = test::blockOn(db().usersDao().getUserById(userId));
            // Catches a balance that was overwritten by another side's while the history rows were
            // merged, or the other way round. A missing users row fails here too, and prints -1.
            if (!me || me->vumble != startBalance + history)
                problems << QStringLiteral("%1: balance %2 is not %3 + history %4")
                                .arg(who)
                                .arg(me ? me->vumble : -1)
                                .arg(startBalance)
                                .arg(history);
            // Nothing lost: each register ends with a value its last writes allow.
            const QStringList words = localRawWords();
            // The comparison above passes if all sides lost the same write. This one does not: a
            // word last put in by a write all later ones knew of must be in the book, on each
            // installation.
            for (auto it = rawWords.cbegin(); it != rawWords.cend(); ++it) {
                const QSet<QString> allowed = allowedValues(*it, QStringLiteral("out"));
                const QString is = words.contains(it.key()) ? QStringLiteral("in") : QStringLiteral("out");
                if (!allowed.contains(is))
                    problems << QStringLiteral("%1: raw word %2 is %3, its last change made it %4")
                                    .arg(who, it.key(), is,
                                         QStringList(allowed.values()).join(QLatin1Char('/')));
            }
            for (auto it = bookmarks.cbegin(); it != bookmarks.cend(); ++it) {
                const std::optional<BookMark> held =
                    test::blockOn(db().bookmarksDao().findByUserIdAndName(userId, it.key()));
                // An absent bookmark reads as "none". That is also the initial value, but a list
                // that appears in this map has at least one save, so "none" is not among its
                // allowed values.
                const QString is = held ? held->spell + QLatin1Char('@') + QString::number(held->position)
                                        : QStringLiteral("none");
                const QSet<QString> allowed = allowedValues(*it, QStringLiteral("none"));
                if (!allowed.contains(is))
                    problems << QStringLiteral("%1: bookmark %2 is %3, its last save made it %4")
                                    .arg(who, it.key(), is,
                                         QStringList(allowed.values()).join(QLatin1Char('/')));
            }
            // The writes come from toggleOtherBook() and from study days that touched the book's
            // row. If one side dropped the book while another studied it unaware, both in and out
            // are allowed.
            for (auto it = bookChoice.cbegin(); it != bookChoice.cend(); ++it) {
                const QString is = test::blockOn(db().learningDictsDao().findById(userId, it.key()))
                                       ? QStringLiteral("in")
                                       : QStringLiteral("out");
                if (!allowedValues(*it, QStringLiteral("out")).contains(is))
                    problems
                        << QStringLiteral("%1: book %2 is %3 against its last choice").arg(who, it.key(), is);
            }
            if (me) {
                // A setting the walk never changed is not looked at. The value held now is passed
                // as the initial one, which has no effect here because a register found in the map
                // has writes.
                const auto settingIs = [&](const QString& key, const QString& is) {
                    const auto found = settings.constFind(key);
                    if (found != settings.constEnd() && !allowedValues(*found, is).contains(is))
                        problems << QStringLiteral("%1: %2 is %3, its last change made it %4")
                                        .arg(who, key, is,
                                             QStringList(allowedValues(*found, is).values())
                                                 .join(QLatin1Char('/')));
                };
                settingIs(QStringLiteral("wordsPerDay"), QString::number(me->wordsPerDay));
                // The password is missing from this list. It is checked below by logging in with
                // it.
                settingIs(QStringLiteral("nickName"), me->nickName.value_or(QString()));
            }
        }
        for (auto it = listsOnBackEnd.cbegin(); it != listsOnBackEnd.cend(); ++it)
            if (it.value() > 1)
                note(QStringLiteral("the stand-in holds list %1 under %2 ids").arg(it.key()).arg(it.value()));
        // The back end takes the password of a last change.
        const auto found = settings.constFind(QStringLiteral("password"));
        if (found != settings.constEnd()) {
            const QSet<QString> allowed = allowedValues(*found, firstPassword);
            bool taken = false;
            // Tries the allowed passwords until one is accepted. The client is a separate one, so
            // the attempts do not pass through the fixture's client or the interceptor that cuts
            // runs.
            for (const QString& password : allowed) {
                RestClient elsewhere(std::make_shared<HttpClient>(), standIn.restUrl());
                taken = taken ||
                        test::blockOn(elsewhere.checkUser(email, password, ClientType::windows, std::nullopt))
                            .success;
            }
            if (!taken)
                problems << QStringLiteral("the back end takes none of the passwords last set: ") +
                                QStringList(allowed.values()).join(QLatin1Char('/'));
        }
    }

    // ---- the walk -----------------------------------------------------------------------------------

    void walk(int steps) {
        for (int step = 0; step < steps; ++step) {
            // A run of edits on one installation, often within one second, then perhaps its run.
            use(int(random() % 3));
            // One to four edits in a row on the same installation. They can touch the same record,
            // so the pending entries of one record have to be folded together before they go up.
            const int edits = 1 + int(random() % 4);
            for (int e = 0; e < edits; ++e) {
                // Sixteen equal chances: two each for adding a raw word, a bookmark and a study
                // day, three for removing a raw word (case 2 and the default), one for each of the
                // others. Adding or moving a case changes what the known seeds replay.
                switch (random() % 16) {
                case 0:
                case 1:
                    addRawWord();
                    break;
                case 2:
                    removeRawWord();
                    break;
                case 3:
                case 4:
                    saveBookmark();
                    break;
                case 5:
                case 6:
                    study();
                    break;
                case 7:
                    checkInAndThrow();
                    break;
                case 8:
                    setWordsPerDay();
                    break;
                case 9:
                    setStudySteps();
                    break;
                case 10:
                    changeProfile();
                    break;
                case 11:
                    toggleOtherBook();
                    break;
                case 12:
                    // A day passes in one of three of these draws, and the others are ordinary
                    // study. Days move slowly, so several steps usually fall on the same date.
                    if (random() % 3 == 0)
                        newDay();
                    else
                        study();
                    break;
                case 13:
                    skewClock();
                    break;
                default:
                    removeRawWord();
                    break;
                }
                // Counts the turns of this loop, clock changes and refused edits included. It is a
                // figure for the report and has no part in the check.
                ++writesMade;
                // Half of the pauses stay under 700 ms, so neighbouring edits often share a
                // second. The rest last from one second to just under 121.
                advance(random() % 2 == 0 ? qint64(random() % 700) : qint64(1000 + random() % 120'000));
            }
            // A third of the steps end without a run, so changes pile up and the installations
            // drift apart before they meet again.
            if (random() % 3 != 0)
                randomSync();
            // Closes and reopens the file about once in 25 steps, also when changes are still
            // pending, which must survive in the database.
            if (random() % 25 == 0) {
                restart(current);
                note(QStringLiteral("killed between steps and restarted"));
            }
        }
    }

    struct Side {
        std::shared_ptr<MyDatabase> database;
        qint64 skewMs = 0;
    };
    // Indexed by installation. At the walk's start, 10:00 UTC, the three read 10:00, 18:00 and
    // 02:00, so for part of the day their calendar dates differ.
    static constexpr const char* zones[3] = {"UTC", "Asia/Shanghai", "America/Los_Angeles"};

    // Declared first and therefore destroyed last: the database files lie in this folder, and the
    // sides that hold them open are gone before it is removed.
    test::TestHome home;
    // 18:00 in Beijing is the 10:00 UTC of trueNow. From the first use() on the clock is set from
    // trueNow, so this value matters just for the time before.
    test::ClockOverride clock{QStringLiteral("2026-12-15T18:00:00.000")};
    test::StandIn standIn;
    QDateTime trueNow = QDateTime::fromString(QStringLiteral("2026-12-15T10:00:00Z"), Qt::ISODate);
    // One engine feeds the choices of the walk and the dice. An extra draw anywhere changes
    // everything after it, and a known seed then replays a different walk.
    std::mt19937 random{GetParam().seed};
    std::shared_ptr<SeededDice> dice = std::make_shared<SeededDice>();
    std::shared_ptr<synctest::Killer> killer = std::make_shared<synctest::Killer>();
    synctest::RecordingToasts toasts;
    QStringList errorLines;
    QString userId;
    qint64 startBalance = 0;
    Side sides[3];
    int current = 0;
    // The last id given out by nextWrite(). It differs from writesMade, as a study day may
    // remember nothing and a profile change may remember two writes.
    int writes = 0;
    int writesMade = 0;
    int passwordChanges = 0;
    Knowledge knowledge;
    // Keyed by word id, list name, setting name and book id. Each entry holds the writes of that
    // one value in the order they were made.
    QMap<QString, QList<Write>> rawWords, bookmarks, settings, bookChoice;
    QStringList log;
    QStringList problems;
};

// The walks of a run: the seed WELKO_CONVERGENCE_SEED names (WELKO_CONVERGENCE_STEPS long, 60 steps
// unless told), else those CI walks. Each of these found a fault before it was mended: a list's
// bookmark saved on two installations (5, 7, 8), a nickname taken back after a lost answer (10, 40
// steps), a rebuild refused behind older entries of the book under a small upload limit (27, 80 steps).
std::vector<Walk> walks() {
    if (qEnvironmentVariableIsSet("WELKO_CONVERGENCE_SEED")) {
        bool ok = false;
        const int steps = qEnvironmentVariable("WELKO_CONVERGENCE_STEPS").toInt(&ok);
        // Falls back to 60 steps when the length is unset, is not a number or is not above zero.
        return {{qEnvironmentVariable("WELKO_CONVERGENCE_SEED").toUInt(), ok && steps > 0 ? steps : 60}};
    }
    return {{5, 60}, {7, 60}, {8, 60}, {10, 40}, {27, 80}};
}

// Writes of every kind the learner's data holds, on three installations in three zones whose clocks run
// off and are set back, synchronised at random with small uploads and runs cut now and then. Once all
// have synchronised, every side holds the same rows, every run that said ok applied all it read, the
// balance is what the points history adds up to, and each value ends as its last writes left it.
TEST_P(ConvergenceTest, ThreeInstallationsEndWithTheSameRowsAndNothingLostOrDoubled) {
    walk(GetParam().steps);
    // Runs whatever the walk has met so far, so the report holds the faults of single steps
    // together with those of the end state.
    check();
    RecordProperty("writes", writesMade);
    // The message carries the seed, the length, the faults and the whole log, as the
    // installations' files are gone with the temporary home after the test.
    if (!problems.isEmpty())
        ADD_FAILURE() << "seed " << GetParam().seed << " (rerun: WELKO_CONVERGENCE_SEED=" << GetParam().seed
                      << " WELKO_CONVERGENCE_STEPS=" << GetParam().steps << ")\n"
                      << problems.join(QLatin1Char('\n')).toStdString() << "\n-- the walk --\n"
                      << log.join(QLatin1Char('\n')).toStdString();
    else
        std::cout << "seed " << GetParam().seed << ": " << writesMade << " writes converged\n";
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConvergenceTest, ::testing::ValuesIn(walks()), [](const auto& info) {
    // Gives names such as seed5steps60. GoogleTest needs them unique and made of letters, digits
    // and underscores, so two walks of one seed must differ in length.
    return "seed" + std::to_string(info.param.seed) + "steps" + std::to_string(info.param.steps);
});

} // namespace
