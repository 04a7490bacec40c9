/*
 * Checks how records of the wire format are read from JSON, written back, compared and turned into
 * text. A typical test sends a literal through parse and a record's static fromJson, then compares
 * fields or expects WireFormatError; some go on to toJson and check values or key order. The tests
 * share no state, only the two small helpers, so they can run in any order. Rules that recur are
 * truncation of fractional numbers, empty optionals for absent values, and refusal when a required
 * key is gone. Some record types add eight hours to dates on reading, so an expected time depends
 * on the type that holds it.
 */
#include "api/DictRes.h"
#include "api/GameVo.h"
#include "api/Pair.h"
#include "api/Result.h"
#include "api/StudyVo.h"
#include "api/SysDbLogDto.h"
#include "api/UserVo.h"
#include "api/WireError.h"
#include "api/WordVo.h"

#include <QSet>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using nlohmann::json;

namespace {

// Malformed text throws nlohmann's own parse error here, before any record sees it, so a typo in a
// literal fails a test that expects WireFormatError instead of passing as a refusal.
json parse(const char* text) {
    return json::parse(text);
}

// Callers end the text in Z. Without a zone Qt would take it as local time, and toUTC would then
// move the clock reading by the machine's offset.
QDateTime utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// ---- Result ----

TEST(ResultReading, EnvelopeRules) {
    // The converter must throw WireFormatError itself: get<int> on a text would raise nlohmann's
    // type error, and the row with "seven" would fail for the wrong exception.
    auto asInt = [](const json& v) -> int {
        if (!v.is_number())
            throw WireFormatError(QStringLiteral("not a number"));
        return v.get<int>();
    };
    struct Case {
        const char* text;
        bool readable;
        bool success;
        bool hasMsg;
        bool hasData;
    };
    // A null msg or data counts the same as a missing one, while code and success must be present
    // with the right type. Data is kept even when success is false, as the LEXVO-0012 row shows
    // with its 7.
    const Case cases[] = {
        {R"({"code":"ERROR","success":false})", true, false, false, false},
        {R"({"code":"SUCCESS","msg":null,"success":true,"data":null})", true, true, false, false},
        {R"({"code":"LEXVO-0012","msg":"未取到足够单词","success":false,"data":7})", true, false, true, true},
        {R"({"code":"NEW_DAY","msg":"已进入新的一天，今天的学习已终止","success":true})", true, true, true,
         false},
        {R"({"code":"SUCCESS","msg":"x","data":1})", false, false, false, false},        // no success
        {R"({"code":"SUCCESS","success":"true","data":1})", false, false, false, false}, // text "true"
        {R"({"code":"SUCCESS","success":null})", false, false, false, false},            // null success
        {R"({"msg":"x","success":true})", false, false, false, false},                   // no code
        {R"({"code":200,"success":true})", false, false, false, false},                  // code not text
        {R"({"code":"SUCCESS","msg":3,"success":true})", false, false, false, false},    // msg not text
        {R"({"code":"SUCCESS","success":true,"data":"seven"})", false, false, false,
         false}, // converter refuses
        {R"([1,2])", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // For a refused row the other three flags are mere fillers, since there is no result to
        // compare them with.
        if (!c.readable) {
            EXPECT_THROW(Result<int>::fromJson(parse(c.text), asInt), WireFormatError);
            continue;
        }
        const auto r = Result<int>::fromJson(parse(c.text), asInt);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.msg.has_value(), c.hasMsg);
        EXPECT_EQ(r.data.has_value(), c.hasData);
    }
}

TEST(ResultReading, NullDataNeverReachesTheConverter) {
    int calls = 0;
    // The converter returns its own call count, so an unwanted call would show twice: calls would
    // be 1 and data would hold 1.
    const auto r = Result<int>::fromJson(parse(R"({"code":"SUCCESS","success":true,"data":null})"),
                                         [&](const json&) { return ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(r.data);
}

TEST(ResultText, AbsentValuesReadNull) {
    Result<int> r{QStringLiteral("ERROR"), std::nullopt, false, std::nullopt};
    EXPECT_EQ(r.toString(), QStringLiteral("Result{code: ERROR, msg: null, success: false, data: null}"));
    // ok takes the data first and the message second, and fills in the code SUCCESS and success =
    // true by itself.
    r = Result<int>::ok(5, QStringLiteral("获取成功"));
    EXPECT_EQ(r.toString(), QStringLiteral("Result{code: SUCCESS, msg: 获取成功, success: true, data: 5}"));
}

// ---- Pair and Triple ----

TEST(PairAndTriple, ValueEqualityAndXorHash) {
    EXPECT_EQ(Pair(1, 2), Pair(1, 2));
    EXPECT_EQ(Pair(1, 2).hashCode(), Pair(1, 2).hashCode());
    EXPECT_NE(Pair(1, 2), Pair(2, 1));
    // XOR ignores order, so swapped pairs collide although they are unequal. Hash containers still
    // work because equality has the last word; code must not treat equal hashes as equal pairs.
    EXPECT_EQ(Pair(1, 2).hashCode(), Pair(2, 1).hashCode());
    // Two equal halves cancel out whatever the hash of 4 is. In the triple below, the two sevens
    // cancel and leave the hash of the middle 0, which is why hashOf(0) is expected there and not
    // a literal.
    EXPECT_EQ(Pair(4, 4).hashCode(), 0u);
    EXPECT_EQ(Triple(7, 0, 7).hashCode(), wire::hashOf(0));

    QList<Pair<int, int>> matched{Pair(1, 1), Pair(0, 3)};
    EXPECT_TRUE(matched.contains(Pair(0, 3)));
    // The list lookup above needs only operator==, whereas QSet also needs a qHash overload that
    // agrees with it.
    QSet<Pair<int, int>> set{Pair(0, 3)};
    EXPECT_TRUE(set.contains(Pair(0, 3)));
}

TEST(PairAndTriple, TextForms) {
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    EXPECT_EQ((Pair<std::optional<int>, QString>(std::nullopt, QStringLiteral("a")).toString()),
              QStringLiteral("Pair{first: null, second: a}"));
    EXPECT_EQ(Triple(3, 2, 1).toString(), QStringLiteral("Triple{first: 3, second: 2, third: 1}"));
}

TEST(PairAndTriple, JsonFormOfTheMessageCounts) {
    auto asInt = [](const json& v) {
        if (!v.is_number())
            throw WireFormatError(QStringLiteral("not a number"));
        return v.get<int>();
    };
    // Each half gets its own converter, and the unknown key x is skipped. Both halves are
    // required: the two refusals below come from a missing second and from a second that its
    // converter rejects.
    const auto p = Pair<int, int>::fromJson(parse(R"({"first":7,"second":2,"x":1})"), asInt, asInt);
    EXPECT_EQ(p, Pair(7, 2));
    EXPECT_THROW((Pair<int, int>::fromJson(parse(R"({"first":7})"), asInt, asInt)), WireFormatError);
    EXPECT_THROW((Pair<int, int>::fromJson(parse(R"({"first":7,"second":"2"})"), asInt, asInt)),
                 WireFormatError);
    EXPECT_EQ(Pair(7, 2).toJson().dump(), R"({"first":7,"second":2})");
}

// ---- Word records ----

TEST(WordRecords, ReadingRules) {
    struct Case {
        const char* text;
        bool readable;
    };
    // Among these rows only spell is needed at the top level, but a list that is present is read
    // strictly, down to its nested records: a sentence without theType makes the whole word
    // unreadable. An image needs its author key, yet an empty object is enough for it.
    const Case cases[] = {
        {R"({"spell":"bank"})", true},
        {R"({"spell":"bank","popularity":12.7,"unknownKey":[1,2]})", true},
        {R"({"id":"w1"})", false},                                                  // no spell
        {R"({"spell":null})", false},                                               // null spell
        {R"({"spell":"bank","popularity":"12"})", false},                           // text for an int
        {R"({"spell":"bank","meaningItems":{}})", false},                           // object for a list
        {R"({"spell":"bank","meaningItems":[{"sentences":[{"id":"s"}]}]})", false}, // sentence lacks theType
        {R"({"spell":"bank","createTime":"yesterday"})", false},
        {R"({"spell":"bank","images":[{"id":"i","imageFile":"f","hand":1,"foot":0,"author":{}}]})", true},
        {R"({"spell":"bank","images":[{"id":"i","imageFile":"f","hand":1,"foot":0}]})", false}, // no author
    };
    // EXPECT_THROW also accepts classes derived from AppError, so these rows require a refusal of
    // that family without fixing the exact type.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.readable)
            EXPECT_NO_THROW(WordVo::fromJson(parse(c.text)));
        else
            EXPECT_THROW(WordVo::fromJson(parse(c.text)), AppError);
    }
}

TEST(WordRecords, NumbersTruncateAndMissingListsStayNull) {
    const WordVo w = WordVo::fromJson(parse(R"({"spell":"bank","popularity":12.7})"));
    EXPECT_EQ(w.popularity, 12);
    EXPECT_FALSE(w.meaningItems);
    const auto out = w.toJson();
    // A missing list is written as an explicit null, not left out. The assertion has to stop the
    // test here, because indexing a const JSON object with an absent key is undefined behaviour.
    ASSERT_TRUE(out.contains("meaningItems"));
    EXPECT_TRUE(out["meaningItems"].is_null());
    // Tells truncation from rounding down: -2.9 becomes -2, where a floor would give -3.
    const WordVo negative = WordVo::fromJson(parse(R"({"spell":"x","popularity":-2.9})"));
    EXPECT_EQ(negative.popularity, -2);
}

TEST(WireNumbers, ValuesOutsideTheFieldsRangeAreRefusedNotWrapped) {
    struct Case {
        const char* text;
        std::optional<int> popularity; // none: refused
    };
    // The fraction is dropped before the range is judged: -2147483648.7 becomes -2147483648 and
    // just fits, while 2147483648.0 is one too many. The last row is the largest unsigned 64-bit
    // value, which a bare cast to int would typically turn into -1. The lowest int is written as
    // -2147483647 - 1 because 2147483648 itself does not fit an int literal.
    const Case cases[] = {
        {R"({"spell":"x","popularity":2147483647})", 2147483647},
        {R"({"spell":"x","popularity":-2147483648})", -2147483647 - 1},
        {R"({"spell":"x","popularity":-2147483648.7})", -2147483647 - 1},
        {R"({"spell":"x","popularity":3000000000})", std::nullopt},
        {R"({"spell":"x","popularity":-3000000000})", std::nullopt},
        {R"({"spell":"x","popularity":2147483648.0})", std::nullopt},
        {R"({"spell":"x","popularity":1e300})", std::nullopt},
        {R"({"spell":"x","popularity":-1e300})", std::nullopt},
        {R"({"spell":"x","popularity":18446744073709551615})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.popularity)
            EXPECT_EQ(WordVo::fromJson(parse(c.text)).popularity, *c.popularity);
        else
            EXPECT_THROW(WordVo::fromJson(parse(c.text)), WireFormatError);
    }

    // 64-bit fields: the whole range, and nothing beyond it.
    const auto version = [](const char* v) {
        // The number is spliced in unquoted, so its spelling decides how nlohmann stores it:
        // digits alone become an integer, 1e19 a double. Both kinds need their own range check.
        // The temporary string lives until the full expression ends, so the pointer from c_str
        // stays valid throughout the parse.
        return SysDbLogDto::fromJson(parse(
            (std::string(
                 R"({"id":"1","operate":"INSERT","table_":"words","recordId":"w","record":"{}","createTime":"2024-05-01T10:00:00Z","version":)") +
             v + "}")
                .c_str()));
    };
    EXPECT_EQ(version("9223372036854775807").version, std::numeric_limits<qint64>::max());
    EXPECT_EQ(version("-9223372036854775808").version, std::numeric_limits<qint64>::min());
    // One above the maximum still fits nlohmann's unsigned integer, so the JSON parses and the
    // refusal has to come from the record's reader.
    EXPECT_THROW(version("9223372036854775808"), WireFormatError);
    EXPECT_THROW(version("1e19"), WireFormatError);
    EXPECT_THROW(version("-1e300"), WireFormatError);
}

TEST(WordRecords, ShiftedDatesReadEightHoursLaterAndWriteBackUnshifted) {
    // The tests run in Beijing time.
    const WordVo w = WordVo::fromJson(parse(R"({"spell":"bank","createTime":"2024-05-01T10:00:00"})"));
    // The shift belongs to reading alone: 10:00 becomes 18:00 in the record, and 18:00 is what
    // toJson writes, without a zone mark. Reading that output again would add another eight hours,
    // so text and record do not round-trip.
    ASSERT_TRUE(w.createTime);
    EXPECT_EQ(w.createTime->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(w.createTime->toString(Qt::ISODate), QStringLiteral("2024-05-01T18:00:00"));
    EXPECT_EQ(w.toJson()["createTime"].get<std::string>(), "2024-05-01T18:00:00.000");
}

TEST(WordRecords, SentenceKeyOrder) {
    // The input keys are deliberately shuffled, so the order checked below can come only from
    // toJson and not from the order of arrival.
    const SentenceVo s = SentenceVo::fromJson(parse(
        R"({"voted":true,"author":{"id":"u"},"handCount":2,"footCount":1.0,"theType":"tts","id":"s1"})"));
    std::vector<std::string> keys;
    // The result needs a name, since items() only refers to the object and would dangle on a
    // temporary in the loop header. The expected order is not alphabetical, so toJson has to
    // return a JSON type that keeps insertion order; plain nlohmann::json sorts its keys.
    const auto written = s.toJson();
    for (const auto& [k, v] : written.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "english", "chinese", "wordMeaning", "englishDigest",
                                              "theType", "footCount", "handCount", "author", "voted"}));
    EXPECT_EQ(s.footCount, 1);
}

TEST(WordRecords, SearchReplies) {
    // An empty reply is valid and leaves the fields empty. Once a word is present, though, it must
    // satisfy the word's own rules, including a spell that is not null.
    const auto empty = SearchWordResult::fromJson(parse("{}"));
    EXPECT_FALSE(empty.word);
    EXPECT_FALSE(empty.sentencesWithUGC);
    EXPECT_FALSE(empty.isInMySelectedDicts);
    EXPECT_FALSE(empty.soundPath);
    EXPECT_THROW(SearchWordResult::fromJson(parse(R"({"word":{"id":"w"}})")), WireFormatError);
    EXPECT_THROW(SearchWordResult::fromJson(parse(R"({"word":{"spell":null}})")), WireFormatError);
}

TEST(WordRecords, VerbTenseWithoutSpellingWritesEmptyText) {
    VerbTenseVo v;
    v.id = QStringLiteral("t1");
    v.word.spell = QStringLiteral("go");
    // Getting a std::string from a JSON null would throw, so this also proves that an unset
    // tensedSpell is written as text and not as null.
    EXPECT_EQ(v.toJson()["tensedSpell"].get<std::string>(), "");
}

// ---- User, book and list records ----

TEST(UserRecords, DatesArePlainButBookDatesShifted) {
    // The same time text is used for both records to show the contrast: the user's login time
    // stays at 10:00, the book's creation time becomes 18:00. A date reader cannot be swapped
    // between these types without changing values.
    const UserVo u = UserVo::fromJson(parse(R"({"id":"u1","lastLoginTime":"2024-05-01T10:00:00"})"));
    EXPECT_EQ(u.lastLoginTime->time(), QTime(10, 0));
    const DictVo d = DictVo::fromJson(parse(R"({"id":"d1","createTime":"2024-05-01T10:00:00"})"));
    EXPECT_EQ(d.createTime->time(), QTime(18, 0));
}

TEST(UserRecords, NumbersAndNesting) {
    // Number kinds are interchangeable as long as the field can hold the result: the integer 1
    // fills a double, 3.9 is cut to 3 and 2.0 becomes 2.
    const UserVo u = UserVo::fromJson(parse(
        R"({"dakaRatio":1,"gameScore":3.9,"invitedBy":{"id":"u0","nickName":"老师"},"level":{"id":"L2","level":2.0}})"));
    EXPECT_DOUBLE_EQ(*u.dakaRatio, 1.0);
    EXPECT_EQ(u.gameScore, 3);
    ASSERT_TRUE(u.invitedBy);
    EXPECT_EQ(u.invitedBy->nickName, QStringLiteral("老师"));
    EXPECT_EQ(u.level->level, 2);
    // An absent level is fine, but a level that is present must carry its id, and the nested
    // failure refuses the whole user.
    EXPECT_THROW(UserVo::fromJson(parse(R"({"level":{"name":"no id"}})")), WireFormatError);
    EXPECT_FALSE(UserVo::fromJson(parse("{}")).level);
}

TEST(UserRecords, TextFormNeverShowsThePassword) {
    UserVo u = UserVo::fromJson(parse(R"({"id":"u1","userName":"amy","password":"s3cret-pw","vumble":4})"));
    const QString text = u.toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("UserVo{id: u1, userName: amy")));
    EXPECT_TRUE(text.contains(QStringLiteral("vumble: 4")));
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret-pw")));
    // Even the label is barred, so a masked entry such as "password: ***" would fail as well.
    EXPECT_FALSE(text.contains(QStringLiteral("password")));
}

