/*
 * Checks that row records keep their values on every way in and out: JSON text, parsed JSON
 * objects, printable text, equality and hashing, and the SQLite tables. The plain tests build
 * records with the fixture's static helpers and need no database, while the fixture tests write
 * through the DAOs or the generic statements and compare what is read back. JSON keeps
 * milliseconds but a stored row keeps whole seconds, so a user can equal its JSON copy and still
 * differ from its stored one. Refusals are part of the contract: missing, null, mistyped or
 * out-of-range values must throw an AppError.
 */
#include "DbFixture.h"

#include "db/UserDbLogDto.h"

#include <nlohmann/json.hpp>

using dbtest::DbTest;

TEST(RowRecords, JsonKeepsColumnOrderMillisecondsRealFractionsAndNulls) {
    User u = DbTest::makeUser("u1");
    u.dakaRatio = 1.0;
    u.nickName = QStringLiteral("小明 \"q\"");
    u.lastLoginTime = DbTest::at("2024-03-05T10:00:00.250");
    const QString text = u.toJsonText();
    // The raw literal holds the backslashes as they stand in the JSON text, so this checks the
    // escaping of the quotes in the nickname together with the order of the first five keys.
    EXPECT_TRUE(text.startsWith(
        R"({"id":"u1","userName":"name-u1","nickName":"小明 \"q\"","gameScore":0,"password":"s3cret-pass")"))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains(QStringLiteral("\"lastLoginTime\":%1,").arg(u.lastLoginTime->toMSecsSinceEpoch())));
    EXPECT_TRUE(text.contains(R"("lastShareTime":null,)"));
    // A whole real number must keep its fraction, 1.0 and not 1, and the closing brace pins these
    // two as the last keys.
    EXPECT_TRUE(text.contains(R"("dakaRatio":1.0,"enableAllWrong":false})"));

    const auto json = u.toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    // An assertion that stops the test, because the next line indexes into the list. The users
    // table has 40 columns, and level_id, counted from 0, is number 33.
    ASSERT_EQ(keys.size(), 40u);
    EXPECT_EQ(keys[33], "levelId");
    EXPECT_EQ(User::fromJsonText(text), u);

    UserDbLog log{"i",
                  "INSERT",
                  "r",
                  "{}",
                  "users",
                  "u",
                  0,
                  DbTest::at("2024-01-01T00:00:00"),
                  DbTest::at("2024-01-01T00:00:00")};
    // The JSON key follows the field name with its underscore, although the SQL column is called
    // "table".
    EXPECT_TRUE(log.toJsonText().contains(R"("table_":"users")"));
}

TEST(RowRecords, FromJsonRequiresNotNullFieldsAndAcceptsIsoTimes) {
    const User u = DbTest::makeUser("u1");
    // This nlohmann::json type sorts its keys by name, so reading must find fields by key and not
    // by position.
    auto json = nlohmann::json::parse(u.toJsonText().toStdString());
    json.erase("nickName");
    EXPECT_EQ(User::fromJson(json).nickName, std::nullopt);
    // The extra key stays in every copy made below, so those cases also run with an unknown key
    // present.
    json["unknownKey"] = 5;
    EXPECT_NO_THROW(User::fromJson(json));

    auto missing = json;
    missing.erase("userName");
    EXPECT_THROW(User::fromJson(missing), AppError);
    // A null in a required field is refused just as a missing key is, whereas a missing nickName
    // above simply reads as none.
    auto nulled = json;
    nulled["userName"] = nullptr;
    EXPECT_THROW(User::fromJson(nulled), AppError);
    auto wrongKind = json;
    wrongKind["gameScore"] = "many";
    EXPECT_THROW(User::fromJson(wrongKind), AppError);

    auto iso = json;
    iso["lastLoginTime"] = "2024-01-05T08:03:09Z";
    // Compared as milliseconds since the epoch, 1704441789000 here, so the machine's time zone
    // plays no part.
    EXPECT_EQ(User::fromJson(iso).lastLoginTime->toMSecsSinceEpoch(),
              QDateTime(QDate(2024, 1, 5), QTime(8, 3, 9), Qt::UTC).toMSecsSinceEpoch());
    auto realFromInt = json;
    realFromInt["dakaRatio"] = 2;
    EXPECT_EQ(User::fromJson(realFromInt).dakaRatio, 2.0);
}

