#include "sync/ChangeMerge.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

const QDateTime base = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00"), Qt::ISODate);

ChangeEntry entry(const QString& id, const QString& operate, const QString& table, const QString& recordId,
                  int seconds) {
    ChangeEntry e;
    e.id = id;
    e.operate = operate;
    e.table_ = table;
    e.recordId = recordId;
    e.record = QStringLiteral("{}");
    e.userId = QStringLiteral("u1");
    e.createTime = base.addSecs(seconds);
    e.updateTime = e.createTime;
    return e;
}

// "id:OPERATE" of each entry, to compare whole lists in one assertion.
QStringList summary(const QList<ChangeEntry>& entries) {
    QStringList out;
    for (const auto& e : entries)
        out << e.id + QLatin1Char(':') + e.operate;
    return out;
}

struct OutcomeRow {
    const char* remoteOp;
    const char* localOp;
    int localMinusRemote; // seconds: > 0 local newer, 0 equal, < 0 remote newer
    const char* upload;   // operate the local entry travels with, or "" when it stays
    const char* apply;    // operate the remote entry is applied with, or "" when it is not
    const char* table = "learningWords";
};

void PrintTo(const OutcomeRow& r, std::ostream* os) {
    *os << r.table << ": R " << r.remoteOp << " / L " << r.localOp << " / l-r=" << r.localMinusRemote;
}

class MergeOutcome : public ::testing::TestWithParam<OutcomeRow> {};

TEST_P(MergeOutcome, OneLocalAndOneRemoteEntryOfTheSameRecord) {
    const OutcomeRow row = GetParam();
    const auto local =
        entry(QStringLiteral("L"), QString::fromLatin1(row.localOp), QString::fromLatin1(row.table),
              QStringLiteral("u1-w1"), 100 + row.localMinusRemote);
    const auto remote = entry(QStringLiteral("R"), QString::fromLatin1(row.remoteOp),
                              QString::fromLatin1(row.table), QStringLiteral("u1-w1"), 100);

    const MergeResult result = mergeChanges({local}, {remote});

    QStringList expectedUpload;
    if (*row.upload)
        expectedUpload << QStringLiteral("L:") + QString::fromLatin1(row.upload);
    QStringList expectedApply;
    if (*row.apply)
        expectedApply << QStringLiteral("R:") + QString::fromLatin1(row.apply);
    EXPECT_EQ(summary(result.first), expectedUpload);
    EXPECT_EQ(summary(result.second), expectedApply);
}

// The whole outcome table: every pair of operations at l > r, l = r and l < r. Times are whole
// seconds, so equal times are common: two writes that tie end with the back end's entry everywhere,
// never with each side taking the other's. A word book's link carries only its position: its update
// (a renumbering) never brings back a link the other side removed, while its insertion still does.
INSTANTIATE_TEST_SUITE_P(
    Table, MergeOutcome,
    ::testing::Values(
        OutcomeRow{"UPDATE", "UPDATE", 1, "UPDATE", ""}, OutcomeRow{"UPDATE", "UPDATE", 0, "", "UPDATE"},
        OutcomeRow{"UPDATE", "UPDATE", -1, "", "UPDATE"},

        OutcomeRow{"UPDATE", "INSERT", 1, "UPDATE", ""}, OutcomeRow{"UPDATE", "INSERT", 0, "", "UPDATE"},
        OutcomeRow{"UPDATE", "INSERT", -1, "", "UPDATE"},

        OutcomeRow{"UPDATE", "DELETE", 1, "DELETE", ""}, OutcomeRow{"UPDATE", "DELETE", 0, "DELETE", ""},
        OutcomeRow{"UPDATE", "DELETE", -1, "", "INSERT"},

        OutcomeRow{"INSERT", "INSERT", 1, "UPDATE", ""}, OutcomeRow{"INSERT", "INSERT", 0, "", "UPDATE"},
        OutcomeRow{"INSERT", "INSERT", -1, "", "UPDATE"},

        OutcomeRow{"INSERT", "DELETE", 1, "DELETE", ""}, OutcomeRow{"INSERT", "DELETE", 0, "DELETE", ""},
        OutcomeRow{"INSERT", "DELETE", -1, "", "INSERT"},

        OutcomeRow{"INSERT", "UPDATE", 1, "UPDATE", ""}, OutcomeRow{"INSERT", "UPDATE", 0, "", "UPDATE"},
        OutcomeRow{"INSERT", "UPDATE", -1, "", "UPDATE"},

        OutcomeRow{"DELETE", "UPDATE", 1, "INSERT", ""}, OutcomeRow{"DELETE", "UPDATE", 0, "", "DELETE"},
        OutcomeRow{"DELETE", "UPDATE", -1, "", "DELETE"},

        OutcomeRow{"DELETE", "INSERT", 1, "INSERT", ""}, OutcomeRow{"DELETE", "INSERT", 0, "", "DELETE"},
        OutcomeRow{"DELETE", "INSERT", -1, "", "DELETE"},

        OutcomeRow{"DELETE", "DELETE", 1, "", ""}, OutcomeRow{"DELETE", "DELETE", 0, "", ""},
        OutcomeRow{"DELETE", "DELETE", -1, "", ""},

        OutcomeRow{"BATCH_DELETE", "UPDATE", 1, "", ""}, OutcomeRow{"BATCH_DELETE", "INSERT", -1, "", ""},
        OutcomeRow{"UPDATE", "BATCH_DELETE", 1, "", ""}, OutcomeRow{"DELETE", "BATCH_DELETE", -1, "", ""},
        OutcomeRow{"BATCH_DELETE", "BATCH_DELETE", 1, "BATCH_DELETE", ""},
        OutcomeRow{"BATCH_DELETE", "BATCH_DELETE", 0, "BATCH_DELETE", ""},
        OutcomeRow{"BATCH_DELETE", "BATCH_DELETE", -1, "BATCH_DELETE", ""},
        OutcomeRow{"MERGE", "UPDATE", 1, "", ""}, OutcomeRow{"UPDATE", "MERGE", -1, "", ""},

        OutcomeRow{"DELETE", "UPDATE", 1, "", "DELETE", "dictWords"},
        OutcomeRow{"UPDATE", "DELETE", -1, "DELETE", "", "dictWords"},
        OutcomeRow{"UPDATE", "UPDATE", 0, "", "UPDATE", "dictWords"},
        OutcomeRow{"DELETE", "INSERT", 1, "INSERT", "", "dictWords"},
        OutcomeRow{"INSERT", "DELETE", -1, "", "INSERT", "dictWords"}));