TEST(UserRecords, NickNameShown) {
    struct Case {
        std::optional<QString> nickName;
        std::optional<QString> userName;
        QString expected;
    };
    // The nickname is trimmed, and a blank one gives way to the user name. The system user's name
    // in either field wins over everything else, even over a proper nickname as in the last row.
    // With neither name the result is empty; Qt compares null and empty strings as equal, so the
    // two are not told apart here.
    const Case cases[] = {
        {QStringLiteral("  小明 "), QStringLiteral("ming"), QStringLiteral("小明")},
        {QStringLiteral("   "), QStringLiteral("ming"), QStringLiteral("ming")},
        {std::nullopt, std::nullopt, QString()},
        {std::nullopt, QStringLiteral("系统用户"), Util::systemUserDisplayName},
        {QStringLiteral("系统用户"), QStringLiteral("x"), Util::systemUserDisplayName},
        {QStringLiteral("Voxi"), QStringLiteral("系统用户"), Util::systemUserDisplayName},
    };
    for (const auto& c : cases) {
        UserVo u;
        u.nickName = c.nickName;
        u.userName = c.userName;
        EXPECT_EQ(Util::getNickNameOfUser(u), c.expected);
    }
    EXPECT_EQ(Util::getNickNameOfUser(std::nullopt), QString());
}

