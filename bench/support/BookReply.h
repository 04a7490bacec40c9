#pragma once

// A book as the back end sends it, and the program's own import of it (BookResources::importDictRes):
// what the import benchmark measures and what the search benchmarks start from when a file must look
// as a learner's does after a download. Rows written some other way (a DAO's batch of words and
// meanings alone) leave the file another shape: no book entries, sentences or similar words between
// the indexed rows, another log, and the filler's turns after it are not the ones a learner waits on.
// The words are a real book's in shape (RealisticWords.h), or the real-word corpus when one is named
// (RealWords.h); every meaning is ranked as a real book ranks it (benchwords::meaningRank).

#include "BlockOn.h"
#include "RealWords.h"
#include "RealisticWords.h"

#include "account/BookResources.h"
#include "api/Result.h"
#include "db/Database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace benchbook {

// The book's id in every reply: the book a benchmark's learner learns.
inline const char* const bookId = "d1";

namespace detail {
// Keys like "w12" and "w12-m0" (GCC 12 warns wrongly about string concatenation here).
inline std::string key(const char* prefix, int i, const char* suffix = "") {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%d%s", prefix, i, suffix);
    return buf;
}
} // namespace detail

// The reply's JSON text: every word with one to four meanings (two with the real-word corpus), one
// sentence and one similar word; a synonym on every fifth word and a picture on every tenth.
inline std::string makeReplyText(int wordCount) {
    using detail::key;
    using nlohmann::json;
    const std::string t = "2024-01-01T00:00:00";
    // The real-word corpus when one is named: its spellings and meanings.
    const std::vector<benchwords::RealWord> real =
        benchwords::usingRealWords() ? benchwords::realWords(wordCount) : std::vector<benchwords::RealWord>();
    QStringList spells;
    for (const benchwords::RealWord& w : real)
        spells << w.spell;
    if (real.empty())
        spells = benchwords::spellings(wordCount);
    benchwords::Draw draw(7);
    json words = json::array(), links = json::array(), meanings = json::array(), sentences = json::array(),
         similar = json::array(), synonyms = json::array(), images = json::array();
    for (int i = 0; i < wordCount; ++i) {
        const std::string id = key("w", i);
        const std::string spell = spells[i].toStdString();
        const int meaningCount = real.empty() ? benchwords::meaningCount(draw) : 2;
        std::vector<std::pair<std::string, std::string>> senses; // part of speech, meaning
        for (int m = 0; m < meaningCount; ++m)
            senses.emplace_back(benchwords::partOfSpeech(draw).toStdString(),
                                real.empty() ? benchwords::meaning(draw).toStdString()
                                             : real[std::size_t(i)].meanings.value(m).toStdString());
        std::string shortDesc;
        for (const auto& [part, text] : senses)
            shortDesc += (shortDesc.empty() ? "" : " ") + part + " " + text;
        words.push_back({{"id", id},
                         {"americaPronounce", "ˈæp.əl"},
                         {"britishPronounce", "ˈæp.əl"},
                         {"groupInfo", nullptr},
                         {"longDesc", nullptr},
                         {"popularity", i},
                         {"pronounce", "ˈæp.əl"},
                         {"shortDesc", shortDesc},
                         {"spell", spell},
                         {"createTime", t},
                         {"updateTime", nullptr}});
        links.push_back(
            {{"dictId", bookId}, {"wordId", id}, {"seq", i + 1}, {"createTime", t}, {"updateTime", nullptr}});
        for (int m = 0; m < meaningCount; ++m)
            meanings.push_back({{"id", key("w", i, "-m") + std::to_string(m)},
                                {"wordId", id},
                                {"dictId", m == 0 ? json("0") : json(bookId)},
                                {"ciXing", senses[std::size_t(m)].first},
                                {"meaning", senses[std::size_t(m)].second},
                                {"popularity", benchwords::meaningRank(i, m)},
                                {"createTime", t},
                                {"updateTime", nullptr}});
        sentences.push_back({{"id", key("s", i)},
                             {"english", "They said the " + spell + " was there all along."},
                             {"chinese", "他们说" + senses[0].second + "一直都在那里。"},
                             {"englishDigest", key("digest", i)},
                             {"theType", "sys"},
                             {"handCount", 3},
                             {"footCount", 1},
                             {"authorId", "15118"},
                             {"meaningItemId", key("w", i, "-m0")},
                             {"wordMeaning", senses[0].second},
                             {"createTime", t},
                             {"updateTime", nullptr}});
        const int next = (i + 1) % wordCount;
        similar.push_back({{"wordId", id},
                           {"similarWordId", key("w", next)},
                           {"similarWordSpell", spells[next].toStdString()},
                           {"distance", 1}});
        if (i % 5 == 0)
            synonyms.push_back({{"meaningItemId", key("w", i, "-m0")},
                                {"wordId", key("w", (i + 2) % wordCount)},
                                {"spell", spells[(i + 2) % wordCount].toStdString()},
                                {"createTime", t},
                                {"updateTime", nullptr}});
        if (i % 10 == 0)
            images.push_back({{"id", key("img", i)},
                              {"imageFile", key("w", i, ".png")},
                              {"foot", 0},
                              {"hand", 2},
                              {"authorId", "15118"},
                              {"wordId", id},
                              {"createTime", t},
                              {"updateTime", nullptr}});
    }
    json dict = {{"id", bookId},          {"isReady", true},        {"isShared", true},
                 {"name", "五千词.dict"}, {"wordCount", wordCount}, {"ownerId", "15118"},
                 {"visible", true},       {"createTime", t},        {"updateTime", nullptr}};
    json data = {{"dict", dict},
                 {"dictWords", links},
                 {"words", words},
                 {"meaningItems", meanings},
                 {"similarWords", similar},
                 {"synonyms", synonyms},
                 {"sentences", sentences},
                 {"images", images},
                 {"verbTenses", json::array()},
                 {"cigens", json::array()},
                 {"cigenWordLinks", json::array()}};
    json reply = {{"code", "SUCCESS"}, {"msg", "获取成功"}, {"success", true}, {"data", data}};
    return reply.dump();
}