// Records come from the back end's change logs: a number the field cannot hold is refused, never
// wrapped into some other value that would then be stored and synchronised.
TEST(RowRecords, NumbersOutsideTheFieldsRangeAreRefused) {
    const std::string text = DbTest::makeUser("u1").toJsonText().toStdString();
    // The value is kept as JSON text and parsed later, so that the parser chooses the number's
    // kind: signed, unsigned or floating point.
    struct Case {
        const char* key;
        const char* value;
        bool readable;
    };
    // The accepted edges are those of a signed 64-bit integer. One past the top,
    // 9223372036854775808, still parses as an unsigned number and would turn negative if merely
    // cast. 4.0 is accepted because it is whole, 4.5 is not.
    const Case cases[] = {
        {"gameScore", "9223372036854775807", true},
        {"gameScore", "-9223372036854775808", true},
        {"gameScore", "4.0", true},
        {"gameScore", "9223372036854775808", false},
        {"gameScore", "18446744073709551615", false},
        {"gameScore", "1e300", false},
        {"gameScore", "-1e300", false},
        {"gameScore", "4.5", false},
        {"lastLoginTime", "1704441789000", true},
        {"lastLoginTime", "1e300", false},
        {"lastLoginTime", "18446744073709551615", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        auto json = nlohmann::json::parse(text);
        json[c.key] = nlohmann::json::parse(c.value);
        if (c.readable)
            EXPECT_NO_THROW(User::fromJson(json));
        else
            EXPECT_THROW(User::fromJson(json), AppError);
    }
}

// A users record cut short (as a garbled change-log entry from the back end may be) must fail without
// its failure text, which the synchroniser logs, repeating the password it was reading.
TEST(RowRecords, AnUnreadableUsersRecordFailsWithoutQuotingThePassword) {
    const QString whole = DbTest::makeUser("u1").toJsonText();
    const QString secret = QStringLiteral("s3cret-pass");
    // The position just after the password's last character, before its closing quote.
    const qsizetype end = whole.indexOf(secret) + secret.size();
    // Three places for the parser to stop: inside the unfinished password string, at a stray x
    // right after its closing quote, and at an extra brace after a complete record. nlohmann's own
    // error text quotes what it last read, which in the first two cases would include the
    // password.
    for (const QString& text : {whole.left(end), whole.left(end) + QStringLiteral("\"x"), whole + "}"}) {
        try {
            User::fromJsonText(text);
            ADD_FAILURE() << "expected a failure for " << text.toStdString();
        } catch (const AppError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("JSON 解析失败"))) << e.message().toStdString();
            // Looks for the first part of the password only, so a partial quotation is caught as
            // well.
            EXPECT_FALSE(e.message().contains(QStringLiteral("s3cret"))) << e.message().toStdString();
        }
    }
}

