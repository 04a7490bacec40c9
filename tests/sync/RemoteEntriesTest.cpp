#include "BlockOn.h"
#include "TestEnv.h"

#include "common/AppClock.h"
#include "db/Daos.h"
#include "sync/RemoteEntries.h"

#include <gtest/gtest.h>

namespace {

const QString me = QStringLiteral("u1");
const QDateTime at = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00Z"), Qt::ISODate);

UserDbLogDto dto(const QString& id, qint64 version, const QString& table, const QString& userId = me) {
    return UserDbLogDto{
        id, userId, version, QStringLiteral("INSERT"), table, QStringLiteral("r"), QStringLiteral("{}"),
        at, at};
}

UserDbLog entry(const QString& operate, const QString& table, const QString& recordId,
                const QString& record) {
    return UserDbLog{QStringLiteral("e-") + recordId, operate, recordId, record, table, me, 5, at, at};
}

Dict book(const QString& id, const QString& owner, const QString& name) {
    Dict d;
    d.id = id;
    d.isReady = true;
    d.name = name;
    d.ownerId = owner;
    d.visible = true;
    d.createTime = at;
    d.updateTime = at;
    return d;
}

DictWord link(const QString& dictId, const QString& wordId) {
    DictWord d;
    d.dictId = dictId;
    d.wordId = wordId;
    d.seq = 1;
    d.createTime = at;
    d.updateTime = at;
    return d;
}

class RemoteEntriesTest : public ::testing::Test {
protected:
    void SetUp() override { database = MyDatabase::create(home.path() + QStringLiteral("/apply.sqlite")); }
    void TearDown() override { test::blockOn(database->close()); }