TEST(BookRecords, DictVoEqualByIdOnly) {
    DictVo a = DictVo::fromJson(parse(R"({"id":"d1","name":"CET4.dict"})"));
    DictVo b = DictVo::fromJson(parse(R"({"id":"d1","name":"other"})"));
    EXPECT_EQ(a, b);
    // Equal values must hash equally or hash containers lose them, so with equality resting on the
    // id, the differing names must not enter the hash.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(a.toString(), QStringLiteral("DictVo"));
    std::vector<DictVo> books{b};
    EXPECT_NE(std::find(books.begin(), books.end(), a), books.end());
}

TEST(BookRecords, MessagesNeedTimeAndViewed) {
    const char* full =
        R"({"id":"m","content":"你好","msgType":"SYS","fromUser":{},"toUser":{},"createTime":"2024-05-01T02:00:00Z","viewed":false})";
    const MsgVo m = MsgVo::fromJson(parse(full));
    // The shift applies even to a text that names UTC: 02:00Z is read as 10:00Z. The value stays
    // in UTC, which is why it is written back with a Z, unlike the word's local time above.
    EXPECT_EQ(m.createTime, utc("2024-05-01T10:00:00Z"));
    EXPECT_EQ(m.toJson()["createTime"].get<std::string>(), "2024-05-01T10:00:00.000Z");
    // Each variant starts from a fresh parse of the full message and loses one key, so the refusal
    // can be blamed on that key alone.
    json noTime = parse(full);
    noTime.erase("createTime");
    EXPECT_THROW(MsgVo::fromJson(noTime), WireFormatError);
    json noViewed = parse(full);
    noViewed.erase("viewed");
    EXPECT_THROW(MsgVo::fromJson(noViewed), WireFormatError);
}

