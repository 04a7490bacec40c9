// The local spelling look-up: the stored word behind a spelling taken out of running text.
#include "words/WordBo.h"

#include "common/AppError.h"
#include "common/Util.h"
#include "db/Daos.h"
#include "db/DbErrorHandler.h"
#include "db/GlobalUser.h"
#include "words/WordText.h"

namespace {
QString qs(const char* text) {
    return QString::fromUtf8(text);
}

// Gives one mark per value for an SQL IN list: 3 yields "?,?,?", and 0 yields an empty string.
QString placeholders(qsizetype n) {
    QStringList marks;
    for (qsizetype i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

// Without a logged-in user, or with an empty user id, the list is simply empty, so callers treat
// that case like a learner who has chosen no books.
QCoro::Task<QStringList> chosenBookIds(DbScope& database) {
    const std::optional<User> user = Global::getLoggedInUser();
    if (!user || user->id.isEmpty())
        co_return QStringList{};
    QStringList ids;
    const QList<LearningDict> books = co_await database.learningDictsDao().getLearningDictsOfUser(user->id);
    for (const LearningDict& d : books)
        ids << d.dictId;
    co_return ids;
}

QCoro::Task<QList<MeaningItem>> meaningsInBooks(DbScope& database, QString wordId, QStringList bookIds) {
    // No books means no possible match, and returning here also keeps an empty "IN ()" out of the
    // SQL.
    if (bookIds.isEmpty())
        co_return QList<MeaningItem>{};
    SqlParams params = sqlParams(wordId);
    // Values bind by position: the word id must stay first and the book ids follow, one for each
    // mark made by placeholders().
    for (const QString& id : bookIds)
        params.push_back(SqlValue(id));
    const QString where = QStringLiteral("\"word_id\" = ? AND \"dict_id\" IN (") +
                          placeholders(bookIds.size()) + QLatin1Char(')');
    co_return co_await database.select<MeaningItem>(where, params, QStringLiteral("\"popularity\" ASC"));
}
} // namespace

// Matches the spelling exactly as given; case forms and endings are the callers' work. Only a
// missing word row gives nullopt: a stored word without meanings still comes back, with an empty
// meaning list. The two membership flags are worked out separately from the meanings shown.
QCoro::Task<std::optional<SearchWordResult>> WordBo::tryBuildLocalResultBySpell(QString spell,
                                                                                DbScope& database) {
    const std::optional<Word> row = co_await database.selectOne<Word>(qs("\"spell\" = ?"), sqlParams(spell));
    if (!row)
        co_return std::nullopt;
    WordVo word;
    word.id = row->id;
    word.spell = row->spell;
    word.shortDesc = row->shortDesc;
    word.longDesc = row->longDesc;
    word.pronounce = row->pronounce;
    word.americaPronounce = row->americaPronounce;
    word.britishPronounce = row->britishPronounce;
    word.popularity = int(row->popularity);
    word.groupInfo = row->groupInfo;

    // The general dictionary first, then the learner's chosen books, then any book.
    QList<MeaningItem> meanings = co_await database.select<MeaningItem>(
        qs("\"word_id\" = ? AND \"dict_id\" = ?"), sqlParams(row->id, QStringLiteral("0")),
        QStringLiteral("\"popularity\" ASC"));
    QStringList chosen;
    if (meanings.isEmpty()) {
        chosen = co_await chosenBookIds(database);
        meanings = co_await meaningsInBooks(database, row->id, chosen);
    }
    // Last resort, with no limit on the book, so a word known only to books the learner has not
    // chosen still shows a meaning.
    if (meanings.isEmpty())
        meanings = co_await database.select<MeaningItem>(qs("\"word_id\" = ?"), sqlParams(row->id),
                                                         QStringLiteral("\"popularity\" ASC"));
    std::vector<MeaningItemVo> items;
    for (const MeaningItem& m : meanings) {
        MeaningItemVo vo;
        vo.id = m.id;
        vo.ciXing = m.ciXing;
        vo.meaning = m.meaning;
        items.push_back(std::move(vo));
    }
    word.meaningItems = std::move(items);

    // The list was loaded above only if the general dictionary had no meanings; the flag below
    // needs it in either case.
    if (chosen.isEmpty())
        chosen = co_await chosenBookIds(database);
    // The meanings collected above may come from the general dictionary or from any book, so they
    // cannot tell whether a chosen book covers the word. This separate query can.
    const QList<MeaningItem> inChosen = co_await meaningsInBooks(database, row->id, chosen);

    bool inRawBook = false;
    const std::optional<User> user = Global::getLoggedInUser();
    if (user && !user->id.isEmpty()) {
        const std::optional<Dict> book = co_await database.dictsDao().findUserRawDict(user->id);
        if (book) {
            // The raw-word book is checked by its entry for this word, not by meaning items.
            const std::optional<DictWord> entry = co_await database.dictWordsDao().getById(book->id, row->id);
            inRawBook = entry.has_value();
        }
    }

    SearchWordResult result;
    result.word = std::move(word);
    result.isInMySelectedDicts = !inChosen.isEmpty();
    result.isInRawWordDict = inRawBook;
    result.soundPath = Util::getWordSoundUrl(row->spell);
    co_return result;
}

// Tries the spelling as given, then lower case, upper case and capitalised, and stops at the first
// stored one. "apple" is tried as "apple", "APPLE", "Apple", so an exact match wins over a changed
// one.
QCoro::Task<std::optional<SearchWordResult>> WordBo::searchLocalOnly(QString spell, DbScope& database) {
    QStringList tries{spell};
    const QString lower = spell.toLower();
    const QString upper = spell.toUpper();
    if (lower != spell)
        tries << lower;
    if (upper != spell)
        tries << upper;
    // Capitalising can repeat a form already listed: "3D" gives "3d", the same as its lower-case
    // form, and is not added again.
    if (!spell.isEmpty()) {
        const QString capitalised = spell.left(1).toUpper() + spell.mid(1).toLower();
        if (capitalised != spell && capitalised != lower)
            tries << capitalised;
    }
    for (const QString& candidate : tries) {
        std::optional<SearchWordResult> found = co_await tryBuildLocalResultBySpell(candidate, database);
        if (found)
            co_return found;
    }
    co_return std::nullopt;
}

// Guesses base forms by cutting common endings, without checking that the stem is a real word; the
// database decides. The tests are independent, so several may apply: "studies" gives "studies",
// "studie", "studi", "study". The word itself comes first, so a stored "sing" is found before any
// stem of it.
QCoro::Task<std::optional<SearchWordResult>> WordBo::searchLocallyWithVariants(QString w, DbScope& database) {
    QStringList tries{w};
    if (w.endsWith(QLatin1Char('s')))
        tries << w.chopped(1);
    if (w.endsWith(QStringLiteral("es")))
        tries << w.chopped(2);
    if (w.endsWith(QStringLiteral("'s")))
        tries << w.chopped(2);
    if (w.endsWith(QStringLiteral("ies")))
        tries << w.chopped(3) + QLatin1Char('y');
    if (w.endsWith(QStringLiteral("ied")))
        tries << w.chopped(3) + QLatin1Char('y');
    // The "e" may belong to the stem, so both forms are tried: "walked" needs "walk", "liked"
    // needs "like". The "ing" case below does the same for "making" and "make".
    if (w.endsWith(QStringLiteral("ed")))
        tries << w.chopped(2) << w.chopped(2) + QLatin1Char('e');
    if (w.endsWith(QStringLiteral("ing")))
        tries << w.chopped(3) << w.chopped(3) + QLatin1Char('e');
    // Each candidate runs through all its case forms before the next stem gets a turn.
    for (const QString& candidate : tries) {
        std::optional<SearchWordResult> found = co_await searchLocalOnly(candidate, database);
        if (found)
            co_return found;
    }
    co_return std::nullopt;
}

QCoro::Task<SearchWordResult> WordBo::searchWordLocalOnly(QString spell) {
    // C++ forbids co_await inside a catch handler, so the exception is kept here and handled after
    // the block.
    std::exception_ptr failure;
    try {
        const QString cleaned = Util::purifySpell(spell);
        std::optional<SearchWordResult> found = co_await searchLocallyWithVariants(cleaned, db());
        // An unknown word gives a default-constructed result, just as a database failure does
        // below; the return value alone does not tell them apart.
        co_return found.value_or(SearchWordResult{});
    } catch (...) {
        failure = std::current_exception();
    }
    co_await ErrorHandler::handleDatabaseError(failure, qs("本地查词"));
    co_return SearchWordResult{};
}
