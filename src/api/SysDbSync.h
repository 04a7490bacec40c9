#pragma once

// One-way synchronisation of the shared dictionary data (levels, book groups and their links, books,
// sentences, pictures, Chinese short descriptions) from the back end into the local database.

#include "api/SysDbLogDto.h"

#include <QCoroTask>
#include <vector>

// Brings the local copy up to the back end's version. Never fails: every failure ends in the log and
// leaves the version row as it was.
QCoro::Task<> syncSysDb();

// Applies the entries in one transaction, in list order. An entry that cannot be applied (unreadable
// record, unknown table, refused statement) is logged and skipped; the others still apply.
QCoro::Task<> _applySysDbLogs(std::vector<SysDbLogDto> entries);