    // Applies one entry as a run does; false when it was refused.
    bool apply(const UserDbLog& e, const QSet<QString>& created = {}) {
        UserDbSync::ApplyScope scope;
        scope.createdBooks = created;
        try {
            test::blockOn(UserDbSync::applyEntry(*database, e, me, scope));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    test::TestHome home;
    test::ClockOverride clock{QStringLiteral("2024-05-01T18:00:00.000")};
    std::shared_ptr<MyDatabase> database;
};

} // namespace

// A reply is taken only when it can be right: every entry newer than the version asked from, each id
// with one content (an identical copy is no harm), each the learner's own, word-book entries filed
// under their book whoever sent them. The newest version among the entries is what has arrived.
TEST(RemoteReply, AReplyThatCannotBeRightIsRefusedBeforeAnythingIsWritten) {
    const auto check = [](std::vector<UserDbLogDto> reply) { return UserDbSync::checkReply(reply, 4, me); };
    EXPECT_EQ(check({}), 4);
    EXPECT_EQ(
        check({dto("a", 6, "learning_word"), dto("b", 5, "dict", "other"), dto("a", 6, "learning_word")}), 6);
    EXPECT_ANY_THROW(check({dto("a", 4, "learning_word")}));
    EXPECT_ANY_THROW(check({dto("a", 6, "learning_word", "other")}));
    UserDbLogDto changed = dto("a", 6, "learning_word");
    changed.record = QStringLiteral("{\"x\":1}");
    EXPECT_ANY_THROW(check({dto("a", 6, "learning_word"), changed}));
}

// Whose data an entry is decides whether it is written: another learner's row or a book this
// installation holds as someone else's is refused, a users row of another id is passed over, and the
// learner's own rows are written without logging.
TEST_F(RemoteEntriesTest, EntriesAreWrittenOnlyIntoTheLearnersOwnData) {
    test::blockOn(database->dictsDao().saveEntity(
        book(QStringLiteral("theirs"), QStringLiteral("other"), QStringLiteral("他的词书"))));
    test::blockOn(
        database->dictsDao().saveEntity(book(QStringLiteral("mine"), me, QStringLiteral("生词本"))));

    EXPECT_FALSE(apply(entry(QStringLiteral("UPDATE"), QStringLiteral("dicts"), QStringLiteral("theirs"),
                             book(QStringLiteral("theirs"), me, QStringLiteral("我的")).toJsonText())));
    EXPECT_EQ(test::blockOn(database->dictsDao().findById(QStringLiteral("theirs")))->ownerId,
              QStringLiteral("other"));
    EXPECT_FALSE(
        apply(entry(QStringLiteral("INSERT"), QStringLiteral("dictWords"), QStringLiteral("theirs-w1"),
                    link(QStringLiteral("theirs"), QStringLiteral("w1")).toJsonText())));
    EXPECT_TRUE(apply(entry(QStringLiteral("INSERT"), QStringLiteral("dictWords"), QStringLiteral("mine-w1"),
                            link(QStringLiteral("mine"), QStringLiteral("w1")).toJsonText())));
    EXPECT_TRUE(
        test::blockOn(database->dictWordsDao().getById(QStringLiteral("mine"), QStringLiteral("w1"))));

    UserVumbleLog foreign;
    foreign.id = QStringLiteral("1");
    foreign.userId = QStringLiteral("other");
    foreign.delta = 5;
    foreign.vumble = 5;
    foreign.theTime = at;
    foreign.reason = QStringLiteral("x");
    EXPECT_FALSE(apply(entry(QStringLiteral("INSERT"), QStringLiteral("userVumbleLogs"), QStringLiteral("1"),
                             foreign.toJsonText())));

    User stranger;
    stranger.id = QStringLiteral("other");
    stranger.userName = QStringLiteral("other");
    stranger.levelId = QStringLiteral("L1");
    EXPECT_TRUE(apply(entry(QStringLiteral("UPDATE"), QStringLiteral("users"), QStringLiteral("other"),
                            stranger.toJsonText())));
    EXPECT_FALSE(test::blockOn(database->usersDao().getUserById(QStringLiteral("other"))).has_value());

    EXPECT_FALSE(apply(entry(QStringLiteral("INSERT"), QStringLiteral("learningWords"),
                             QStringLiteral("u1-w"), QStringLiteral("not json"))));
    EXPECT_TRUE(test::blockOn(database->userDbLogsDao().getUserDbLogs(me)).isEmpty());
}

// A book not held here becomes the learner's only as the back end hands one over (its creation among
// the exchange's entries, also when the merge folded it into a later update), and never as a second
// raw-word book; a book handed over and not taken is passed over with its links, and so are links into
// a book never handed over: nothing is written, and the reply carrying them is not refused every time.
TEST_F(RemoteEntriesTest, ABookNotHeldHereIsTakenOnlyFromItsCreation) {
    const auto held = [&](const QString& id) {
        return test::blockOn(database->dictsDao().findById(id)).has_value();
    };
    const auto handed = [&](const char* operate, const QString& id, const char* name,
                            const QList<ChangeEntry>& reply) {
        return apply(entry(QString::fromLatin1(operate), QStringLiteral("dicts"), id,
                           book(id, me, QString::fromUtf8(name)).toJsonText()),
                     UserDbSync::booksCreatedIn(reply));
    };
    const auto creation = [](const QString& id) {
        ChangeEntry e;
        e.operate = QStringLiteral("INSERT");
        e.table_ = QStringLiteral("dicts");
        e.recordId = id;
        return QList<ChangeEntry>{e};
    };
    EXPECT_TRUE(handed("UPDATE", QStringLiteral("unknown"), "英语课本", {}));
    EXPECT_FALSE(held(QStringLiteral("unknown")));
    EXPECT_TRUE(handed("UPDATE", QStringLiteral("raw"), "生词本", creation(QStringLiteral("raw"))))
        << "created, then updated, in one reply";
    EXPECT_TRUE(held(QStringLiteral("raw")));
    EXPECT_TRUE(handed("INSERT", QStringLiteral("raw2"), "生词本", creation(QStringLiteral("raw2"))));
    EXPECT_FALSE(held(QStringLiteral("raw2"))) << "a second raw-word book";
    EXPECT_TRUE(handed("UPDATE", QStringLiteral("raw"), "生词本", {}))
        << "the one held here changes as before";
    const UserDbLog unheldLink =
        entry(QStringLiteral("INSERT"), QStringLiteral("dictWords"), QStringLiteral("raw2-w1"),
              link(QStringLiteral("raw2"), QStringLiteral("w1")).toJsonText());
    EXPECT_TRUE(apply(unheldLink, UserDbSync::booksCreatedIn(creation(QStringLiteral("raw2")))));
    EXPECT_TRUE(apply(unheldLink)) << "a book never handed over: passed over, the reply goes on";
    EXPECT_FALSE(
        test::blockOn(database->dictWordsDao().getById(QStringLiteral("raw2"), QStringLiteral("w1"))));
}
