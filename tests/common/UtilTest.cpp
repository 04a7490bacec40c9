/*
 * Checks the small stateless helpers for table names, ids, day keys, sound addresses, text and
 * colours against literal expected values. Two groups lean on shared state: the time ids read the
 * application clock, which the tests replace for a scope, and the sound addresses depend on the
 * configuration profile, which a fixture sets before each of its tests. The dark mode setting is
 * shared too, and the colour test switches it itself.
 */
#include "TestEnv.h"

#include "common/AppClock.h"
#include "common/AppError.h"
#include "common/Config.h"
#include "common/DarkMode.h"
#include "common/Util.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

TEST(UtilTableNames, BothDirectionsCoverTheTwelvePairs)
{
    const std::pair<const char*, const char*> pairs[] = {
        {"dakas", "daka"},           {"userStudySteps", "user_study_step"}, {"userOpers", "user_oper"},
        {"learningWords", "learning_word"}, {"learningDicts", "learning_dict"}, {"users", "user"},
        {"bookMarks", "book_mark"},  {"masteredWords", "mastered_word"},  {"userVumbleLogs", "user_vumble_log"},
        {"userWrongWords", "user_wrong_word"}, {"dictWords", "dict_word"}, {"dicts", "dict"}};
    for (const auto& [local, remote] : pairs) {
        EXPECT_EQ(Util::localTableNameToRemote(QString::fromLatin1(local)), QString::fromLatin1(remote));
        EXPECT_EQ(Util::remoteTableNameToLocal(QString::fromLatin1(remote)), QString::fromLatin1(local));
    }
}

TEST(UtilTableNames, UnknownNamesRaiseTheirMessages)
{
    // FAIL ends the test at once, so a call that returns normally cannot slip past the catch. The
    // message is compared whole, with the rejected name at its end.
    try {
        Util::localTableNameToRemote(QStringLiteral("words"));
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("不支持的本地表名: words"));
    }
    try {
        Util::remoteTableNameToLocal(QStringLiteral("level"));
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("不支持的后端表名: level"));
    }
    // The maps do not translate a name of the other side.
    EXPECT_THROW(Util::localTableNameToRemote(QStringLiteral("dict")), AppError);
}

TEST(UtilIds, UuidIsVersionFourHex)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString id = Util::uuid();
        EXPECT_TRUE(hex.match(id).hasMatch()) << id.toStdString();
        // Without dashes the groups of 8 and 4 digits fill positions 0 to 11, so the version digit
        // stands at 12.
        EXPECT_EQ(id.at(12), QLatin1Char('4'));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50);
}

