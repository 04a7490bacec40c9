/*
 * Turns Chinese text into toned pinyin syllables and scores how alike two syllables sound.
 * Character lookups pass through substituted() to the table that PinyinTable::instance() loads on
 * first use, and come back as ids into the process-wide SyllableRegistry, which also remembers the
 * pairs scored by id. Pinyin text goes another way: fuzzyPinyinContains() cleans both strings,
 * parses them anew and fills a matrix for ClockLikeAdder. Both routes meet in
 * similarityOfParsed(), so a change to its weights moves both.
 */
#include "search/Pinyin.h"

#include "search/CartesianProduct.h"
#include "search/ClockLikeAdder.h"

#include "common/Global.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>

// parse() keeps a body found here whole as the final. Without its entry "ang" would be cut into
// initial "a" and final "ng", which neither similarity table knows.
const QStringList zeroShengMuList = {QStringLiteral("a"),   QStringLiteral("ai"), QStringLiteral("an"),
                                     QStringLiteral("ang"), QStringLiteral("ao"), QStringLiteral("e"),
                                     QStringLiteral("ê"),   QStringLiteral("ei"), QStringLiteral("en"),
                                     QStringLiteral("eng"), QStringLiteral("er"), QStringLiteral("o"),
                                     QStringLiteral("ou")};

// Tested before the one-letter case in parse(), so "zhang1" gives "zh" and "ang", not "z" and
// "hang".
const QStringList doubleShengMuList = {QStringLiteral("zh"), QStringLiteral("ch"), QStringLiteral("sh")};

namespace {

// Each pair stands in one direction only, since lookUp() tries the reversed key too. An unlisted
// pair scores 0.
const QHash<QString, double>& shengMuSimularityMap() {
    static const QHash<QString, double> map = {
        {QStringLiteral("b-p"), 0.85},  {QStringLiteral("d-t"), 0.85},  {QStringLiteral("g-k"), 0.85},
        {QStringLiteral("b-m"), 0.5},   {QStringLiteral("p-m"), 0.5},   {QStringLiteral("b-f"), 0.5},
        {QStringLiteral("p-f"), 0.6},   {QStringLiteral("m-f"), 0.4},   {QStringLiteral("w-f"), 0.25},
        {QStringLiteral("d-n"), 0.6},   {QStringLiteral("t-n"), 0.55},  {QStringLiteral("n-l"), 0.65},
        {QStringLiteral("d-l"), 0.5},   {QStringLiteral("t-l"), 0.5},   {QStringLiteral("l-r"), 0.35},
        {QStringLiteral("g-h"), 0.35},  {QStringLiteral("k-h"), 0.45},  {QStringLiteral("j-q"), 0.8},
        {QStringLiteral("j-x"), 0.7},   {QStringLiteral("q-x"), 0.75},  {QStringLiteral("j-y"), 0.5},
        {QStringLiteral("q-y"), 0.4},   {QStringLiteral("x-y"), 0.4},   {QStringLiteral("z-zh"), 0.6},
        {QStringLiteral("c-ch"), 0.6},  {QStringLiteral("s-sh"), 0.6},  {QStringLiteral("zh-ch"), 0.7},
        {QStringLiteral("zh-sh"), 0.7}, {QStringLiteral("ch-sh"), 0.7}, {QStringLiteral("zh-r"), 0.55},
        {QStringLiteral("ch-r"), 0.5},  {QStringLiteral("sh-r"), 0.5},  {QStringLiteral("z-r"), 0.35},
        {QStringLiteral("s-r"), 0.35},  {QStringLiteral("c-r"), 0.35},
    };
    return map;
}

// Direction matters for finals listed both ways: "an" against "uan" finds 0.7, while "uan" against
// "an" finds 0.5. Callers therefore have to keep the input first and the candidate second.
const QHash<QString, double>& yunMuSimularityMap() {
    static const QHash<QString, double> map = {
        {QStringLiteral("o-e"), 0.35},     {QStringLiteral("o-u"), 0.5},
        {QStringLiteral("e-u"), 0.35},     {QStringLiteral("i-v"), 0.5},
        {QStringLiteral("v-u"), 0.4},      {QStringLiteral("ai-ei"), 0.6},
        {QStringLiteral("ai-ui"), 0.4},    {QStringLiteral("ei-ui"), 0.45},
        {QStringLiteral("ao-ou"), 0.65},   {QStringLiteral("ao-iu"), 0.35},
        {QStringLiteral("ou-iu"), 0.45},   {QStringLiteral("ie-ve"), 0.7},
        {QStringLiteral("ui-uei"), 0.95},  {QStringLiteral("iu-iou"), 0.95},
        {QStringLiteral("an-en"), 0.45},   {QStringLiteral("an-in"), 0.35},
        {QStringLiteral("an-un"), 0.35},   {QStringLiteral("an-vn"), 0.35},
        {QStringLiteral("en-in"), 0.4},    {QStringLiteral("en-vn"), 0.4},
        {QStringLiteral("in-un"), 0.35},   {QStringLiteral("in-vn"), 0.45},
        {QStringLiteral("un-vn"), 0.6},    {QStringLiteral("ang-eng"), 0.5},
        {QStringLiteral("ang-ing"), 0.4},  {QStringLiteral("ang-ong"), 0.6},
        {QStringLiteral("eng-ing"), 0.6},  {QStringLiteral("eng-ong"), 0.55},
        {QStringLiteral("ing-ong"), 0.45}, {QStringLiteral("iong-ong"), 0.6},
        {QStringLiteral("an-ang"), 0.55},  {QStringLiteral("en-eng"), 0.55},
        {QStringLiteral("in-ing"), 0.85},  {QStringLiteral("u-ou"), 0.5},
        {QStringLiteral("a-ua"), 0.65},    {QStringLiteral("uo-o"), 0.7},
        {QStringLiteral("ua-a"), 0.65},    {QStringLiteral("ia-a"), 0.6},
        {QStringLiteral("an-ian"), 0.7},   {QStringLiteral("an-uan"), 0.7},
        {QStringLiteral("ian-uan"), 0.7},  {QStringLiteral("iao-ao"), 0.6},
        {QStringLiteral("uan-an"), 0.5},   {QStringLiteral("an-ai"), 0.3},
        {QStringLiteral("a-ai"), 0.2},
    };
    return map;
}

// Equal texts score 1 without a key, which also covers two empty initials. An empty initial
// against "b" looks for "-b" and "b-", finds neither and scores 0.
double lookUp(const QHash<QString, double>& map, const QString& x, const QString& y) {
    if (x == y)
        return 1.0;
    const auto forward = map.constFind(x + QLatin1Char('-') + y);
    if (forward != map.constEnd())
        return forward.value();
    const auto backward = map.constFind(y + QLatin1Char('-') + x);
    return backward != map.constEnd() ? backward.value() : 0.0;
}

bool isLowerLetter(QChar c) {
    return c >= QLatin1Char('a') && c <= QLatin1Char('z');
}

// Interned syllables with their parts and the remembered similarities of the pairs met so far.
struct SyllableRegistry {
    // The value is the syllable's index in `parsed`. intern() grows both together and nothing
    // removes entries, so an id stays valid for the life of the process but means nothing in
    // another run.
    QHash<QString, int> ids;
    std::vector<PinyinParser> parsed;
    QHash<quint64, double> pairs;