TEST(ChangeMerge, EntriesOfDifferentRecordsPassThroughInListOrder) {
    const QList<ChangeEntry> local{entry("l1", "INSERT", "learningWords", "u1-w1", 5),
                                   entry("l2", "UPDATE", "users", "u1", 1),
                                   entry("l3", "DELETE", "learningWords", "u1-w2", 9)};
    const QList<ChangeEntry> remote{entry("r1", "UPDATE", "dakas", "u1-20240501", 7),
                                    entry("r2", "INSERT", "learningWords", "u1-w3", 2)};

    const MergeResult result = mergeChanges(local, remote);

    EXPECT_EQ(result.first, local);
    EXPECT_EQ(result.second, remote);
}

TEST(ChangeMerge, EmptyInputsGiveEmptyLists) {
    const MergeResult result = mergeChanges({}, {});
    EXPECT_TRUE(result.first.isEmpty());
    EXPECT_TRUE(result.second.isEmpty());
}

TEST(ChangeMerge, LocalInsertThenUpdateUploadsOneUpdateAtTheInsertsPlace) {
    const MergeResult result = mergeChanges({entry("ins", "INSERT", "learningWords", "u1-w1", 1),
                                             entry("other", "INSERT", "dakas", "u1-20240501", 2),
                                             entry("upd", "UPDATE", "learningWords", "u1-w1", 3)},
                                            {});
    EXPECT_EQ(summary(result.first), (QStringList{"upd:UPDATE", "other:INSERT"}));
}

// Several entries of one record on a side: the record ends with the change of the side whose last
// entry wins against the other side's last, and only that side's entry travels. The local delete
// (t=5) beats the first remote update (t=3) and loses to the second (t=8), which arrives as an
// insertion; the delete does not go out as well, or the back end would drop the row the local
// table takes. Where the back end removed the record after that newer update, both sides end without
// it and nothing travels: the update must not bring the row back here.
TEST(ChangeMerge, SeveralEntriesOfOneRecordTravelOneWayOnly) {
    struct Case {
        QList<ChangeEntry> local;
        QList<ChangeEntry> remote;
        QStringList upload;
        QStringList apply;
    };
    const Case cases[] = {
        {{entry("l", "DELETE", "learningWords", "u1-w1", 5)},
         {entry("r1", "UPDATE", "learningWords", "u1-w1", 3),
          entry("r2", "UPDATE", "learningWords", "u1-w1", 8)},
         {},
         {"r2:INSERT"}},
        {{entry("l", "INSERT", "learningWords", "u1-w1", 5)},
         {entry("r1", "INSERT", "learningWords", "u1-w1", 3),
          entry("r2", "UPDATE", "learningWords", "u1-w1", 5)},
         {},
         {"r2:UPDATE"}},
        {{entry("l1", "INSERT", "learningWords", "u1-w1", 2),
          entry("l2", "UPDATE", "learningWords", "u1-w1", 6)},
         {entry("r1", "INSERT", "learningWords", "u1-w1", 3),
          entry("r2", "UPDATE", "learningWords", "u1-w1", 4)},
         {"l2:UPDATE"},
         {}},
        {{entry("l", "DELETE", "learningWords", "u1-w1", 5)},
         {entry("r1", "UPDATE", "learningWords", "u1-w1", 8),
          entry("r2", "DELETE", "learningWords", "u1-w1", 9)},
         {},
         {}},
        {{entry("l1", "INSERT", "learningWords", "u1-w1", 2),
          entry("l2", "DELETE", "learningWords", "u1-w1", 5)},
         {entry("r1", "INSERT", "learningWords", "u1-w1", 1),
          entry("r2", "DELETE", "learningWords", "u1-w1", 3)},
         {},
         {}},
    };
    for (const Case& c : cases) {
        const MergeResult result = mergeChanges(c.local, c.remote);
        EXPECT_EQ(summary(result.first), c.upload) << summary(c.local).join(u' ').toStdString();
        EXPECT_EQ(summary(result.second), c.apply) << summary(c.local).join(u' ').toStdString();
    }
}

