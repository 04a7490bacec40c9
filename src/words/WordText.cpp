/*
 * Turns marked-up sentences and lists of meanings into what the screens show. For an English
 * sentence the same splitter runs over the whole text and over each marked phrase, so highlight
 * positions refer to one token list. Chinese text is handled by character instead: a scan counts
 * positions in the text without its tags, and chineseSpan turns them into flags. Merging meanings
 * stands apart from both and builds new items from the ones it is given.
 */
#include "words/WordText.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace Util {

namespace {
const QString punctuationMarks = QStringLiteral(".,!?;:\"()[]{}'");
// Square brackets and braces are in neither of these two sets, so purifySpell leaves "[cat]" as it
// is although splitEnglishText would cut it.
const QString trailingMarks = QStringLiteral(",?.\"'):!;");
const QString leadingMarks = QStringLiteral("\"'(");

QString trimAll(const QString& text) {
    // QString::trimmed knows the ideographic space as white space too.
    return text.trimmed();
}
} // namespace

bool isPunctuation(QChar c) {
    return punctuationMarks.contains(c);
}

bool isPunctuationToken(const QString& token) {
    return token.size() == 1 && isPunctuation(token.at(0));
}

QStringList splitEnglishText(const QString& text) {
    QStringList tokens;
    QString current;
    for (const QChar c : text) {
        // A space ends the current word and is dropped; a mark ends it and is kept as a token. "a,
        // b" gives "a", ",", "b". The empty check below keeps runs of spaces from producing empty
        // tokens.
        if (c == QLatin1Char(' ') || isPunctuation(c)) {
            if (!current.isEmpty())
                tokens << current;
            current.clear();
            if (c != QLatin1Char(' '))
                tokens << QString(c);
        } else {
            current += c;
        }
    }
    // The last word has no space or mark behind it to push it out.
    if (!current.isEmpty())
        tokens << current;
    return tokens;
}

QList<int> getBoldWordIndices(const QString& text) {
    static const QRegularExpression marked(QStringLiteral("<b>(.*?)</b>"));
    static const QRegularExpression anyTag(QStringLiteral("<.*?>"));
    QStringList phrases;
    for (auto it = marked.globalMatch(text); it.hasNext();)
        phrases << it.next().captured(1);
    QString plain = text;
    plain.remove(anyTag);
    const QStringList all = splitEnglishText(plain);
    QList<int> indices;
    // The cursor only moves forward, so marked phrases are matched in text order and no token is
    // taken twice. In "the <b>cat</b> saw" it passes 0 ("the") and records 1. A token that is not
    // found leaves the cursor at the end, and the size check then records nothing.
    int cursor = 0;
    for (const QString& phrase : phrases) {
        for (const QString& token : splitEnglishText(phrase)) {
            while (cursor < all.size() && all[cursor] != token)
                ++cursor;
            if (cursor < all.size())
                indices << cursor++;
        }
    }
    return indices;
}

QStringList getAllPossibleFormsOfWord(const QString& word) {
    // The plain endings are added without regard to the spelling, so "study" yields "studys"
    // beside "studies", and "bake" yields "baked" and "baking". The list serves as a membership
    // test, not as text to show.
    QStringList forms{word, word + QStringLiteral("s"), word + QStringLiteral("es"),
                      word + QStringLiteral("'s")};
    const bool endsWithY = word.endsWith(QLatin1Char('y'));
    const bool endsWithE = word.endsWith(QLatin1Char('e'));
    if (endsWithY)
        forms << word.chopped(1) + QStringLiteral("ies");
    forms << (endsWithE ? word + QStringLiteral("d") : word + QStringLiteral("ed"));
    forms << (endsWithE ? word.chopped(1) + QStringLiteral("ing") : word + QStringLiteral("ing"));
    return forms;
}

QString purifySpell(const QString& text) {
    if (text.trimmed().contains(QLatin1Char(' ')))
        return text;
    QString s = text;
    // Marks come off one at a time, so "(cat)," becomes "(cat)", "(cat" and then "cat". A text
    // made of marks alone ends empty, hence the check before each look at an end.
    while (!s.isEmpty() && trailingMarks.contains(s.back()))
        s.chop(1);
    while (!s.isEmpty() && leadingMarks.contains(s.front()))
        s.remove(0, 1);
    return s;
}

bool isFormOfWord(const QString& token, const QString& spell) {
    return getAllPossibleFormsOfWord(spell.toLower()).contains(purifySpell(token.toLower()));
}

std::vector<SentenceToken> englishSentenceTokens(const QString& sentence, const QString& spell) {
    const QString trimmed = sentence.trimmed();
    QString shown = trimmed;
    QList<int> highlighted;
    const bool marked = trimmed.contains(QStringLiteral("<b>"));
    if (marked) {
        // The indices are taken while the marks are still in the text. They fit the tokens of the
        // shown text as long as <b> pairs are its only tags, because the index scan drops every
        // tag and the lines below just these two.
        highlighted = getBoldWordIndices(trimmed);
        shown.remove(QStringLiteral("<b>"));
        shown.remove(QStringLiteral("</b>"));
    }
    const QStringList tokens = splitEnglishText(shown);
    std::vector<SentenceToken> out;
    out.reserve(tokens.size());
    for (int i = 0; i < tokens.size(); ++i) {
        SentenceToken t;
        t.text = tokens[i];
        t.punctuation = isPunctuationToken(t.text);
        // One marked phrase switches off the comparison with the spelling for the whole sentence.
        t.highlighted = marked ? highlighted.contains(i) : (!t.punctuation && isFormOfWord(t.text, spell));
        t.spaceAfter = !t.punctuation && i + 1 < tokens.size() && !isPunctuationToken(tokens[i + 1]);
        out.push_back(std::move(t));
    }
    return out;
}

