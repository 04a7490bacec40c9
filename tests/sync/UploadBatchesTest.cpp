#include "sync/UploadBatches.h"

#include <gtest/gtest.h>

namespace {

ChangeEntry entry(const QString& table, const QString& operate, const QString& recordId) {
    ChangeEntry e;
    e.id = table + QLatin1Char(':') + recordId + QLatin1Char(':') + operate;
    e.operate = operate;
    e.table_ = table;
    e.recordId = recordId;
    e.record = QStringLiteral("{}");
    e.userId = QStringLiteral("u1");
    return e;
}

QList<ChangeEntry> wrongWords(int count) {
    QList<ChangeEntry> out;
    for (int i = 0; i < count; ++i)
        out << entry(QStringLiteral("userWrongWords"), QStringLiteral("INSERT"),
                     QStringLiteral("u1-w%1").arg(i));
    return out;
}

Dict rawBook() {
    Dict d;
    d.id = QStringLiteral("raw");
    d.name = QStringLiteral("生词本");
    d.ownerId = QStringLiteral("u1");
    return d;
}

} // namespace

// A request ends at the limits; it grows past them only where the cut would lose data: before the
// rest of a renumbering of word-book links, and inside a run of points entries.
TEST(UploadBatches, ARequestEndsAtItsLimitsExceptInsideARenumberingOrARunOfPoints) {
    const UserDbSync::UploadLimits three{3, 1 << 20};
    EXPECT_EQ(UserDbSync::batchLength(wrongWords(7), 0, three, true), 3);
    EXPECT_EQ(UserDbSync::batchLength(wrongWords(7), 6, three, true), 1);
    // Bytes count as well: one entry always goes, however large.
    EXPECT_EQ(UserDbSync::batchLength(wrongWords(7), 0, UserDbSync::UploadLimits{100, 1}, true), 1);

    QList<ChangeEntry> renumbering = wrongWords(2);
    renumbering << entry(QStringLiteral("dictWords"), QStringLiteral("DELETE"), QStringLiteral("b-w1"));
    for (int i = 2; i <= 4; ++i)
        renumbering << entry(QStringLiteral("dictWords"), QStringLiteral("UPDATE"),
                             QStringLiteral("b-w%1").arg(i));
    renumbering << wrongWords(1);
    EXPECT_EQ(UserDbSync::batchLength(renumbering, 0, three, true), 6) << "the renumbering goes whole";
    EXPECT_EQ(UserDbSync::batchLength(renumbering, 0, three, false), 3) << "pieces need no room for links";

    QList<ChangeEntry> dice = wrongWords(2);
    dice << entry(QStringLiteral("users"), QStringLiteral("UPDATE"), QStringLiteral("u1"))
         << entry(QStringLiteral("userVumbleLogs"), QStringLiteral("INSERT"), QStringLiteral("17"))
         << entry(QStringLiteral("userOpers"), QStringLiteral("INSERT"), QStringLiteral("18"));
    dice << wrongWords(3);
    EXPECT_EQ(UserDbSync::batchLength(dice, 0, three, true), 5) << "the throw's rows stay with the users row";
}

// A rebuild of the raw-word book that passes the limits goes up as pieces of one upload, ending with
// the book's last entry; without a rebuild, or when it fits, one request.
TEST(UploadBatches, ARebuildPastTheLimitsGoesUpInPiecesOfOneUpload) {
    const UserDbSync::UploadLimits three{3, 1 << 20};
    QList<ChangeEntry> uploads = wrongWords(1);
    uploads << entry(QStringLiteral("dictWords"), QStringLiteral("BATCH_DELETE"),
                     QStringLiteral("BATCH_DELETE_DICTWORDS"));
    for (int i = 1; i <= 6; ++i)
        uploads << entry(QStringLiteral("dictWords"), QStringLiteral("UPDATE"),
                         QStringLiteral("raw-w%1").arg(i));
    uploads << entry(QStringLiteral("dicts"), QStringLiteral("UPDATE"), QStringLiteral("raw"));
    uploads << wrongWords(4);

    const std::optional<Dict> book = rawBook();
    EXPECT_EQ(UserDbSync::requestEnds(uploads, three, book), (QList<qsizetype>{3, 6, 9}));
    EXPECT_EQ(UserDbSync::requestEnds(uploads, UserDbSync::UploadLimits{20, 1 << 20}, book),
              (QList<qsizetype>{uploads.size()}));
    EXPECT_EQ(UserDbSync::requestEnds(uploads, three, std::nullopt).size(), 1);
    EXPECT_EQ(UserDbSync::requestEnds(wrongWords(7), three, book), (QList<qsizetype>{3}));
}