// Both installations rebuilt the raw-word book: the local deletion goes out in front of the local
// rewrite (had they cancelled, the rewrite would land on the other's rows for good).
TEST(ChangeMerge, ABatchDeletionOnBothSidesGoesOutWithTheLocalRewrite) {
    const auto localBatch = entry("lb", "BATCH_DELETE", "dictWords", "BATCH_DELETE_DICTWORDS", 1);
    const auto remoteBatch = entry("rb", "BATCH_DELETE", "dictWords", "BATCH_DELETE_DICTWORDS", 2);

    const MergeResult both = mergeChanges({localBatch, entry("lw", "UPDATE", "dictWords", "d1-w1", 1)},
                                          {remoteBatch, entry("rw", "UPDATE", "dictWords", "d1-w2", 2)});
    EXPECT_EQ(summary(both.first), (QStringList{"lb:BATCH_DELETE", "lw:UPDATE"}));
    EXPECT_EQ(summary(both.second), QStringList{"rw:UPDATE"});

    EXPECT_EQ(summary(mergeChanges({localBatch}, {}).first), QStringList{"lb:BATCH_DELETE"});
    EXPECT_EQ(summary(mergeChanges({}, {remoteBatch}).second), QStringList{"rb:BATCH_DELETE"});
}

// The back end already holds an entry whose answer never arrived (a killed run): it comes back under
// the pending entry's id and travels neither way, while a later local change of that record still
// goes out and a newer remote one of another record is still applied.
TEST(ChangeMerge, AnEntryTheBackEndAlreadyHoldsTravelsNeitherWay) {
    const MergeResult result = mergeChanges(
        {entry("e1", "UPDATE", "users", "u1", 5), entry("e2", "INSERT", "learningWords", "u1-w1", 5),
         entry("e3", "UPDATE", "learningWords", "u1-w1", 9)},
        {entry("e1", "UPDATE", "users", "u1", 5), entry("e2", "INSERT", "learningWords", "u1-w1", 5),
         entry("r1", "UPDATE", "dakas", "u1-20240501", 7)});
    EXPECT_EQ(summary(result.first), QStringList{"e3:UPDATE"});
    EXPECT_EQ(summary(result.second), QStringList{"r1:UPDATE"});
}

// The echoed entry stands for its record's older entries on both sides: the local ones went out
// folded into it, the back end's older ones are behind it there. None of them travels on its own and
// puts an older row back over it; a later remote entry of the record still meets the local ones.
TEST(ChangeMerge, EntriesOfARecordUpToItsEchoTravelNoMore) {
    const MergeResult result = mergeChanges(
        {entry("old", "UPDATE", "learningWords", "u1-w1", 1),
         entry("other", "UPDATE", "learningWords", "u1-w2", 2),
         entry("sent", "UPDATE", "learningWords", "u1-w1", 3), entry("later", "UPDATE", "users", "u1", 4)},
        {entry("before", "UPDATE", "learningWords", "u1-w1", 2),
         entry("sent", "UPDATE", "learningWords", "u1-w1", 3), entry("after", "UPDATE", "users", "u1", 5)});
    EXPECT_EQ(summary(result.first), QStringList{"other:UPDATE"});
    EXPECT_EQ(summary(result.second), QStringList{"after:UPDATE"});
}

TEST(ChangeMerge, TimesCompareAsInstantsWhateverTheirZone) {
    auto local = entry("l", "UPDATE", "users", "u1", 0);
    auto remote = entry("r", "UPDATE", "users", "u1", 0);
    remote.updateTime = local.updateTime.toUTC().addSecs(1); // one second later, written in UTC

    const MergeResult result = mergeChanges({local}, {remote});
    EXPECT_TRUE(result.first.isEmpty());
    EXPECT_EQ(summary(result.second), QStringList{"r:UPDATE"});
}

