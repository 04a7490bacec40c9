#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class SqliteConnection;

// The rows of an indexed table that a batch wrote and its full-text index has not taken in yet
// (SearchIndex::pendingTable), as the search looks for them. Reading every such row for each keystroke
// costs a whole book's rows (100,000 after a large import, for a second or more of filling), so their
// texts are read once and kept here, one after another in buffers that a byte search runs through in
// well under a millisecond. The texts stay valid while nothing writes a row of the table (a watch of
// the connection's writes tells, and a rollback or another connection ends it): any write, a new batch
// included, reads them again. The filler taking rows in needs nothing: only rows still in a pending
// range count, and texts of rows it has taken in are let go.
//
// Read all at once, the texts of a large book cost the keystroke that needed them tens of
// milliseconds, and over a hundred after a start, through a page cache still empty. So they are read
// in slices between turns of the event loop (readSome): by the filler, first of all its work, from the
// moment a batch or a start leaves rows pending, and by a search that finds some still unread.
namespace PendingTexts {

struct Matches {
    bool many = false;          // more than the most asked for: `rowids` holds the first of them only
    std::vector<qint64> rowids; // pending rows whose text contains every piece, in rowid order
};

// The pending rows of `table` whose indexed column contains every one of `pieces`, ASCII letters in
// either case (as LIKE compares them): every pending row that "%a%b%" finds for pieces "a" and "b",
// and maybe a few it does not (the order of the pieces is not checked), so the caller's LIKE decides.
// At most `most` of them; `many` when there are more. Texts not read yet are read first, all of them.
Matches containing(SqliteConnection& connection, const QString& table, const QStringList& pieces,
                   qsizetype most);

// The first indexed table with pending rows whose texts are not read yet, the spellings first (every
// keystroke searches them); empty when there is none.
QString tableWithTextsUnread(SqliteConnection& connection);

struct Read {
    int rows = 0;      // rows whose texts were read
    bool more = false; // whether texts of the table are left unread
};
// Reads the texts of at most `rows` pending rows of `table` not read yet, in rowid order.
Read readSome(SqliteConnection& connection, const QString& table, int rows);

} // namespace PendingTexts