    // The registry has no lock, so calls that intern or score syllables must not overlap across
    // threads.
    static SyllableRegistry& instance() {
        static SyllableRegistry registry;
        return registry;
    }
    // A malformed text gets an id too: its parser is stored with `valid` false, so comparing it
    // with anything yields 0.
    int intern(const QString& syllable) {
        const auto it = ids.constFind(syllable);
        if (it != ids.constEnd())
            return it.value();
        PinyinParser parser(syllable);
        parser.parse();
        const int id = static_cast<int>(parsed.size());
        parsed.push_back(parser);
        ids.insert(syllable, id);
        return id;
    }
};

// Weighs the initial 0.35, the final 0.5 and an equal tone 0.15. "zong1" against "zhong1" gives
// 0.35 * 0.6 + 0.5 + 0.15 = 0.86.
double similarityOfParsed(const PinyinParser& a, const PinyinParser& b) {
    if (!a.valid || !b.valid)
        return 0.0;
    // Two "de5" would otherwise score a full 1. At 0.667 the pair only equals the threshold, which
    // is tested with a strict >, so a match of it alone is not enough.
    static const QString de5 = QStringLiteral("de5");
    if (a.syllable == de5 && b.syllable == de5)
        return 0.667;
    const double s = similarityOf2ShengMu(a.shengMu, b.shengMu);
    const double y = similarityOf2YunMu(a.yunMu, b.yunMu);
    const double t = a.tone == b.tone ? 0.15 : 0.0;
    if (!a.shengMu.isEmpty() || !b.shengMu.isEmpty())
        return 0.35 * s + 0.5 * y + t;
    // With no initial on either side just 0.65 of the weight is in play; dividing by it brings
    // identical syllables back to 1. "an1" against "en1" gives (0.5 * 0.45 + 0.15) / 0.65, about
    // 0.58.
    return (0.5 * y + t) / 0.65;
}

// Spaces are collapsed last, because removing a stray character can leave two side by side, as in
// "ni3 , hao3". A doubled space would make the later split yield an empty syllable.
QString normalisedPinyin(const QString& text) {
    static const QRegularExpression stray(QStringLiteral("[^a-z1-5\\s]"));
    QString s = text.toLower();
    s.remove(stray);
    s = s.trimmed();
    while (s.contains(QStringLiteral("  ")))
        s.replace(QStringLiteral("  "), QStringLiteral(" "));
    return s;
}

QString substituted(char32_t ch) {
    switch (ch) {
    case U'嗯':
        return QStringLiteral("恩");
    case U'儿':
        return QStringLiteral("而");
    case U'哟':
    case U'唷':
        return QStringLiteral("优");
    default:
        return QString::fromUcs4(&ch, 1);
    }
}

char32_t firstCodePoint(const QString& text) {
    const QList<uint> points = text.toUcs4();
    return points.isEmpty() ? char32_t(0) : char32_t(points.front());
}

} // namespace

