#pragma once

#include <QCoroTask>
#include <QDate>
#include <QString>
#include <QtGlobal>

// Small helpers shared by several rooms. A namespace, so that the rooms that own a type (the user
// record, for example) add their own helpers under the same name.
namespace Util {

// The twelve synchronised tables: the database object's getter name <-> the back end's name.
// Any other name throws AppError ("不支持的本地表名: " / "不支持的后端表名: " and the name).
QString localTableNameToRemote(const QString& name);
QString remoteTableNameToLocal(const QString& name);

// A random version-4 UUID as 32 lower-case hexadecimal characters, without hyphens.
QString uuid();

// The day key: the year unpadded, then two-digit month and day (20240305).
QString formatDate(const QDate& date);

// An id in milliseconds of AppClock.now that never repeats within a run: at least the previous one
// plus one, so two records made in the same millisecond still get different ids.
qint64 uniqueTimeMillis();

// Sound URLs. The spelling (or digest) becomes one percent-encoded path segment, so no spelling can
// reach outside the sound folder.
QString getWordSoundUrl(const QString& spell);
// "a/apple" or "other/3d": throws std::out_of_range when nothing is left after normalising.
QString getFileNameOfWordSound(const QString& spell);
QString uniformSpellForFilename(const QString& spell);
QString uniformString(const QString& text);
QString replaceDoubleSpace(const QString& text);
QString getSentenceSoundUrl(const QString& englishDigest);
// The name of a downloaded file in the sound cache: a hash of its URL, never a path taken from it.
QString cacheFileNameForUrl(const QString& url);

// True when every character is ASCII.
bool isEnglish(const QString& text);
bool equalsIgnoreCase(const QString& a, const QString& b);

// Colours of vote icons (ARGB); the inactive one follows DarkMode.
quint32 voteColorEnabled();
quint32 voteColorDisabled();

// One plain GET of the URL and the Base64 text of the body, whatever the status code. A failed
// connection throws AppError.
QCoro::Task<QString> networkImageToBase64(QString url);

} // namespace Util
