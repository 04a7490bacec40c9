/*
 * Converts table names, dates, text and URLs, hands out ids and downloads images as Base64. The
 * sound helpers build on one another: a spelling is normalised, placed in a folder by its first
 * character, and then encoded into a URL below the configured base. Apart from the id sequence,
 * which keeps its last value between calls, nothing here stores state of its own.
 */
#include "common/Util.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Config.h"
#include "common/DarkMode.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace Util {

namespace {
using NamePair = std::pair<const char*, const char*>;
// Both directions search these pairs and take the first match, so a name may stand only once on
// each side.
constexpr std::array<NamePair, 12> tableNames{{
    {"dakas", "daka"},
    {"userStudySteps", "user_study_step"},
    {"userOpers", "user_oper"},
    {"learningWords", "learning_word"},
    {"learningDicts", "learning_dict"},
    {"users", "user"},
    {"bookMarks", "book_mark"},
    {"masteredWords", "mastered_word"},
    {"userVumbleLogs", "user_vumble_log"},
    {"userWrongWords", "user_wrong_word"},
    {"dictWords", "dict_word"},
    {"dicts", "dict"},
}};
} // namespace

QString localTableNameToRemote(const QString& name)
{
    for (const auto& [local, remote] : tableNames)
        if (name == QLatin1String(local))
            return QString::fromLatin1(remote);
    throw AppError(QStringLiteral("不支持的本地表名: ") + name);
}

QString remoteTableNameToLocal(const QString& name)
{
    for (const auto& [local, remote] : tableNames)
        if (name == QLatin1String(remote))
            return QString::fromLatin1(local);
    throw AppError(QStringLiteral("不支持的后端表名: ") + name);
}

QString uuid() { return QUuid::createUuid().toString(QUuid::Id128); }

QString formatDate(const QDate& date)
{
    return QString::number(date.year()) + QStringLiteral("%1%2")
                                              .arg(date.month(), 2, 10, QLatin1Char('0'))
                                              .arg(date.day(), 2, 10, QLatin1Char('0'));
}

qint64 uniqueTimeMillis()
{
    // The sequence belongs to the clock it was read from: a newly installed clock (a test's own)
    // starts afresh, so the ids never depend on what ran earlier in the process.
    static quint64 generation = AppClock::generation();
    static qint64 last = 0;
    if (generation != AppClock::generation()) {
        generation = AppClock::generation();
        last = 0;
    }
    // With the clock standing at 1000, three calls give 1000, 1001 and 1002. If the clock steps
    // back, the ids go on from the last one instead of repeating.
    last = std::max(AppClock::now().toMSecsSinceEpoch(), last + 1);
    return last;
}

QString replaceDoubleSpace(const QString& text)
{
    QString out = text;
    // One pass halves a run rather than collapsing it: four spaces become two, and the next pass
    // leaves one.
    while (out.contains(QStringLiteral("  ")))
        out.replace(QStringLiteral("  "), QStringLiteral(" "));
    return out;
}

QString uniformString(const QString& text)
{
    QString out = text;
    // Tabs and line breaks turn into spaces first, so that a mixed run such as a tab and a newline
    // collapses to one space afterwards.
    for (QChar& c : out)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return replaceDoubleSpace(out).trimmed();
}

QString uniformSpellForFilename(const QString& spell)
{
    QString out = spell;
    // Removed before the spaces are collapsed: "who ? me" leaves two spaces in the middle, which
    // uniformString then reduces to one.
    out.remove(QLatin1Char('?'));
    return uniformString(out.toLower());
}

QString getFileNameOfWordSound(const QString& spell)
{
    const QString name = uniformSpellForFilename(spell);
    // A spelling of only question marks and blanks ends up empty too, and front() below needs at
    // least one character.
    if (name.isEmpty())
        throw std::out_of_range("单词拼写为空，无法生成发音文件名");
    const QChar first = name.front();
    // The name is already lower case, so "Apple" gives "a/apple"; a digit or an accented first
    // letter goes to "other/".
    if (first >= QLatin1Char('a') && first <= QLatin1Char('z'))
        return QString(first) + QLatin1Char('/') + name;
    return QStringLiteral("other/") + name;
}

namespace {
QString segment(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }
} // namespace

QString getWordSoundUrl(const QString& spell)
{
    const QString file = getFileNameOfWordSound(spell);
    // The first slash is the one after the folder, and later ones belong to the spelling: "and/or"
    // arrives as "a/and/or" and leaves as "a/and%2For.mp3".
    const qsizetype slash = file.indexOf(QLatin1Char('/'));
    return Config::soundBaseUrl() + file.left(slash + 1) + segment(file.mid(slash + 1)) + QStringLiteral(".mp3");
}

QString getSentenceSoundUrl(const QString& englishDigest)
{
    return Config::soundBaseUrl() + QStringLiteral("sentence/") + segment(englishDigest) + QStringLiteral(".mp3");
}

QString cacheFileNameForUrl(const QString& url)
{
    // Taking the URL's path first drops the query, so "x.mp3?v=2" still yields "mp3". The hash
    // covers the whole URL, so another query gives another name.
    const QString suffix = QFileInfo(QUrl(url).path()).suffix();
    const bool plainSuffix = !suffix.isEmpty() && suffix.size() <= 5 &&
                             std::all_of(suffix.begin(), suffix.end(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; });
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
    return plainSuffix ? hash + QLatin1Char('.') + suffix : hash;
}

bool isEnglish(const QString& text)
{
    // Empty text counts as English, since no character fails the test.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
}

bool equalsIgnoreCase(const QString& a, const QString& b) { return a.toLower() == b.toLower(); }

quint32 voteColorEnabled() { return 0xFF009688u; }

quint32 voteColorDisabled() { return DarkMode::instance().isDarkMode() ? 0x55888888u : 0x55666666u; }

QCoro::Task<QString> networkImageToBase64(QString url)
{
    // Declared before the reply, so that the reply is deleted first. In the opposite order the
    // manager would delete the reply as its child, and the unique_ptr would delete it again.
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    co_await reply.get();
    const QByteArray body = reply->readAll();
    // Qt reports HTTP error statuses as errors too, so error() alone is not enough to throw. A 404
    // with an empty body has a status code and returns an empty string.
    if (reply->error() != QNetworkReply::NoError && body.isEmpty() &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull())
        throw AppError(QStringLiteral("图片下载失败: ") + reply->errorString());
    co_return QString::fromLatin1(body.toBase64());
}

} // namespace Util
