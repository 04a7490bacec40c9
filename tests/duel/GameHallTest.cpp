/*
 * Runs fixed data through GameHall's static functions: tables of inputs for reading a room number
 * and wording a hall's load, and one literal reply for merging live user counts. The reply first
 * goes through GetGameHallDataResult::fromJson, so the count test also depends on the field names
 * read there. The tests share no state and can run in any order.
 */
#include "duel/GameHall.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// A positive decimal number as people type or paste it: full-width digits, spaces between the digits,
// a label before it. Anything else gives none (and is told by the dialog).
TEST(GameHallTest, ARoomNumberIsAPositiveDecimalNumberAsPeopleTypeIt) {
    // Spaces may stand between digits but not after a sign: "1 2" is 12, "+ 7" gives none. A label
    // counts only before the number, and text after the digits spoils it. The limit is on the
    // value, not the length: 20 digits with leading zeros still give 2147483647, the largest
    // 32-bit int, while 2147483648 gives none.
    const std::vector<std::pair<const char*, std::optional<int>>> cases{
        {"123", 123},
        {"  123 ", 123},
        {"+7", 7},
        {"0012", 12},
        {"2147483647", 2147483647},
        {"", {}},
        {"   ", {}},
        {"abc", {}},
        {"12ab", {}},
        {"0", {}},
        {"-5", {}},
        {"0x1F", {}},
        {"1.5", {}},
        {"1 2", 12},
        {"５８２６６３", 582663},
        {"　５８２ ６６３　", 582663},
        {"582 663", 582663},
        {"582\u00A0663", 582663},
        {"房间号：122485", 122485},
        {"房间号: 122485", 122485},
        {"房间号 122485", 122485},
        {"房号：１２２４８５", 122485},
        {"房间号：", {}},
        {"房间号：12ab", {}},
        {"加入房间号122485吧", {}},
        {"122485 房间号", {}},
        {"1 2 ", 12},
        {"+ 7", {}},
        {"１２ａｂ", {}},
        {"－５", {}},
        {"00000000002147483647", 2147483647},
        {"2147483648", {}},
        {"99999999999", {}},
        {"١٢", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(GameHall::parseRoomNumber(QString::fromUtf8(text)), expected) << text;
        // What gives no number is told, with what was typed.
        if (!expected && QString::fromUtf8(text).trimmed().size() > 0) {
            // Blank texts are kept out above, as contains() is true of an empty string whatever
            // the message says. Asking for 20 characters only leaves the message free to cut a
            // long paste.
            EXPECT_TRUE(GameHall::roomNumberProblem(QString::fromUtf8(text))
                            .contains(QString::fromUtf8(text).trimmed().left(20)))
                << text;
        }
    }
    EXPECT_EQ(GameHall::roomNumberProblem(QStringLiteral(" ")), QStringLiteral("请输入房间号"));
}

TEST(GameHallTest, LiveCountsReplaceTheRepliedOnesAndGroupsSumTheirHalls) {
    // The live records under halls carry a name and no id, so names tie them to the groups. 甲
    // comes twice and 丙 not at all.
    const nlohmann::json reply = {
        {"hallGroups",
         {{{"id", "g1"},
           {"gameType", "russia"},
           {"groupName", "新手区"},
           {"displayOrder", 1},
           {"userCount", 99},
           {"gameHalls",
            {{{"id", "h1"},
              {"gameType", "russia"},
              {"hallName", "甲"},
              {"dictGroup", {{"name", "x"}}},
              {"basePoint", 10},
              {"displayOrder", 1},
              {"userCount", 40}},
             {{"id", "h2"},
              {"gameType", "russia"},
              {"hallName", "乙"},
              {"dictGroup", {{"name", "x"}}},
              {"basePoint", 10},
              {"displayOrder", 2},
              {"userCount", 40}}}}},
          {{"id", "g2"},
           {"gameType", "russia"},
           {"groupName", "高手区"},
           {"displayOrder", 2},
           {"userCount", 9},
           {"gameHalls",
            {{{"id", "h3"},
              {"gameType", "russia"},
              {"hallName", "丙"},
              {"dictGroup", {{"name", "x"}}},
              {"basePoint", 50},
              {"displayOrder", 1},
              {"userCount", 9}}}}}}},
        {"halls",
         {{{"name", "甲"}, {"userCount", 1}, {"system", "russia"}},
          {{"name", "乙"}, {"userCount", 2}, {"system", "russia"}},
          {{"name", "甲"}, {"userCount", 3}, {"system", "russia"}}}},
        {"topUserGames", nlohmann::json::array()},
    };
    GetGameHallDataResult data = GetGameHallDataResult::fromJson(reply);
    GameHall::applyLiveCounts(data);
    EXPECT_EQ(data.hallGroups[0].gameHalls[0].userCount, 3) << "the later record of a name counts";
    EXPECT_EQ(data.hallGroups[0].gameHalls[1].userCount, 2);
    // 3 + 2 from the live records, in place of the replied 99.
    EXPECT_EQ(data.hallGroups[0].userCount, 5);
    EXPECT_EQ(data.hallGroups[1].gameHalls[0].userCount, 0) << "no live record: nobody";
    EXPECT_EQ(data.hallGroups[1].userCount, 0);
}

TEST(GameHallTest, TheLoadFollowsTheOnlineCount) {
    // Both sides of each limit: 0 alone, 1 to 49, 50 to 99, and 100.
    const std::vector<std::pair<int, const char*>> cases{{0, "空闲"},  {1, "畅通"},  {49, "畅通"},
                                                         {50, "繁忙"}, {99, "繁忙"}, {100, "拥挤"}};
    for (const auto& [count, text] : cases)
        EXPECT_EQ(GameHall::loadText(GameHall::loadOf(count)), QString::fromUtf8(text)) << count;
}

} // namespace