QList<int> getBoldCharIndices(const QString& text) {
    QList<int> positions;
    bool marked = false;
    int p = 0;
    const auto startsAt = [&](qsizetype i, const QString& tag) {
        // A tag that ends the text fails this test and falls to the general '<' branch, which
        // skips it and so ends the scan. In "a<b>bc</b>" the positions found are 1 and 2.
        return text.mid(i, tag.size()) == tag && i + tag.size() < text.size();
    };
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (startsAt(i, QStringLiteral("<b>"))) {
            marked = true;
            i += 3;
        } else if (startsAt(i, QStringLiteral("</b>"))) {
            marked = false;
            i += 4;
        } else if (c == QLatin1Char('<')) {
            const qsizetype close = text.indexOf(QLatin1Char('>'), i);
            // A '<' that is never closed swallows the rest of the text.
            i = close < 0 ? text.size() : close + 1;
        } else {
            if (marked)
                positions << p;
            if (c != QLatin1Char('>') && c != QLatin1Char('/'))
                ++p;
            ++i;
        }
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

ChineseSpan chineseSpan(const QString& text) {
    ChineseSpan span;
    span.text = text;
    span.text.remove(QStringLiteral("<b>"));
    span.text.remove(QStringLiteral("</b>"));
    const QList<int> marked = getBoldCharIndices(text);
    span.highlighted.fill(false, span.text.size());
    for (int p : marked)
        if (p >= 0 && p < span.highlighted.size())
            span.highlighted[p] = true;
    return span;
}

namespace {
QString mergeMeanings(const QString& earlier, const QString& later) {
    // Inside the brackets the bar is an ordinary character, so it separates pieces too, and terms
    // in the next pattern.
    static const QRegularExpression pieceSplit(QStringLiteral("[;|；]"));
    static const QRegularExpression termSplit(QStringLiteral("[，|,]"));
    QStringList pieces;
    for (const QString& source : {earlier, later})
        for (const QString& piece : source.split(pieceSplit))
            if (!pieces.contains(piece))
                pieces << piece;
    QString out;
    QSet<QString> seen;
    // Terms met in an earlier piece are left out, and a piece with nothing new disappears: "跑；奔跑"
    // merged with "跑，运行" gives "跑；奔跑；运行".
    for (const QString& piece : pieces) {
        QStringList kept;
        for (const QString& raw : piece.split(termSplit)) {
            const QString term = trimAll(raw);
            if (!term.isEmpty() && !seen.contains(term))
                kept << term;
        }
        if (kept.isEmpty())
            continue;
        out += kept.join(QStringLiteral("，")) + QStringLiteral("；");
        for (const QString& term : kept)
            seen.insert(term);
    }
    // Drops the separator behind the last piece.
    if (!out.isEmpty())
        out.chop(1);
    return out;
}
} // namespace

std::vector<MeaningItemVo> mergeMeaningItems(const std::vector<MeaningItemVo>& items) {
    std::vector<MeaningItemVo> result;
    for (const MeaningItemVo& p : items) {
        // The result holds at most one item per part of speech, since a match is always replaced
        // by its merged item. For n, v, n the order becomes v, n.
        auto e = std::find_if(result.rbegin(), result.rend(),
                              [&](const MeaningItemVo& r) { return r.ciXing == p.ciXing; });
        if (e == result.rend()) {
            result.push_back(p);
            continue;
        }
        MeaningItemVo merged;
        merged.ciXing = e->ciXing;
        merged.meaning = mergeMeanings(e->meaning.value_or(QString()), p.meaning.value_or(QString()));
        // Synonyms stay unset when neither item has a list; an empty list on either side is enough
        // to set one.
        if (e->synonyms || p.synonyms) {
            std::vector<SynonymVo> synonyms;
            const std::optional<std::vector<SynonymVo>>* lists[] = {&e->synonyms, &p.synonyms};
            for (const auto* list : lists)
                if (*list)
                    for (const SynonymVo& s : **list)
                        if (std::none_of(synonyms.begin(), synonyms.end(), [&](const SynonymVo& x) {
                                return x.wordId == s.wordId && x.spell == s.spell &&
                                       x.meaningItem == s.meaningItem;
                            }))
                            synonyms.push_back(s);
            merged.synonyms = std::move(synonyms);
        }
        // The base of a reverse iterator points one element further on, so it is stepped once to
        // erase the match itself. Erasing invalidates e, which is why the merged item is finished
        // first.
        result.erase(std::next(e).base());
        result.push_back(std::move(merged));
    }
    return result;
}

} // namespace Util