TEST(RowRecords, TextFormsMaskThePasswordAndFollowTheCommonShape) {
    const LocalParam p{"isDarkMode", "false", std::nullopt};
    EXPECT_EQ(p.toString(), "LocalParam(name: isDarkMode, value: false, description: null)");

    User u = DbTest::makeUser("u1");
    EXPECT_FALSE(u.toString().contains("s3cret"));
    // The expected prefix ends at the password label, leaving the form of the mask open.
    EXPECT_TRUE(
        u.toString().startsWith("User(id: u1, userName: name-u1, nickName: null, gameScore: 0, password: "));
    u.password = QStringLiteral("other");
    EXPECT_EQ(u.toString().indexOf("password: "), DbTest::makeUser("u1").toString().indexOf("password: "));

    UsersCompanion c;
    c.password = std::optional<QString>(QStringLiteral("s3cret-pass"));
    c.learnedDays = qint64(3);
    EXPECT_FALSE(c.toString().contains("s3cret"));
    // A companion prints a field nobody set as Value.absent() and a set one as Value(...), so the
    // two stay distinct in logs.
    EXPECT_TRUE(c.toString().startsWith("UsersCompanion(id: Value.absent(), userName: Value.absent(),"));
    EXPECT_TRUE(c.toString().contains("learnedDays: Value(3), "));
    EXPECT_TRUE(c.toString().endsWith("rowid: Value.absent())"));

    Dict d = DbTest::makeDict("d", "o", "书");
    EXPECT_TRUE(d.toString().contains("createTime: 2024-01-01 08:00:00.000, updateTime: null)"));
}

TEST(RowRecords, EqualityHashAndCopyWith) {
    const User a = DbTest::makeUser("u1");
    User b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.lastLoginTime = DbTest::at("2024-01-01T00:00:00");
    EXPECT_NE(a, b);
    // The edit runs on a copy and can set a field to none, which an optional argument could not
    // tell apart from leaving the field alone.
    const User cleared = copyWith(b, [](User& u) { u.lastLoginTime = std::nullopt; });
    EXPECT_EQ(cleared, a);
    const User kept = copyWith(b, [](User& u) { u.vumble = 9; });
    EXPECT_EQ(kept.lastLoginTime, b.lastLoginTime);

    DictsCompanion x;
    x.wordCount = qint64(3);
    DictsCompanion y;
    y.wordCount = qint64(3);
    EXPECT_EQ(x, y);
    EXPECT_EQ(qHash(x), qHash(y));
    // The typed empty optional makes the field present with none inside, whereas x never had the
    // field set.
    y.updateTime = std::optional<QDateTime>();
    EXPECT_NE(x, y); // present none differs from absent
}

TEST_F(DbTest, StoredRowsKeepWholeSecondsAndReadBooleansLoosely) {
    User u = makeUser("u1");
    // The fraction .999 shows that storing cuts to the second: rounding would give 10:00:08.
    u.lastLoginTime = at("2024-03-05T10:00:07.999");
    run(db().usersDao().saveUser(u, false));
    const User back = *run(db().usersDao().getUserById("u1"));
    EXPECT_NE(back, u);
    EXPECT_EQ(back.lastLoginTime, at("2024-03-05T10:00:07"));

    // Another writer may store any number in a boolean column as long as its CHECK allows it.
    run(db().customStatement(QStringLiteral("UPDATE users SET is_admin = 1")));
    EXPECT_TRUE(run(db().usersDao().getUserById("u1"))->isAdmin);
}