// After a word-order recovery the pending entries hold an older link entry, the book's batch
// deletion and the rewrite of every link. The older entry's key must not pull the rewrite in front of
// the deletion, or the back end would erase the rewritten link again.
TEST(ChangeMerge, AnEntryAfterABatchDeletionOfItsTableStaysBehindIt) {
    const QList<ChangeEntry> local{
        entry("old", "INSERT", "dictWords", "raw-w1", 1),
        entry("stay", "INSERT", "learningWords", "u1-w1", 1),
        entry("bd", "BATCH_DELETE", "dictWords", "BATCH_DELETE_DICTWORDS", 2),
        entry("re1", "UPDATE", "dictWords", "raw-w1", 2),
        entry("re2", "UPDATE", "dictWords", "raw-w2", 2),
        entry("again", "UPDATE", "learningWords", "u1-w1", 3),
    };

    const MergeResult result = mergeChanges(local, {});

    EXPECT_EQ(summary(result.first),
              (QStringList{"again:UPDATE", "bd:BATCH_DELETE", "re1:UPDATE", "re2:UPDATE"}));
}

TEST(ChangeMerge, ASecondRecoveryKeepsOneDeletionBeforeTheLatestRewrite) {
    const QList<ChangeEntry> local{
        entry("bd1", "BATCH_DELETE", "dictWords", "BATCH_DELETE_DICTWORDS", 1),
        entry("a1", "UPDATE", "dictWords", "raw-w1", 1),
        entry("add", "INSERT", "dictWords", "raw-w9", 2),
        entry("bd2", "BATCH_DELETE", "dictWords", "BATCH_DELETE_DICTWORDS", 3),
        entry("a2", "UPDATE", "dictWords", "raw-w1", 3),
        entry("b2", "UPDATE", "dictWords", "raw-w9", 3),
    };

    const MergeResult result = mergeChanges(local, {});

    EXPECT_EQ(summary(result.first), (QStringList{"bd2:BATCH_DELETE", "a2:UPDATE", "b2:UPDATE"}));
}

// This side added a word to the wrong words and removed it again; another side added it earlier. Only
// the removal, this side's last change of the record, travels: its earlier insertion, newer than the
// other's, must not go out in its place and put the row back on the back end while it is gone here.
TEST(ChangeMerge, OnlyTheLastLocalEntryOfARecordMeetsTheOtherSide) {
    const QList<ChangeEntry> local{
        entry("add", "INSERT", "userWrongWords", "u1-egg", 17),
        entry("other", "INSERT", "bookMarks", "b1", 18),
        entry("del", "DELETE", "userWrongWords", "u1-egg", 20),
    };
    const QList<ChangeEntry> remote{entry("theirs", "INSERT", "userWrongWords", "u1-egg", 3)};

    const MergeResult result = mergeChanges(local, remote);

    EXPECT_EQ(summary(result.first), (QStringList{"del:DELETE", "other:INSERT"}));
    EXPECT_TRUE(result.second.isEmpty());
}

// Two other installations rebuilt the raw-word book one after the other: the back end holds the
// second rewrite. Applied here, the second deletion goes behind everything of the first rewrite, and
// the second rewrite follows it in its own order; a link only the first rewrite held is erased with it.
TEST(ChangeMerge, ALaterBatchDeletionGoesBehindTheEarlierRewriteAndKeepsItsOwnOrder) {
    const QList<ChangeEntry> remote{
        entry("bd1", "BATCH_DELETE", "dictWords", "BATCH_DELETE_DICTWORDS", 1),
        entry("a1", "UPDATE", "dictWords", "raw-apple", 1),
        entry("c1", "UPDATE", "dictWords", "raw-cat", 1),
        entry("e1", "UPDATE", "dictWords", "raw-egg", 1),
        entry("n1", "UPDATE", "dicts", "raw", 1),
        entry("bd2", "BATCH_DELETE", "dictWords", "BATCH_DELETE_DICTWORDS", 2),
        entry("a2", "UPDATE", "dictWords", "raw-apple", 2),
        entry("e2", "UPDATE", "dictWords", "raw-egg", 2),
        entry("d2", "UPDATE", "dictWords", "raw-dog", 2),
        entry("n2", "UPDATE", "dicts", "raw", 2),
    };

    const MergeResult result = mergeChanges({}, remote);

    EXPECT_TRUE(result.first.isEmpty());
    EXPECT_EQ(summary(result.second), (QStringList{"c1:UPDATE", "n2:UPDATE", "bd2:BATCH_DELETE", "a2:UPDATE",
                                                   "e2:UPDATE", "d2:UPDATE"}));
}

} // namespace
