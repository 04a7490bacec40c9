/*
 * Checks the requests the client would send, without sending them. Each builder in ApiRequests
 * returns a plain value with method, path, query, form and optional body, and a table compares
 * these with the expected endpoint. Two further tests look at the one upload that carries a JSON
 * body and at the percent encoding applied when the request becomes a URL or a form text.
 */
#include "api/ApiRequest.h"

#include "db/UserDbLogDto.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Params = ApiRequest::Params;

// Keeps the order given and allows a key twice, as a repeated parameter needs; a map would lose
// both.
Params p(std::initializer_list<std::pair<const char*, const char*>> list) {
    Params out;
    for (const auto& [k, v] : list)
        out.append({QString::fromUtf8(k), QString::fromUtf8(v)});
    return out;
}

// Equality of the lists is exact, so a parameter that is added, left out or moved to another place
// fails its case.
TEST(ApiRequests, EndpointTable) {
    // Null leaves the parameter out altogether, whereas an empty QString is still sent. Compare
    // the two deleteSentence cases: one has an empty "userId", the other has only "id".
    const std::optional<QString> none;
    const auto word = std::optional<QString>(QStringLiteral("bank"));
    // The query and the form are held apart, because several calls use both: footSentence sends
    // the sentence id in the form and the rest in the query.
    struct Case {
        ApiRequest request;
        const char* method;
        const char* path;
        Params query;
        Params form;
    };
    // Some entries break the usual pattern and are easy to "correct" by mistake:
    // getLastestMsgsBetweenUserAndSys names its parameter "user" and not "userId", and adds a
    // fixed "msgCount". A list such as the message ids becomes one "msgIds" pair for each element.
    const Case cases[] = {
        {ApiRequests::getNewDbLogs(7, QStringLiteral("u1")),
         "GET",
         "/getNewDbLogs.do",
         p({{"localDbVersion", "7"}, {"userId", "u1"}}),
         {}},
        {ApiRequests::getUserDbVersion(QStringLiteral("u1")),
         "GET",
         "/getUserDbVersion.do",
         p({{"userId", "u1"}}),
         {}},
        {ApiRequests::getSysDbVersion(), "GET", "/getSysDbVersion.do", {}, {}},
        {ApiRequests::getNewSysDbLogs(0), "GET", "/getNewSysDbLogs.do", p({{"fromVersion", "0"}}), {}},
        {ApiRequests::checkUser(QStringLiteral("a@b.c"), QStringLiteral("pw"), ClientType::windows,
                                QStringLiteral("1.0.0")),
         "PUT",
         "/checkUser.do",
         {},
         p({{"checkBy", "Email"},
            {"email", "a@b.c"},
            {"password", "pw"},
            {"clientType", "Windows"},
            {"clientVersion", "1.0.0"}})},
        {ApiRequests::checkUser(QStringLiteral("a@b.c"), QStringLiteral("pw"), ClientType::windows, none),
         "PUT",
         "/checkUser.do",
         {},
         p({{"checkBy", "Email"}, {"email", "a@b.c"}, {"password", "pw"}, {"clientType", "Windows"}})},
        {ApiRequests::unRegister(QStringLiteral("u1")),
         "DELETE",
         "/unRegister.do",
         p({{"userId", "u1"}}),
         {}},
        {ApiRequests::getPwd(QStringLiteral("a@b.c")), "GET", "/getPwd.do", p({{"email", "a@b.c"}}), {}},
        {ApiRequests::searchWord(QStringLiteral("bank"), QString()),
         "GET",
         "/searchWord.do",
         p({{"word", "bank"}, {"userId", ""}}),
         {}},
        {ApiRequests::getDictResById(QStringLiteral("d-core")),
         "GET",
         "/res/getDictResById.do",
         p({{"dictId", "d-core"}}),
         {}},
        {ApiRequests::uploadWordImg2(QStringLiteral("w1"), QStringLiteral("iVBO+/="), QStringLiteral("u1")),
         "POST",
         "/uploadWordImg.do",
         {},
         p({{"wordId", "w1"}, {"imgBase64String", "iVBO+/="}, {"userId", "u1"}})},
        {ApiRequests::deleteWordImage(QStringLiteral("i1"), QStringLiteral("u1")),
         "DELETE",
         "/deleteImage.do",
         p({{"id", "i1"}, {"userId", "u1"}}),
         {}},
        {ApiRequests::deleteSentence(QStringLiteral("s1"), word, QString()),
         "DELETE",
         "/deleteSentence.do",
         p({{"id", "s1"}, {"currWord", "bank"}, {"userId", ""}}),
         {}},
        {ApiRequests::deleteSentence(QStringLiteral("s1"), none, none),
         "DELETE",
         "/deleteSentence.do",
         p({{"id", "s1"}}),
         {}},
        {ApiRequests::footSentence(QStringLiteral("s1"), word, QStringLiteral("u1")), "PUT",
         "/footSentence.do", p({{"currWord", "bank"}, {"userId", "u1"}}), p({{"id", "s1"}})},
        {ApiRequests::handSentence(QStringLiteral("s1"), none, QStringLiteral("u1")), "PUT",
         "/handSentence.do", p({{"userId", "u1"}}), p({{"id", "s1"}})},
        {ApiRequests::saveErrorReport(QStringLiteral("bank"), QStringLiteral("错了")),
         "POST",
         "/saveErrorReport.do",
         {},
         p({{"word", "bank"}, {"content", "错了"}})},
        {ApiRequests::getUserRank(QStringLiteral("u1")), "GET", "/getUserRank.do", p({{"userId", "u1"}}), {}},
        {ApiRequests::getMsgCounts(QStringLiteral("u1")),
         "GET",
         "/getMsgCounts.do",
         p({{"userId", "u1"}}),
         {}},
        {ApiRequests::getLastestMsgsBetweenUserAndSys(QStringLiteral("u1")),
         "GET",
         "/getLastestMsgsBetweenUserAndSys.do",
         p({{"user", "u1"}, {"msgCount", "9999"}}),
         {}},
        {ApiRequests::setMsgsAsViewed({QStringLiteral("m1"), QStringLiteral("m2")}, QStringLiteral("u1")),
         "PUT",
         "/setMsgsAsViewed.do",
         {},
         p({{"msgIds", "m1"}, {"msgIds", "m2"}, {"userId", "u1"}})},
        {ApiRequests::sendAdvice(QStringLiteral("u1"), QStringLiteral("好用")), "POST", "/sendAdvice.do",
         p({{"userId", "u1"}}), p({{"content", "好用"}})},
        {ApiRequests::getGameHallData(), "GET", "/getGameHallData.do", {}, {}},
    };
    for (const auto& c : cases) {
        // Names the endpoint in a failure; the table has two entries each for some paths, so the
        // compared values tell those apart.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.request.method, QByteArray(c.method));
        EXPECT_EQ(c.request.path, QString::fromLatin1(c.path));
        EXPECT_EQ(c.request.query, c.query);
        EXPECT_EQ(c.request.form, c.form);
        // These calls carry their data in the query or the form. A raw body belongs to the change
        // log upload tested below.
        EXPECT_FALSE(c.request.body);
        // Looks at every form key, so a "userName" slipping into a login fails here with its own
        // message.
        for (const auto& [key, value] : c.request.form)
            EXPECT_NE(key, QStringLiteral("userName"));
    }
}