TEST(ListRecords, BookMarkAndWrapper) {
    BookMarkVo mark{QStringLiteral("今日"), 3, QStringLiteral("bank")};
    EXPECT_EQ(mark.toJson().dump(), R"({"bookMarkName":"今日","position":3,"spell":"bank"})");
    // The text form uses its own labels, BookMark and name, which differ from the type's name and
    // from the JSON key bookMarkName.
    EXPECT_EQ(mark.toString(), QStringLiteral("BookMark{name: 今日, position: 3, spell: bank}"));

    auto word = std::make_shared<WordVo>();
    word->id = QStringLiteral("w1");
    WordWrapper wrong(word, word); // the wrong-words list: the word is its own entry
    // any_cast demands the exact stored type, so the entry has to be held as shared_ptr<WordVo>;
    // any other pointer type would throw here.
    EXPECT_EQ(std::any_cast<std::shared_ptr<WordVo>>(wrong.learningWord), wrong.word);
    WordVo copy = *word;
    // The copy is a separate object with the same id, so neither equality nor the hash may depend
    // on the address of the word.
    EXPECT_EQ(WordWrapper(copy), wrong);
    EXPECT_EQ(qHash(WordWrapper(copy)), qHash(wrong));
    EXPECT_EQ(WordWrapper(WordVo{}), WordWrapper(WordVo{})); // no ids: equal
    EXPECT_EQ(wrong.hintCount, 0);
    EXPECT_TRUE(wrong.matchedParts.isEmpty());
}

