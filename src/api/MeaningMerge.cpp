// The merged meaning display of a word: one entry per part of speech, each Chinese term once.

#include "api/WordVo.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace {

// Meanings are split on two levels: semicolons separate groups of senses, and the comma-like marks
// of termSeparators separate terms within a group. Both half-width and full-width forms count.
const QRegularExpression& groupSeparators() {
    static const QRegularExpression re(QStringLiteral("[;；]"));
    return re;
}

const QRegularExpression& termSeparators() {
    static const QRegularExpression re(QStringLiteral("[，,、]"));
    return re;
}

const QRegularExpression& allSeparators() {
    static const QRegularExpression re(QStringLiteral("[;；，,、]"));
    return re;
}

// A map that keeps the order in which keys were first inserted.
using OrderedItems = std::vector<std::pair<QString, MeaningItemVo>>;

// Returns end() when the key is absent. The iterator is good only until the vector next grows or
// loses an element.
OrderedItems::iterator findKey(OrderedItems& map, const QString& key) {
    return std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == key; });
}

QString meaningOf(const MeaningItemVo& item) {
    return item.meaning.value_or(QString());
}

MeaningItemVo mergedItem(QString ciXing, QString meaning) {
    MeaningItemVo m;
    m.ciXing = std::move(ciXing);
    m.meaning = std::move(meaning);
    return m;
}

// Collects the terms of all items in order, dropping any term already seen in any of them.
// "苹果，树；果实" followed by "果实，苹果、梨" gives "苹果，树；果实；梨；".
QString mergeGroup(const std::vector<const MeaningItemVo*>& items) {
    QStringList segments; // ordered, without repeats
    QSet<QString> seen;
    for (const MeaningItemVo* item : items) {
        if (!item->meaning)
            continue;
        for (const QString& rawPiece : item->meaning->split(groupSeparators())) {
            const QStringList terms = rawPiece.trimmed().split(termSeparators());
            QString segment;
            for (qsizetype j = 0; j < terms.size(); ++j) {
                const QString term = terms[j].trimmed();
                if (!term.isEmpty() && !seen.contains(term)) {
                    segment += term;
                    // The comma depends on the position in the source, not on whether another new
                    // term follows. "a，b；c，a" therefore yields the segment "c，", whose comma
                    // getMeaningStr later strips.
                    if (j < terms.size() - 1)
                        segment += QStringLiteral("，");
                }
                seen.insert(term);
            }
            if (!segment.isEmpty() && !segments.contains(segment))
                segments << segment;
        }
    }
    QString merged;
    for (const QString& segment : segments) {
        const QString trimmed = segment.trimmed();
        if (!trimmed.isEmpty())
            merged += trimmed + QStringLiteral("；");
    }
    return merged;
}

QStringList nonEmptyTerms(const QString& meaning) {
    QStringList out;
    for (const QString& part : meaning.split(allSeparators())) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

} // namespace

// Works in passes: group and merge by part of speech, fold equal verb entries together, then drop
// an untagged entry that adds nothing.
std::vector<MeaningItemVo> WordVo::getMergedMeaningItems() const {
    if (!meaningItems || meaningItems->empty())
        return {};

    // Group by part of speech, compared exactly; groups keep the order of first occurrence.
    std::vector<std::pair<QString, std::vector<const MeaningItemVo*>>> groups;
    for (const auto& item : *meaningItems) {
        // Items without a part of speech share the empty key with those whose tag is empty.
        const QString key = item.ciXing.value_or(QString());
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (it == groups.end())
            groups.push_back({key, {&item}});
        else
            it->second.push_back(&item);
    }

    OrderedItems map;
    for (const auto& [key, items] : groups)
        map.emplace_back(key, mergedItem(key, mergeGroup(items)));

    const QString vt = QStringLiteral("vt."), vi = QStringLiteral("vi."), v = QStringLiteral("v.");
    auto vtIt = findKey(map, vt);
    auto viIt = findKey(map, vi);
    // The merged texts are compared, so "a,b" and "a、b" match (both became "a，b；"), but "a，b" and
    // "b，a" do not.
    if (vtIt != map.end() && viIt != map.end() && meaningOf(vtIt->second) == meaningOf(viIt->second)) {
        // Copied before the list changes, because emplace_back and erase can invalidate vtIt and
        // viIt; the erasures below look their keys up again for the same reason.
        MeaningItemVo folded = mergedItem(v, meaningOf(vtIt->second));
        if (auto vIt = findKey(map, v); vIt != map.end())
            vIt->second = folded;
        else
            map.emplace_back(v, folded);
        map.erase(findKey(map, vt));
        map.erase(findKey(map, vi));
    }

    // Handles the case where just one of "vt." and "vi." repeats the text of "v.".
    if (auto vIt = findKey(map, v); vIt != map.end()) {
        const QString m = meaningOf(vIt->second);
        if (auto it = findKey(map, vt); it != map.end() && meaningOf(it->second) == m)
            map.erase(it);
        if (auto it = findKey(map, vi); it != map.end() && meaningOf(it->second) == m)
            map.erase(it);
    }

    QSet<QString> taggedTerms;
    for (const auto& [key, item] : map)
        if (!key.isEmpty())
            for (const QString& t : nonEmptyTerms(meaningOf(item)))
                taggedTerms.insert(t);

    if (auto it = findKey(map, QString()); it != map.end() && it->second.meaning) {
        const QStringList terms = nonEmptyTerms(*it->second.meaning);
        // With "n. 苹果；" and "v. 跑；" present, an untagged "跑，苹果" is dropped, while "跑，梨" stays
        // whole. An untagged entry without terms counts as covered and goes too.
        const bool allCovered = std::all_of(terms.begin(), terms.end(),
                                            [&](const QString& t) { return taggedTerms.contains(t); });
        if (allCovered)
            map.erase(it);
    }

    std::vector<MeaningItemVo> out;
    out.reserve(map.size());
    for (auto& [key, item] : map)
        out.push_back(std::move(item));
    return out;
}

QString WordVo::getMeaningStr() const {
    // A stored text wins as it is, even when empty; the items are used only when there is none.
    if (meaningStr)
        return *meaningStr;
    if (!meaningItems || meaningItems->empty())
        return {};

    static const QRegularExpression trailing(QStringLiteral("[;；,，]+$"));
    static const QRegularExpression semicolons(QStringLiteral("[;；]+"));
    static const QRegularExpression commas(QStringLiteral("[,，]+"));
    static const QRegularExpression commaBeforeSemicolon(QStringLiteral("[,，]?；"));

    QString text;
    for (const MeaningItemVo& item : getMergedMeaningItems()) {
        if (item.ciXing && !item.ciXing->isEmpty())
            text += *item.ciXing + QLatin1Char(' ');
        if (item.meaning && !item.meaning->isEmpty()) {
            QString m = *item.meaning;
            // "a，b；c，；d；" first loses its final mark, then the comma before a semicolon goes,
            // giving "a，b；c；d". That last pattern knows only the full-width semicolon, so the
            // semicolons must be unified before it runs.
            m.remove(trailing);
            m.replace(semicolons, QStringLiteral("；"));
            m.replace(commas, QStringLiteral("，"));
            m.replace(commaBeforeSemicolon, QStringLiteral("；"));
            text += m;
        }
        text += QLatin1Char('\n');
    }
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}