// Made once per size and program run.
inline const std::string& replyText(int wordCount) {
    static std::map<int, std::string> texts;
    auto it = texts.find(wordCount);
    if (it == texts.end())
        it = texts.emplace(wordCount, makeReplyText(wordCount)).first;
    return it->second;
}

inline DictRes decode(const std::string& text) {
    const nlohmann::json j = nlohmann::json::parse(text);
    Result<DictRes> r = Result<DictRes>::fromJson(j, &DictRes::fromJson);
    return std::move(*r.data);
}

// The decoded reply, made once per size and program run; an import takes a copy.
inline const DictRes& reply(int wordCount) {
    static std::map<int, DictRes> replies;
    auto it = replies.find(wordCount);
    if (it == replies.end())
        it = replies.emplace(wordCount, decode(replyText(wordCount))).first;
    return it->second;
}

// The program's import of the book into `database`, without the pauses between its steps that let
// the program paint its progress. The filler is left as it was: held or free.
inline void importBook(MyDatabase& database, int wordCount) {
    BookResources::setStepPause(std::chrono::milliseconds(0));
    DictRes copy = reply(wordCount);
    test::blockOn(BookResources::importDictRes(std::move(copy), {}, &database), 600000);
}

// One turn of the event loop while the filler works: this thread's CPU time, the wall time, and the
// kernel's share of the CPU (page faults, writes) with the page faults.
struct FillerTurn {
    double cpuMs = 0;
    double wallMs = 0;
    double userMs = 0;
    double systemMs = 0;
    long minorFaults = 0;
    long majorFaults = 0;
    // The thread's sleeps (a sync of the disk) and the times it was made to give the processor up: on
    // a busy machine a turn that was preempted counts many times its CPU time of a turn that was not.
    long waits = 0;
    long preempted = 0;
    int wordRows = 0;    // the rows the filler's next slice of each table takes, before the turn
    int meaningRows = 0; //
};

namespace detail {
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
inline double ms(const timeval& t) {
    return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
}
} // namespace detail

// The filler's work to the end of the fill, one turn of the event loop at a time: the learner's window
// waits on each turn as a whole.
inline std::vector<FillerTurn> runTheFiller(MyDatabase& database) {
    std::vector<FillerTurn> turns;
    while (database.searchIndexFilling()) {
        FillerTurn turn;
        turn.wordRows = database.searchIndexFillerRows(QStringLiteral("words"));
        turn.meaningRows = database.searchIndexFillerRows(QStringLiteral("meaning_items"));
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = detail::threadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        turn.cpuMs = detail::threadCpuMs() - cpu0;
        turn.wallMs = double(wall.nsecsElapsed()) / 1e6;
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        turn.userMs = detail::ms(after.ru_utime) - detail::ms(before.ru_utime);
        turn.systemMs = detail::ms(after.ru_stime) - detail::ms(before.ru_stime);
        turn.minorFaults = after.ru_minflt - before.ru_minflt;
        turn.majorFaults = after.ru_majflt - before.ru_majflt;
        turn.waits = after.ru_nvcsw - before.ru_nvcsw;
        turn.preempted = after.ru_nivcsw - before.ru_nivcsw;
        turns.push_back(turn);
    }
    return turns;
}

} // namespace benchbook
