#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class SqliteConnection;

// The rows of an indexed table that a batch wrote and its full-text index has not taken in yet
// (SearchIndex::pendingTable), as the search looks for them. Reading every such row for each keystroke
// costs a whole book's rows (100,000 after a large import, for a second or more of filling), so their
// texts are read once and kept here, one after another in one buffer that a byte search runs through
// in well under a millisecond. The texts stay valid while nothing writes a row of the table (a watch
// of the connection's writes tells, and a rollback or another connection ends it): any write, a new
// batch included, reads them again. The filler taking rows in needs nothing: only rows still in a
// pending range count.
namespace PendingTexts {

struct Matches {
    bool many = false;          // more than the most asked for: `rowids` holds the first of them only
    std::vector<qint64> rowids; // pending rows whose text contains every piece, in rowid order
};

// The pending rows of `table` whose indexed column contains every one of `pieces`, ASCII letters in
// either case (as LIKE compares them): every pending row that "%a%b%" finds for pieces "a" and "b",
// and maybe a few it does not (the order of the pieces is not checked), so the caller's LIKE decides.
// At most `most` of them; `many` when there are more.
Matches containing(SqliteConnection& connection, const QString& table, const QStringList& pieces,
                   qsizetype most);

} // namespace PendingTexts