// ---------------------------------------------------------------------------------------------------

PinyinParser::PinyinParser(QString text)
    : syllable(std::move(text)) {}

bool PinyinParser::isZeroShengMu(const QString& body) {
    return zeroShengMuList.contains(body);
}

// Clears the earlier result first, so a failed call leaves no stale parts. "ai4" gets an empty
// initial, final "ai" and tone 4. `syllable` itself keeps its "ê"; only the working copy is
// changed.
bool PinyinParser::parse() {
    valid = false;
    shengMu.clear();
    yunMu.clear();
    tone = 0;
    // back() needs a non-empty text, and a lone digit would leave no body.
    if (syllable.size() < 2)
        return false;
    const QChar last = syllable.back();
    if (last < QLatin1Char('1') || last > QLatin1Char('5'))
        return false;
    QString body = syllable.first(syllable.size() - 1);
    body.replace(QStringLiteral("ê"), QStringLiteral("e"));
    if (!std::all_of(body.begin(), body.end(), isLowerLetter))
        return false;
    tone = last.digitValue();
    if (!isZeroShengMu(body)) {
        const QString two = body.first(std::min<qsizetype>(2, body.size()));
        shengMu = doubleShengMuList.contains(two) ? two : body.first(1);
    }
    yunMu = body.mid(shengMu.size());
    valid = true;
    return true;
}

double similarityOf2ShengMu(const QString& x, const QString& y) {
    return lookUp(shengMuSimularityMap(), x, y);
}

double similarityOf2YunMu(const QString& x, const QString& y) {
    return lookUp(yunMuSimularityMap(), x, y);
}

double similarityOf2Pinyin(const QString& input, const QString& candidate) {
    if (input.isEmpty() || candidate.isEmpty())
        return 0.0;
    PinyinParser a(input);
    PinyinParser b(candidate);
    a.parse();
    b.parse();
    return similarityOfParsed(a, b);
}

// Rows are the candidate's syllables, columns the input's. "zong1 guo2" against "zhong1 guo2"
// pairs at 0.86 and 1, an average of 0.93, and passes. Three candidate syllables with two exact
// matches and nothing for the third reach 2 / 3 = 0.6667, just short of 0.667.
bool fuzzyPinyinContains(const QString& inputPinyin, const QString& candidatePinyin) {
    // Splitting an empty text still yields one empty entry, so the division by rows.size() below
    // is defined; that entry scores 0.
    const QStringList columns = normalisedPinyin(inputPinyin).split(QLatin1Char(' '));
    const QStringList rows = normalisedPinyin(candidatePinyin).split(QLatin1Char(' '));
    std::vector<std::vector<double>> matrix(static_cast<size_t>(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        matrix[static_cast<size_t>(i)].reserve(static_cast<size_t>(columns.size()));
        for (const QString& column : columns)
            matrix[static_cast<size_t>(i)].push_back(similarityOf2Pinyin(column, rows[i]));
    }
    const double best = ClockLikeAdder(std::move(matrix)).maxSum();
    return best / static_cast<double>(rows.size()) > 0.667;
}

bool fuzzyContains(const QString& inputPinyin, const QStringList& candidates) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const QString& c) { return fuzzyPinyinContains(inputPinyin, c); });
}

// ---------------------------------------------------------------------------------------------------

int syllableId(const QString& syllable) {
    return SyllableRegistry::instance().intern(syllable);
}

QString syllableText(int id) {
    const auto& parsed = SyllableRegistry::instance().parsed;
    return id >= 0 && id < static_cast<int>(parsed.size()) ? parsed[static_cast<size_t>(id)].syllable
                                                           : QString();
}

// Both ids must come from syllableId(): they index `parsed` unchecked, whereas syllableText()
// answers an unknown id with an empty text.
double syllableSimilarity(int inputId, int candidateId) {
    SyllableRegistry& registry = SyllableRegistry::instance();
    // The input id takes the upper 32 bits, so (1, 2) and (2, 1) have separate entries, as the
    // score can differ by direction.
    const quint64 key = (quint64(quint32(inputId)) << 32) | quint32(candidateId);
    const auto it = registry.pairs.constFind(key);
    if (it != registry.pairs.constEnd())
        return it.value();
    const double value = similarityOfParsed(registry.parsed[static_cast<size_t>(inputId)],
                                            registry.parsed[static_cast<size_t>(candidateId)]);
    registry.pairs.insert(key, value);
    return value;
}