TEST(ApiRequests, ChangeLogUploadIsAJsonArrayBody) {
    UserDbLogDto log;
    log.id = QStringLiteral("e1");
    log.userId = QStringLiteral("u1");
    log.operate = QStringLiteral("UPDATE");
    log.table_ = QStringLiteral("learning_word");
    log.recordId = QStringLiteral("u1-w1");
    log.record = QStringLiteral(R"({"lifeValue":3})");
    // Built in UTC so that the expected text does not depend on the time zone of the machine:
    // 10:00 stays 10:00 and is written with milliseconds and a "Z".
    log.createTime = log.updateTime = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
    const ApiRequest r = ApiRequests::syncUserDb(4, QStringLiteral("u1"), {log});
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.path, QStringLiteral("/syncUserDb.do"));
    // Without a piece, the query has these two parameters and nothing about a split upload.
    EXPECT_EQ(r.query, p({{"expectedServerDbVersion", "4"}, {"userId", "u1"}}));
    EXPECT_TRUE(r.headers.contains(qMakePair(QByteArray("Content-Type"), QByteArray("application/json"))));
    // Has to stop the test on failure, since the next line dereferences the body.
    ASSERT_TRUE(r.body);
    const auto body = nlohmann::json::parse(r.body->toStdString());
    ASSERT_TRUE(body.is_array());
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body[0]["table_"], "learning_word");
    EXPECT_EQ(body[0]["record"], R"({"lifeValue":3})"); // a JSON text, not an object
    EXPECT_EQ(body[0]["createTime"], "2024-05-01T10:00:00.000Z");
    // An empty log is still a body, the text "[]", and not a request without one.
    EXPECT_TRUE(ApiRequests::syncUserDb(4, QStringLiteral("u1"), {}).body == QByteArray("[]"));
    // A piece of an upload sent in several says which upload and which piece it is.
    const UploadPiece piece{QStringLiteral("up1"), 2, 3};
    // The three piece parameters come after the usual two, and the numbers are sent just as given.
    EXPECT_EQ(ApiRequests::syncUserDb(4, QStringLiteral("u1"), {log}, piece).query,
              p({{"expectedServerDbVersion", "4"},
                 {"userId", "u1"},
                 {"uploadId", "up1"},
                 {"piece", "2"},
                 {"pieces", "3"}}));
}

TEST(ApiRequests, ValuesArePercentEncodedSoNothingIsMisread) {
    // Each character of the word has a meaning in a query or outside ASCII, and the slash in the
    // user id could be taken for a path.
    const ApiRequest r = ApiRequests::searchWord(QStringLiteral("a+b&c=d 银"), QStringLiteral("u/1"));
    // The base ends in a slash and the path begins with one; the next check wants a single slash
    // between them.
    const QUrl url = r.url(QStringLiteral("http://127.0.0.1:8080/"));
    EXPECT_EQ(url.path(), QStringLiteral("/searchWord.do"));
    // "+" stays a plus (not a space) and "&" cannot start another parameter.
    EXPECT_EQ(url.query(QUrl::FullyEncoded), QStringLiteral("word=a%2Bb%26c%3Dd%20%E9%93%B6&userId=u%2F1"));
    // Forms use the same encoding: the space becomes %20 and not "+", and the separators between
    // pairs stay bare.
    EXPECT_EQ(ApiRequests::setMsgsAsViewed({QStringLiteral("a b"), QStringLiteral("c")}, QStringLiteral("u"))
                  .encodedForm(),
              QByteArray("msgIds=a%20b&msgIds=c&userId=u"));
}

} // namespace