TEST_F(DbTest, StatementFormsLeaveOutNullsOnInsertAndWriteThemOnReplace) {
    Word w{"w1",        "ame",        std::nullopt, std::nullopt, "long",
           1,           std::nullopt, std::nullopt, "apple",      at("2024-01-01T00:00:00"),
           std::nullopt};
    run(db().wordsDao().insertEntity(w));
    // The same id without its long text, to show which statement forms skip a none and which write
    // it as NULL.
    Word withoutLong = w;
    withoutLong.longDesc = std::nullopt;
    run(db().wordsDao().insertEntity(withoutLong)); // insert-or-update keeps the stored text
    EXPECT_EQ(run(db().wordsDao().getWordById("w1"))->longDesc, "long");
    run(db().wordsDao().insertEntities({withoutLong})); // bulk replace writes the row whole
    EXPECT_EQ(run(db().wordsDao().getWordById("w1"))->longDesc, std::nullopt);
    EXPECT_TRUE(run(db().replace(w)));
    EXPECT_EQ(run(db().wordsDao().getWordById("w1"))->longDesc, "long");
    EXPECT_FALSE(run(db().wordsDao().getWordById("nope")));

    // The one default of meaning_items: a statement that omits popularity gets 999.
    run(db().customStatement(
        QStringLiteral("INSERT INTO meaning_items (id, word_id, ci_xing, meaning, create_time) "
                       "VALUES ('m1', 'w1', 'n.', '苹果', 0)")));
    EXPECT_EQ(run(db().select<MeaningItem>())[0].popularity, 999);

    // Partial rows: validation as an insert names the missing field; as an update it passes.
    DictWordsCompanion seqOnly;
    seqOnly.seq = qint64(4);
    try {
        run(db().insertCompanion(seqOnly));
        FAIL() << "insert without required columns";
    } catch (const InvalidDataError& e) {
        // The message names the record's field, dictId, and not the column dict_id.
        EXPECT_TRUE(e.message().contains("dictId")) << e.message().toStdString();
    }
    EXPECT_EQ(run(db().update(seqOnly, QStringLiteral("\"dict_id\" = 'none'"))), 0);
    EXPECT_EQ(run(db().update(DictWordsCompanion{}, QStringLiteral("1 = 1"))), 0);
}

// An upload is written straight to text; it must be byte for byte the object's own dump, whatever
// the texts hold (quotes, backslashes, control characters, Chinese, emoji, a JSON record).
TEST(UserDbLogDtoJson, TextWrittenDirectlyIsTheDumpOfTheObject) {
    UserDbLogDto dto;
    dto.userId = QStringLiteral("u-1");
    dto.operate = QStringLiteral("UPDATE");
    dto.table_ = QStringLiteral("learningWords");
    // One local time with milliseconds and one UTC time without, so both kinds go through the time
    // formatting.
    dto.createTime = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 123));
    dto.updateTime = QDateTime(QDate(2024, 5, 1), QTime(18, 0), Qt::UTC);
    const QStringList texts = {QString(),
                               QStringLiteral("plain"),
                               QStringLiteral("say \"hi\" \\ / done"),
                               QString::fromUtf8("tab\tnew\nline\rcr\bbs\fff\x01\x1f\x7f"),
                               QStringLiteral("苹果；水果 😀"),
                               QStringLiteral(R"({"userId":"u-1","wordId":"w\"1","lifeValue":5})")};
    for (qsizetype i = 0; i < texts.size(); ++i) {
        dto.id = texts[i];
        // Rotating the list puts each of the six texts once into each of the three fields: at i =
        // 5 they take texts 5, 0 and 1.
        dto.recordId = texts[(i + 1) % texts.size()];
        dto.record = texts[(i + 2) % texts.size()];
        // Covers a negative version and then growing ones, from 2^10 at i = 1 to 2^50 at i = 5.
        dto.version = i == 0 ? -7 : qint64(1) << (10 * i);
        std::string written;
        // The text is appended to the string given, so each pass starts with an empty one.
        dto.appendJsonText(written);
        EXPECT_EQ(written, dto.toJson().dump()) << i;
    }
}

TEST(UserDbLogDtoJson, ReadsShiftedTimesAndTruncatedVersions) {
    auto json =
        nlohmann::json::parse(R"({"id":"a","userId":"u","version":3.0,"operate":"INSERT","table_":"user",
        "recordId":"u","record":"{}","createTime":"2024-05-01T10:00:00.000Z","updateTime":"2024-05-01T10:00:00"})");
    const UserDbLogDto dto = UserDbLogDto::fromJson(json);
    EXPECT_EQ(dto.version, 3);
    // Reading moves both times eight hours forward: 10:00 becomes 18:00, in UTC for the text
    // marked Z and in local time for the unmarked one.
    EXPECT_EQ(dto.createTime.toUTC(), QDateTime(QDate(2024, 5, 1), QTime(18, 0), Qt::UTC));
    EXPECT_EQ(dto.updateTime, QDateTime(QDate(2024, 5, 1), QTime(18, 0)));
    const auto out = dto.toJson();
    EXPECT_EQ(out.begin().key(), "id");
    EXPECT_EQ(out["table_"], "user");
    EXPECT_TRUE(out["createTime"].get<std::string>().ends_with("Z"));
    // Each lies outside the signed 64-bit range, the last one below its bottom of about -9.22e18.
    for (const char* outOfRange : {"1e300", "9223372036854775808", "-1e19"}) {
        auto wide = json;
        wide["version"] = nlohmann::json::parse(outOfRange);
        EXPECT_THROW(UserDbLogDto::fromJson(wide), AppError) << outOfRange;
    }
    json.erase("record");
    EXPECT_THROW(UserDbLogDto::fromJson(json), AppError);
}

