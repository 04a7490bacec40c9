/*
 * Turns word data and learner input into what the study screen shows or accepts, and converts the
 * page arguments to and from JSON. Apart from the default random source of the choices, the
 * functions depend on their arguments alone. Choice texts go through a chain: a line is split from
 * its tag, loses its brackets, has telling English words masked and is tidied last.
 */
#include "study/TavoLogic.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <numeric>

QString TavoPageArgs::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("fromPage"), fromPage ? QJsonValue(*fromPage) : QJsonValue(QJsonValue::Null));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

TavoPageArgs TavoPageArgs::fromJson(const QString& text) {
    TavoPageArgs args;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // Text that fails to parse gives an empty object here, so the value is undefined, fails the
    // string check and leaves fromPage unset, just as a stored null does.
    const QJsonValue v = doc.object().value(QStringLiteral("fromPage"));
    if (v.isString())
        args.fromPage = v.toString();
    return args;
}

namespace TavoLogic {

Choices initChoices(const WordVo& card, const std::vector<WordVo>& otherWords, bool enableAllWrong,
                    const std::function<std::vector<int>(int)>& shuffle, const std::function<int()>& pick) {
    Choices out;
    if (otherWords.size() < 2)
        return out;
    const std::vector<WordVo> pool{card, otherWords[0], otherWords[1]};
    std::vector<int> order = shuffle(3);
    for (const int i : order)
        out.words.push_back(pool[static_cast<size_t>(i)]);
    // The card sits at index 0 of the pool, so the place where 0 landed is the right answer: order
    // {1, 0, 2} gives 2.
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == 0)
            out.rightAnswerIndex = static_cast<int>(i) + 1;
    if (enableAllWrong) {
        // The index d is 0-based while rightAnswerIndex is 1-based, hence d + 1 below. With the
        // right answer at 2, d = 0 removes a word before it and it moves to 1; d = 1 removes the
        // word itself, and the appended entry at 3 becomes right.
        const int d = pick() == 0 ? 0 : 1;
        out.words.erase(out.words.begin() + d);
        WordVo none;
        none.spell = allWrongText;
        none.meaningStr = allWrongText;
        out.words.push_back(none);
        if (d + 1 == out.rightAnswerIndex)
            out.rightAnswerIndex = 3;
        else if (d + 1 < out.rightAnswerIndex)
            out.rightAnswerIndex -= 1;
    }
    return out;
}

Choices initChoices(const WordVo& card, const std::vector<WordVo>& otherWords, bool enableAllWrong) {
    auto shuffle = [](int n) {
        std::vector<int> v(static_cast<size_t>(n));
        std::iota(v.begin(), v.end(), 0);
        // Fisher-Yates shuffle: the bound i + 1 lets an element stay where it is, which equal odds
        // for all orders require.
        for (int i = n - 1; i > 0; --i)
            std::swap(v[static_cast<size_t>(i)],
                      v[static_cast<size_t>(QRandomGenerator::global()->bounded(i + 1))]);
        return v;
    };
    auto pick = [] { return static_cast<int>(QRandomGenerator::global()->bounded(2)); };
    return initChoices(card, otherWords, enableAllWrong, shuffle, pick);
}

namespace {

QString tidy(QString s) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    static const QRegularExpression semicolons(QStringLiteral("[;；]\\s*[;；]"));
    static const QRegularExpression commas(QStringLiteral("[,，]\\s*[,，]"));
    // Whitespace is collapsed first; the separator patterns then join pairs left behind when the
    // text between them was removed.
    s.replace(spaces, QStringLiteral(" "));
    s = s.trimmed();
    s.replace(semicolons, QStringLiteral("；"));
    s.replace(commas, QStringLiteral("，"));
    return s;
}

QString withoutBrackets(QString s) {
    static const QRegularExpression brackets(QStringLiteral("[(（][^)）]*[)）]"));
    return s.replace(brackets, QString());
}

} // namespace

QString hideAnswerLeakContent(const QString& text) {
    if (text.isEmpty())
        return text;
    // Masks a run of Latin letters only directly before one of the listed characters or the end of
    // the text, so "apple的复数" becomes "***的复数" while a word followed by a space stays.
    static const QRegularExpression leak(QStringLiteral("\\b[A-Za-z]+\\b(?=的|是|为|，|；|\\.|$)"));
    // Brackets go first because their removal can expose a word to the pattern: "abc(x)" becomes
    // "abc", which now ends the text and is masked.
    QString s = withoutBrackets(text);
    s.replace(leak, QStringLiteral("***"));
    return tidy(s);
}

QString hideParenthesesContent(const QString& text) {
    if (text.isEmpty())
        return text;
    return tidy(withoutBrackets(text));
}

std::vector<ChoiceLine> choiceLines(const QString& text) {
    std::vector<ChoiceLine> out;
    static const QRegularExpression tag(QStringLiteral("^([a-z]+\\.)"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        const auto m = tag.match(line);
        // For "n. 苹果" the tag is "n." and the rest loses its leading space in the tidying.
        if (m.hasMatch())
            out.push_back({m.captured(1), hideAnswerLeakContent(line.mid(m.capturedLength(1)))});
        else
            out.push_back({std::nullopt, line});
    }
    return out;
}

QString phoneticOf(const WordVo& word) {
    for (const auto& p : {word.pronounce, word.americaPronounce, word.britishPronounce})
        if (p && !p->isEmpty())
            return QLatin1Char('[') + *p + QLatin1Char(']');
    return {};
}

bool isAsrPass(const QString& rule, int total, int matched) {
    if (rule == QLatin1String("ALL"))
        return matched >= total && total > 0;
    if (rule == QLatin1String("HALF"))
        return matched >= (total + 1) / 2;
    return matched >= 1;
}

bool spellingMatches(const QString& input, const QString& spell) {
    return input.trimmed().toLower() == spell.toLower();
}

// Letters are separated by spaces, so "cat" with one hint gives "c _ _"; a count beyond the length
// simply reveals every letter.
QString spellingHint(const QString& spell, int hintCount, bool answered) {
    if (answered)
        return spell;
    if (hintCount <= 0)
        return {};
    QString out;
    for (qsizetype i = 0; i < spell.size(); ++i) {
        if (i)
            out += QLatin1Char(' ');
        out += i < hintCount ? spell[i] : QLatin1Char('_');
    }
    return out;
}

} // namespace TavoLogic