TEST(ListRecords, StudyStepTextsFromRows) {
    EXPECT_EQ(UserStudyStepVo::fromRow(QStringLiteral("Meaning"), 1, QStringLiteral("Active")).state,
              QStringLiteral("Active"));
    // Unknown texts are replaced rather than refused: the step "Spelling" falls back to Word and
    // the state "paused" to Inactive.
    const auto odd = UserStudyStepVo::fromRow(QStringLiteral("Spelling"), 2, QStringLiteral("paused"));
    EXPECT_EQ(odd.studyStep, QStringLiteral("Word"));
    EXPECT_EQ(odd.state, QStringLiteral("Inactive"));
}

// ---- Duel records ----

TEST(DuelRecords, HallReplyRules) {
    const char* hall =
        R"({"id":"h","gameType":"russia","hallName":"新手","dictGroup":{"name":"g"},"basePoint":10.0,"displayOrder":1,"userCount":0})";
    // json::array is spelled out because nlohmann turns a braced list of pairs that start with a
    // text into an object, and empty braces would give null, which topUserGames does not accept.
    json reply = {{"hallGroups", json::array({{{"id", "g1"},
                                               {"gameType", "russia"},
                                               {"groupName", "初级"},
                                               {"displayOrder", 1},
                                               {"gameHalls", json::array({parse(hall)})},
                                               {"userCount", 0}}})},
                  {"halls", json::array({{{"name", "新手"}, {"userCount", 2}, {"system", "russia"}}})},
                  {"topUserGames", json::array()}};
    const auto r = GetGameHallDataResult::fromJson(reply);
    ASSERT_EQ(r.hallGroups.size(), 1u);
    EXPECT_EQ(r.hallGroups[0].gameHalls[0].basePoint, 10);
    // The hall's text names no group, and reading a hall inside a group does not fill in the link
    // back to it.
    EXPECT_FALSE(r.hallGroups[0].gameHalls[0].hallGroup);

    // Here an empty list is accepted but a missing or null one is not, unlike the word's
    // meaningItems, which may be absent.
    json noTop = reply;
    noTop.erase("topUserGames");
    EXPECT_THROW(GetGameHallDataResult::fromJson(noTop), WireFormatError);
    json nullTop = reply;
    nullTop["topUserGames"] = nullptr;
    EXPECT_THROW(GetGameHallDataResult::fromJson(nullTop), WireFormatError);
    json noDictGroup = reply;
    noDictGroup["hallGroups"][0]["gameHalls"][0].erase("dictGroup");
    EXPECT_THROW(GetGameHallDataResult::fromJson(noDictGroup), WireFormatError);
}