// A batch binds its texts in place, one buffer per column: every row must read back as written,
// whatever the lengths before and after it (a long text, then shorter ones), the characters (Chinese,
// a four-byte emoji, a lone surrogate as QString::toUtf8 writes it) and the
// empty and absent texts; and a batch that fails half-way leaves no binding behind for the next one.
TEST_F(DbTest, ABatchStoresEveryTextAsWrittenWhateverItsNeighbours) {
    // 3000 characters of three bytes each plus "end" make 9003 bytes of UTF-8, and the next row
    // binds a single byte, so a stale length or tail would show.
    const QString longText = QString(QStringLiteral("词")).repeated(3000) + QStringLiteral("end");
    const QStringList spells = {longText,
                                QStringLiteral("a"),
                                QString(),
                                QStringLiteral("苹果🍎"),
                                QStringLiteral("apple pie"),
                                QString(QChar(0xD800)),
                                QStringLiteral("ab")};
    QList<Word> rows;
    for (int i = 0; i < spells.size(); ++i) {
        // The loop index goes into popularity, which the query below sorts by to get the rows back
        // in their written order.
        Word w{QStringLiteral("w%1").arg(i),
               "ame",
               std::nullopt,
               std::nullopt,
               std::nullopt,
               i,
               std::nullopt,
               std::nullopt,
               spells[i],
               at("2024-01-01T00:00:00"),
               std::nullopt};
        // Even rows take the spellings in reverse, so row 0 gets "ab", row 4 the empty text and
        // row 6 the long one. Odd rows have none, which puts an absent text directly after a bound
        // one.
        if (i % 2 == 0)
            w.shortDesc = spells[spells.size() - 1 - i];
        rows << w;
    }
    run(db().insertAll(rows));
    const QList<Word> back = run(db().select<Word>(QString(), {}, QStringLiteral("\"popularity\" ASC")));
    ASSERT_EQ(back.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        // The expectation makes the same trip through UTF-8, since a lone surrogate has no
        // encoding there and comes back changed.
        EXPECT_EQ(back[i].spell, QString::fromUtf8(spells[i].toUtf8())) << i;
        // Row 4 matters most: its empty text must come back as present and not as NULL.
        EXPECT_EQ(back[i].shortDesc.has_value(), i % 2 == 0) << i;
        EXPECT_EQ(back[i].longDesc, std::nullopt) << i;
    }

    // The first row has a new id and goes in, the second repeats the stored w0 and breaks the
    // primary key under a plain insert, so the failure comes after one row was already bound.
    QList<Word> failing = {rows[1], rows[0]};
    failing[0].id = QStringLiteral("fresh");
    EXPECT_ANY_THROW(run(db().insertAll(failing, InsertMode::Insert)));
    Word single = rows[6];
    single.id = QStringLiteral("single");
    run(db().insertAll(QList<Word>{single}));
    EXPECT_EQ(run(db().wordsDao().getWordById(QStringLiteral("single")))->spell, QStringLiteral("ab"));
    // The row that went in before the failure must be gone too: a batch is stored whole or not at
    // all.
    EXPECT_FALSE(run(db().wordsDao().getWordById(QStringLiteral("fresh"))));
}