// Built once, on first use. If the resource can't be opened, the empty table is kept for the rest
// of the run and no character has a reading.
const PinyinTable& PinyinTable::instance() {
    static const PinyinTable table = [] {
        QFile file(QStringLiteral(":/welko/pinyin/hanzi_pinyin.txt"));
        if (!file.open(QIODevice::ReadOnly)) {
            Global::logger().e(QStringLiteral("❌ 拼音表缺失: ") + file.fileName());
            return PinyinTable();
        }
        const QString text = QString::fromUtf8(file.readAll());
        QStringList rejected;
        PinyinTable loaded = fromText(text, &rejected);
        if (!rejected.isEmpty())
            Global::logger().w(
                QStringLiteral("⚠️ 拼音表中有 %1 处无效条目已忽略").arg(rejected.size()));
        return loaded;
    }();
    return table;
}

// Valid readings of a line are kept even when others on it are refused. A line left with none is
// reported besides its bad readings, so one whose single reading is "foo" adds two entries to
// `rejected`. A character listed twice keeps its later line.
PinyinTable PinyinTable::fromText(QStringView text, QStringList* rejected) {
    static const QRegularExpression versionLine(QStringLiteral("Unicode version:\\s*([0-9.]+)"));
    PinyinTable table;
    auto reject = [&](QStringView what) {
        if (rejected)
            rejected->push_back(what.toString());
    };
    for (QStringView line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('#'))) {
            const auto match = versionLine.match(line);
            if (match.hasMatch() && table.m_unicodeVersion.isEmpty())
                table.m_unicodeVersion = match.captured(1);
            continue;
        }
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        // Counting code points, not QChars, lets a character outside the BMP pass as one key. A
        // missing or leading tab gives an empty key.
        const QList<uint> key = tab > 0 ? line.first(tab).toUcs4() : QList<uint>();
        if (key.size() != 1) {
            reject(line);
            continue;
        }
        std::vector<int> ids;
        for (QStringView reading : line.mid(tab + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            PinyinParser parser(reading.toString());
            // Checked before interning, so a malformed reading of the table takes no id.
            if (!parser.parse()) {
                reject(reading);
                continue;
            }
            const int id = syllableId(parser.syllable);
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
        if (ids.empty()) {
            reject(line);
            continue;
        }
        table.m_ids.insert(char32_t(key.front()), std::move(ids));
    }
    return table;
}

QStringList PinyinTable::readings(char32_t ch) const {
    QStringList out;
    if (const std::vector<int>* ids = syllableIds(ch))
        for (int id : *ids)
            out.push_back(syllableText(id));
    return out;
}

// The pointer leads into this table's own hash, so it must not outlive the table.
const std::vector<int>* PinyinTable::syllableIds(char32_t ch) const {
    const auto it = m_ids.constFind(ch);
    return it != m_ids.constEnd() ? &it.value() : nullptr;
}

std::vector<int> hanziToSyllableIds(char32_t ch) {
    const std::vector<int>* ids = PinyinTable::instance().syllableIds(firstCodePoint(substituted(ch)));
    return ids ? *ids : std::vector<int>();
}

QStringList hanziToPinyin(const QString& ch) {
    QStringList out;
    for (int id : hanziToSyllableIds(firstCodePoint(ch)))
        out.push_back(syllableText(id));
    return out;
}

QString chineseToPinyin2(const QString& text) {
    QStringList all;
    QString compact = text;
    compact.remove(QLatin1Char(' '));
    for (const uint cp : compact.toUcs4())
        for (int id : hanziToSyllableIds(char32_t(cp)))
            all.push_back(syllableText(id));
    return all.join(QLatin1Char(' '));
}

// A character without readings still adds its empty list; skipping it would yield texts that
// silently lack a syllable. Characters with 2 and 3 readings make 2 * 3 = 6 combinations.
QStringList chineseToPinyin(const QString& text) {
    QString compact = text;
    compact.remove(QLatin1Char(' '));
    QList<QStringList> lists;
    for (const uint cp : compact.toUcs4()) {
        QStringList readings;
        for (int id : hanziToSyllableIds(char32_t(cp)))
            readings.push_back(syllableText(id));
        lists.push_back(readings);
    }
    QStringList out;
    for (const QStringList& combination : PermutationAlgorithmStrings(lists).permutations())
        out.push_back(combination.join(QLatin1Char(' ')));
    return out;
}