TEST(DuelRecords, PlayerRecordsKeyOrderAndRequiredNickName) {
    // This record spells its key lostCount, while UserGameVo below writes loseCount; the two must
    // not be unified, as both spellings are part of the wire format.
    const auto info = UserGameInfo::fromJson(
        parse(R"({"nickName":"amy","lostCount":1,"winCount":2,"vumble":30,"score":5,"userId":"u"})"));
    EXPECT_EQ(info.vumble, 30);
    EXPECT_EQ(info.toJson().dump(),
              R"({"userId":"u","score":5,"vumble":30,"winCount":2,"lostCount":1,"nickName":"amy"})");
    EXPECT_THROW(UserGameInfo::fromJson(parse(
                     R"({"nickName":null,"lostCount":1,"winCount":2,"vumble":30,"score":5,"userId":"u"})")),
                 WireFormatError);
    UserGameVo game;
    game.game = QStringLiteral("russia");
    std::vector<std::string> keys;
    const auto written = game.toJson();
    for (const auto& [k, v] : written.items())
        keys.push_back(k);
    // Only game was set, yet all five keys appear: unset fields are still written, so the shape of
    // the object does not depend on its content.
    EXPECT_EQ(keys, (std::vector<std::string>{"user", "winCount", "loseCount", "score", "game"}));
}