TEST(UtilIds, TimeIdsNeverRepeatWhenTheClockStandsStill)
{
    // The clock moves only when told to, so two ids in a row share one reading and the second must
    // be counted up from the first.
    test::ClockOverride clock(QStringLiteral("2024-03-05T10:00:00.000"));
    const qint64 base = AppClock::now().toMSecsSinceEpoch();
    const qint64 a = Util::uniqueTimeMillis();
    const qint64 b = Util::uniqueTimeMillis();
    EXPECT_GE(a, base);
    EXPECT_EQ(b, a + 1);
    clock.clock().advanceMs(10'000);
    // Once the clock has passed the last id given out, the id is the reading itself again, not the
    // last id plus one.
    EXPECT_EQ(Util::uniqueTimeMillis(), base + 10'000);
}

TEST(UtilIds, ANewClockStartsItsOwnSequence)
{
    {
        // Two ids are taken ten seconds ahead of the clock below. If the last one were carried
        // over, the next id would lie past that earlier reading instead of equalling it.
        test::ClockOverride later(QStringLiteral("2024-03-05T10:00:10.000"));
        Util::uniqueTimeMillis();
        Util::uniqueTimeMillis();
    }
    // What ran before under another clock (an earlier test in the same process) leaves no trace.
    test::ClockOverride clock(QStringLiteral("2024-03-05T10:00:00.000"));
    EXPECT_EQ(Util::uniqueTimeMillis(), AppClock::now().toMSecsSinceEpoch());
}

TEST(UtilDayKeys, YearUnpaddedMonthAndDayPadded)
{
    EXPECT_EQ(Util::formatDate(QDate(2024, 3, 5)), QStringLiteral("20240305"));
    // A year below 1000 gives a key of seven digits, so keys do not all have the same length.
    EXPECT_EQ(Util::formatDate(QDate(999, 12, 31)), QStringLiteral("9991231"));
    EXPECT_EQ(Util::formatDate(QDate(2024, 11, 30)), QStringLiteral("20241130"));
}

// The home is a member and so exists before SetUp chooses the profile; the host in the expected
// addresses belongs to that profile.
class UtilSound : public ::testing::Test {
protected:
    void SetUp() override { Config::setProfileOverride(QStringLiteral("test")); }
    test::TestHome home;
};

TEST_F(UtilSound, FileNamesAndUrls)
{
    struct Case {
        const char* spell;
        const char* file;
        const char* url;
    };
    // A spelling is trimmed, lower-cased, rid of question marks and has its runs of white space
    // made one space. A first letter from a to z names the folder, anything else goes to "other":
    // "Élan" becomes "other/élan". Only the address is percent-encoded, from UTF-8, so é turns
    // into %C3%A9.
    const Case cases[] = {
        {"Apple?", "a/apple", "http://127.0.0.1/sound/a/apple.mp3"},
        {"  ice \t cream\n", "i/ice cream", "http://127.0.0.1/sound/i/ice%20cream.mp3"},
        {"3D", "other/3d", "http://127.0.0.1/sound/other/3d.mp3"},
        {"'tis", "other/'tis", "http://127.0.0.1/sound/other/%27tis.mp3"},
        {"Élan", "other/élan", "http://127.0.0.1/sound/other/%C3%A9lan.mp3"},
        {"苹果", "other/苹果", "http://127.0.0.1/sound/other/%E8%8B%B9%E6%9E%9C.mp3"},
        // A spelling cannot climb out of the sound folder.
        {"a/../../x", "a/a/../../x", "http://127.0.0.1/sound/a/a%2F..%2F..%2Fx.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Util::getFileNameOfWordSound(QString::fromUtf8(c.spell)), QString::fromUtf8(c.file)) << c.spell;
        EXPECT_EQ(Util::getWordSoundUrl(QString::fromUtf8(c.spell)), QString::fromUtf8(c.url)) << c.spell;
    }
    // A sentence's name keeps its question mark, encoded as %3F, where a word's spelling loses it.
    EXPECT_EQ(Util::getSentenceSoundUrl(QStringLiteral("ab12/?x")),
              QStringLiteral("http://127.0.0.1/sound/sentence/ab12%2F%3Fx.mp3"));
}

TEST_F(UtilSound, EmptySpellingIsARangeError)
{
    // Each of these is empty once question marks and outer white space are gone, so there is no
    // first letter to choose a folder by.
    for (const char* spell : {"", "??", " ? \t\n "})
        EXPECT_THROW(Util::getWordSoundUrl(QString::fromLatin1(spell)), std::out_of_range) << spell;
}

TEST(UtilText, NormalisingHelpers)
{
    // Five spaces must end as one; a single pass that replaces pairs would leave three.
    EXPECT_EQ(Util::replaceDoubleSpace(QStringLiteral("a     b  c")), QStringLiteral("a b c"));
    EXPECT_EQ(Util::uniformString(QStringLiteral("\t a\r\n\nb  ")), QStringLiteral("a b"));
    EXPECT_TRUE(Util::isEnglish(QStringLiteral("Hello, world! (it's 3:00)")));
    EXPECT_FALSE(Util::isEnglish(QStringLiteral("café")));
    EXPECT_TRUE(Util::equalsIgnoreCase(QStringLiteral("Apple"), QStringLiteral("aPPLE")));
}

TEST(UtilCache, CacheNamesAreHashesNotPaths)
{
    const QString a = Util::cacheFileNameForUrl(QStringLiteral("http://h/sound/a/../../etc/passwd.mp3"));
    const QString b = Util::cacheFileNameForUrl(QStringLiteral("http://h/sound/a/apple.mp3"));
    EXPECT_FALSE(a.contains(QLatin1Char('/')));
    EXPECT_TRUE(b.endsWith(QStringLiteral(".mp3")));
    EXPECT_NE(a, b);
    // The same address must give the same name each time, or a cached file would not be found
    // again.
    EXPECT_EQ(b, Util::cacheFileNameForUrl(QStringLiteral("http://h/sound/a/apple.mp3")));
}

TEST(UtilColors, VoteColorsFollowDarkMode)
{
    EXPECT_EQ(Util::voteColorEnabled(), 0xFF009688u);
    DarkMode::instance().setIsDarkMode(true);
    EXPECT_EQ(Util::voteColorDisabled(), 0x55888888u);
    // Switched off again at the end, as tests that run later in this process share the instance.
    DarkMode::instance().setIsDarkMode(false);
    EXPECT_EQ(Util::voteColorDisabled(), 0x55666666u);
}

} // namespace
