#include "sync/RawBookRules.h"

#include <gtest/gtest.h>

namespace {

const QString book = QStringLiteral("raw");
const QDateTime t0 = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00Z"), Qt::ISODate);

// A link entry of the raw-word book; the link itself was added `addedAt` seconds after t0.
ChangeEntry linkEntry(const QString& id, const QString& operate, const QString& word, int at,
                      int addedAt = 0) {
    DictWord link;
    link.dictId = book;
    link.wordId = word;
    link.seq = 1;
    link.createTime = t0.addSecs(addedAt);
    link.updateTime = link.createTime;
    ChangeEntry e;
    e.id = id;
    e.operate = operate;
    e.table_ = QStringLiteral("dictWords");
    e.recordId = book + QLatin1Char('-') + word;
    e.record = link.toJsonText();
    e.userId = QStringLiteral("u1");
    e.createTime = t0.addSecs(at);
    e.updateTime = e.createTime;
    return e;
}

ChangeEntry rebuildStart(const QString& id, int at) {
    ChangeEntry e = linkEntry(id, QStringLiteral("BATCH_DELETE"), QString(), at);
    e.recordId = QStringLiteral("BATCH_DELETE_DICTWORDS");
    e.record = QStringLiteral("{\"dictId\":\"raw\"}");
    return e;
}

QStringList ids(const QList<ChangeEntry>& entries) {
    QStringList out;
    for (const ChangeEntry& e : entries)
        out << e.id;
    return out;
}

} // namespace

// What this side did to the book is read from its own pending entries: the last entry of a word
// decides, a batch deletion is no change of a word, and an entry the back end already holds (an
// upload whose answer was lost) is no longer this side's own.
TEST(RawBookRules, ThisSidesChangesAreItsOwnPendingEntriesOfTheBook) {
    const QList<ChangeEntry> local{
        linkEntry(QStringLiteral("l1"), QStringLiteral("INSERT"), QStringLiteral("added"), 10),
        linkEntry(QStringLiteral("l2"), QStringLiteral("DELETE"), QStringLiteral("removed"), 20),
        linkEntry(QStringLiteral("l3"), QStringLiteral("INSERT"), QStringLiteral("gone"), 30),
        linkEntry(QStringLiteral("l4"), QStringLiteral("DELETE"), QStringLiteral("gone"), 31),
        linkEntry(QStringLiteral("l5"), QStringLiteral("INSERT"), QStringLiteral("echoed"), 32),
        rebuildStart(QStringLiteral("l6"), 33),
    };
    ChangeEntry otherBook =
        linkEntry(QStringLiteral("l7"), QStringLiteral("INSERT"), QStringLiteral("x"), 34);
    otherBook.recordId = QStringLiteral("rawer-x");
    const QList<ChangeEntry> withOther = QList<ChangeEntry>(local) << otherBook;
    const QList<ChangeEntry> remote{local[4]};

    const UserDbSync::OwnBookChanges own = UserDbSync::ownBookChanges(withOther, remote, book);
    EXPECT_EQ(QStringList(own.added.keys()), QStringList{QStringLiteral("added")});
    EXPECT_EQ(own.added.value(QStringLiteral("added")), t0.addSecs(10));
    QStringList removed = own.removed.keys();
    removed.sort();
    EXPECT_EQ(removed, (QStringList{QStringLiteral("gone"), QStringLiteral("removed")}));
}

// The other sides' entries replayed here keep their order and a rebuild's batch deletion, leave out a
// word this side removed unless another side added it anew after the removal; this side's addition
// that another side removed at the same second or later is not put back.
TEST(RawBookRules, TheOtherSidesEntriesAreReplayedAroundThisSidesRemovalsAndAdditions) {
    const QList<ChangeEntry> local{
        linkEntry(QStringLiteral("l1"), QStringLiteral("DELETE"), QStringLiteral("removed"), 20),
        linkEntry(QStringLiteral("l2"), QStringLiteral("DELETE"), QStringLiteral("readded"), 20),
        linkEntry(QStringLiteral("l3"), QStringLiteral("INSERT"), QStringLiteral("mine"), 40),
        linkEntry(QStringLiteral("l4"), QStringLiteral("INSERT"), QStringLiteral("kept"), 40),
    };
    const QList<ChangeEntry> remote{
        rebuildStart(QStringLiteral("r1"), 50),
        linkEntry(QStringLiteral("r2"), QStringLiteral("UPDATE"), QStringLiteral("removed"), 50, 5),
        linkEntry(QStringLiteral("r3"), QStringLiteral("UPDATE"), QStringLiteral("readded"), 50, 21),
        linkEntry(QStringLiteral("r4"), QStringLiteral("UPDATE"), QStringLiteral("theirs"), 50, 30),
        linkEntry(QStringLiteral("r5"), QStringLiteral("DELETE"), QStringLiteral("mine"), 40),
        linkEntry(QStringLiteral("r6"), QStringLiteral("DELETE"), QStringLiteral("kept"), 39),
    };
    const UserDbSync::OwnBookChanges own = UserDbSync::ownBookChanges(local, remote, book);

    EXPECT_EQ(ids(UserDbSync::otherSidesBookEntries(remote, own, book)),
              (QStringList{"r1", "r3", "r4", "r5", "r6"}));
    EXPECT_EQ(UserDbSync::additionsRemovedLater(remote, own, book), QSet<QString>{QStringLiteral("mine")});
}