// ---- Book resources and change entries ----

TEST(BookResources, ReadingRules) {
    // One literal covers several cases at once: a null date, an unknown key, a meaning without
    // dictId, an empty image list and no sentences key at all.
    const char* base = R"({
        "dict":{"id":"d","isReady":true,"isShared":false,"name":"n","wordCount":120.0,"ownerId":"o","visible":true,
                "createTime":"2024-05-01T10:00:00.000Z","updateTime":null},
        "meaningItems":[{"id":"m","wordId":"w","ciXing":"n.","meaning":"银行","popularity":1,
                         "createTime":"2024-05-01T10:00:00.000Z","extra":1}],
        "similarWords":[{"wordId":"w","similarWordId":"v","similarWordSpell":"bunk","distance":1.5}],
        "images":[]})";
    const DictRes r = DictRes::fromJson(parse(base));
    EXPECT_EQ(r.dict->wordCount, 120);
    EXPECT_EQ(r.dict->createTime, utc("2024-05-01T18:00:00Z"));
    EXPECT_FALSE(r.dict->updateTime);
    EXPECT_TRUE(r.dict->toJson()["updateTime"].is_null());
    EXPECT_FALSE(r.meaningItems->at(0).dictId);
    EXPECT_EQ(r.similarWords->at(0).distance, 1);
    // An empty list and no list are kept apart: "images":[] gives a list with no entries, whereas
    // the missing sentences, and the null images further down, give no list.
    ASSERT_TRUE(r.images);
    EXPECT_TRUE(r.images->empty());
    EXPECT_FALSE(r.sentences);

    json noCiXing = parse(base);
    // The meaning lacks dictId and is still read, but without ciXing it is refused, and the
    // refusal spreads to the whole resource.
    noCiXing["meaningItems"][0].erase("ciXing");
    EXPECT_THROW(DictRes::fromJson(noCiXing), WireFormatError);
    json nullImages = parse(base);
    nullImages["images"] = nullptr;
    EXPECT_FALSE(DictRes::fromJson(nullImages).images);
}

TEST(SysDbLogDto, ReadAndWrite) {
    const auto e = SysDbLogDto::fromJson(parse(
        R"({"id":"e","version":3.0,"operate":"DELETE","table_":"levels","recordId":"L1","record":"{}","createTime":"2024-05-01T10:00:00.000Z"})"));
    // 3.0 is accepted for the 64-bit version because a double is converted like any other number
    // once it is in range.
    EXPECT_EQ(e.version, 3);
    EXPECT_EQ(e.createTime, utc("2024-05-01T18:00:00Z"));
    EXPECT_FALSE(e.updateTime);
    const auto out = e.toJson();
    // The shifted time is written as it stands, 18:00 for a 10:00 input, and the unset updateTime
    // appears as an explicit null.
    EXPECT_EQ(out["createTime"].get<std::string>(), "2024-05-01T18:00:00.000Z");
    EXPECT_TRUE(out["updateTime"].is_null());
    EXPECT_THROW(SysDbLogDto::fromJson(parse(R"({"id":"e","version":1,"operate":"DELETE","table_":"levels",
        "recordId":"L1","record":{},"createTime":"2024-05-01T10:00:00Z"})")),
                 WireFormatError); // record must be a JSON text, not an object
}

} // namespace
