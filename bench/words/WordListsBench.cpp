// One page of 30 rows of every list kind, at the start and deep in the list, and a word's position,
// over a 20,000-word book with 5,000 words being learned today and 2,000 wrong words today.

#include "BlockOn.h"

#include "common/AppClock.h"
#include "common/Global.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "words/WordBo.h"
#include "words/WordListProviders.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

const QString userId = QStringLiteral("bench-user");
const QString bookId = QStringLiteral("bench-book");
constexpr int bookWords = 20000;
constexpr int learningWords = 5000;
constexpr int wrongWords = 2000;
constexpr int masteredWords = 3000;

QString spellOf(int i) {
    return QStringLiteral("spell%1").arg(i);
}

struct Scene {
    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(
        QDateTime::fromString(QStringLiteral("2024-03-05T20:00:00"), Qt::ISODate));

    Scene() {
        AppClock::setClock(clock);
        setDb(MyDatabase::create(dir.path() + QStringLiteral("/bench.sqlite")));
        const QDateTime now = clock->now();
        const QDateTime morning = now.addSecs(-8 * 3600);
        User u;
        u.id = userId;
        u.userName = QStringLiteral("bench@example.com");
        u.levelId = QStringLiteral("L1");
        u.wordsPerDay = 20;
        test::blockOn(db().insert(u));
        Dict d;
        d.id = bookId;
        d.name = QStringLiteral("bench.dict");
        d.wordCount = bookWords;
        d.ownerId = QStringLiteral("15118");
        d.createTime = now;
        test::blockOn(db().insert(d));
        QList<Word> words;
        QList<MeaningItem> items;
        QList<Sentence> sentences;
        QList<DictWord> entries;
        QList<LearningWord> learning;
        QList<UserWrongWord> wrong;
        QList<MasteredWord> mastered;
        for (int i = 1; i <= bookWords; ++i) {
            const QString id = QStringLiteral("w%1").arg(i);
            Word w;
            w.id = id;
            w.spell = spellOf(i);
            w.popularity = 1;
            w.pronounce = QStringLiteral("ˈspel");
            w.createTime = now;
            words << w;
            // Two meanings in the general dictionary and one in the book, one sentence each.
            for (int k = 0; k < 3; ++k) {
                const QString mid = QStringLiteral("m%1-%2").arg(i).arg(k);
                items << MeaningItem{mid,
                                     id,
                                     k == 2 ? bookId : QStringLiteral("0"),
                                     QStringLiteral("n."),
                                     QStringLiteral("释义%1-%2").arg(i).arg(k),
                                     k,
                                     now,
                                     std::nullopt};
                sentences << Sentence{QStringLiteral("s") + mid,
                                      QStringLiteral("An example."),
                                      QStringLiteral("一个例子。"),
                                      QStringLiteral("digest"),
                                      QStringLiteral("sys"),
                                      0,
                                      0,
                                      QStringLiteral("15118"),
                                      mid,
                                      QStringLiteral("释义"),
                                      now,
                                      std::nullopt};
            }
            entries << DictWord{bookId, id, i, now, std::nullopt};
            if (i <= learningWords)
                learning << LearningWord{userId,  id,      1,           morning.addSecs(i / 10),
                                         morning, i / 2,   1 + i % 5,   i % 3 == 0,
                                         1,       morning, std::nullopt};
            if (i <= wrongWords)
                wrong << UserWrongWord{userId, id, morning.addSecs(i / 7), std::nullopt};
            if (i > bookWords - masteredWords)
                mastered << MasteredWord{userId, id, morning.addSecs(i / 5), morning, std::nullopt};
        }
        test::blockOn(db().insertAll(words));
        test::blockOn(db().insertAll(items));
        test::blockOn(db().insertAll(sentences));
        test::blockOn(db().insertAll(entries));
        test::blockOn(db().insertAll(learning));
        test::blockOn(db().insertAll(wrong));
        test::blockOn(db().insertAll(mastered));
        test::blockOn(db().insert(
            LearningDict{userId, bookId, false, false, std::nullopt, std::nullopt, now, std::nullopt}));
        test::blockOn(db().customStatement(QStringLiteral("ANALYZE")));
        Global::loggedInUser = test::blockOn(db().usersDao().getUserById(userId));
    }
    ~Scene() {
        test::blockOn(db().close());
        setDb(nullptr);
        Global::loggedInUser = std::nullopt;
        AppClock::setClock(nullptr);
    }
};

enum Kind { book, learningKind, mastered, todayNew, todayOld, today, wrongKind };

std::shared_ptr<WordsProvider> providerOf(int kind) {
    DictVo dict;
    dict.id = bookId;
    dict.name = QStringLiteral("bench.dict");
    switch (kind) {
    case book:
        return std::make_shared<DictWordsProvider>(dict);
    case learningKind:
        return std::make_shared<LearningWordsProvider>();
    case mastered:
        return std::make_shared<MasteredWordsProvider>();
    case todayNew:
        return std::make_shared<TodayNewWordsProvider>();
    case todayOld:
        return std::make_shared<TodayOldWordsProvider>();
    case today:
        return std::make_shared<TodayWordsProvider>();
    default:
        return std::make_shared<WrongWordsProvider>();
    }
}

const char* nameOf(int kind) {
    static const char* names[] = {"book", "learning", "mastered", "todayNew", "todayOld", "today", "wrong"};
    return names[kind];
}

// range(0): the kind; range(1): 0 = first page, 1 = the last full page.
void BM_PageOf30(benchmark::State& state) {
    const int kind = int(state.range(0));
    auto provider = providerOf(kind);
    const int total = test::blockOn(provider->getAPageOfWords(0, 1)).total;
    const int from = state.range(1) == 0 ? 0 : std::max(total - 30, 0);
    for (auto _ : state) {
        PagedResults<WordWrapper> page = test::blockOn(provider->getAPageOfWords(from, 30));
        if (page.items.size() != 30) {
            state.SkipWithError("the page was not full");
            break;
        }
        benchmark::DoNotOptimize(page);
    }
    state.SetLabel(QStringLiteral("%1 total=%2 from=%3")
                       .arg(QString::fromLatin1(nameOf(kind)))
                       .arg(total)
                       .arg(from)
                       .toStdString());
}
BENCHMARK(BM_PageOf30)
    ->ArgsProduct({{book, learningKind, mastered, todayNew, todayOld, today, wrongKind}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The position of a word deep in each list (what opening at a bookmark asks first).
void BM_WordIndex(benchmark::State& state) {
    const int kind = int(state.range(0));
    auto provider = providerOf(kind);
    // Words deep in each list (today's new words are every third learning word).
    const QString spell = kind == mastered    ? spellOf(bookWords - masteredWords + 1)
                          : kind == wrongKind ? spellOf(1)
                          : kind == book      ? spellOf(bookWords - 10)
                          : kind == todayNew  ? spellOf(learningWords - 5)
                                              : spellOf(learningWords - 4);
    for (auto _ : state) {
        const int index = test::blockOn(provider->getWordIndex(spell));
        if (index < 0) {
            state.SkipWithError("the word was not found");
            break;
        }
        benchmark::DoNotOptimize(index);
    }
    state.SetLabel(nameOf(kind));
}
BENCHMARK(BM_WordIndex)->DenseRange(book, wrongKind)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Global::logger().setSink([](Logger::Level, const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    {
        Scene scene; // one database for every benchmark, made before the event loop ends
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
