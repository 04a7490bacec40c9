#pragma once

// The typed client of the back end: one coroutine per endpoint. Every operation completes with the
// decoded reply or throws (ApiError for transport, time-out and status failures; WireFormatError or
// AppError for undecodable replies). The interceptors have already shown their toasts by then.

#include "api/DictRes.h"
#include "api/GameVo.h"
#include "api/HttpClient.h"
#include "api/Pair.h"
#include "api/Result.h"
#include "api/SysDbLogDto.h"
#include "api/WordVo.h"
#include "db/UserDbLogDto.h"

#include <QCoroTask>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// "data" kept as decoded, for endpoints whose data the caller reads itself or not at all.
class LoadingService;
class PersistentCookieJar;

using UntypedResult = Result<nlohmann::json>;

class RestClient {
public:
    RestClient(std::shared_ptr<HttpClient> http, QString baseUrl);
    // A client of the active profile's "service_url" as the settings give it at each request.
    explicit RestClient(std::shared_ptr<HttpClient> http);

    HttpClient& http() { return *m_http; }
    QString baseUrl() const;
    // The Cookie header a request to the back end carries now ("name=value; ..."), empty without
    // cookies: the game server takes the same session. It holds the session: never log it.
    QByteArray cookieHeader() const;
    // Whether the back end has ended the session that requests now carry (it answered 401 to it); a
    // login brings another.
    bool sessionEnded() const;
    // Asks the back end whether the session still lives, without the loading overlay; a 401 ends it on
    // this client (and tells the learner) as for any request. Fails as any request fails.
    QCoro::Task<> checkSession(QString userId);
    // The learners' sessions (PersistentCookieJar), or none when the client keeps its cookies in
    // memory only (tests' clients).
    PersistentCookieJar* sessions() const;

    // An upload, or one piece of an upload sent in several (its answer: the version then).
    QCoro::Task<Result<qint64>> syncUserDb(qint64 expectedServerDbVersion, QString userId,
                                           std::vector<UserDbLogDto> logs,
                                           std::optional<UploadPiece> piece = std::nullopt);
    // A "data" that is not an array gives an empty list.
    QCoro::Task<Result<std::vector<UserDbLogDto>>> getNewDbLogs(qint64 localDbVersion, QString userId);
    QCoro::Task<Result<qint64>> getUserDbVersion(QString userId);
    QCoro::Task<Result<qint64>> getSysDbVersion();
    QCoro::Task<Result<std::vector<SysDbLogDto>>> getNewSysDbLogs(qint64 fromVersion);
    // The login. "data" is the user's JSON object (read it with UserVo::fromJson).
    QCoro::Task<UntypedResult> checkUser(std::optional<QString> email, std::optional<QString> password,
                                         std::optional<ClientType> clientType,
                                         std::optional<QString> clientVersion);
    QCoro::Task<UntypedResult> unRegister(QString userId);
    QCoro::Task<UntypedResult> getPwd(QString email);
    // userId "" when nobody is logged in.
    QCoro::Task<SearchWordResult> searchWord(QString word, QString userId);
    QCoro::Task<Result<DictRes>> getDictResById(QString dictId);
    QCoro::Task<Result<WordImageDto>> uploadWordImg2(QString wordId, QString imgBase64String, QString userId);
    QCoro::Task<UntypedResult> deleteWordImage(QString id, QString userId);
    QCoro::Task<UntypedResult> deleteSentence(QString id, std::optional<QString> currWord,
                                              std::optional<QString> userId);
    QCoro::Task<UntypedResult> footSentence(QString id, std::optional<QString> currWord,
                                            std::optional<QString> userId);
    QCoro::Task<UntypedResult> handSentence(QString id, std::optional<QString> currWord,
                                            std::optional<QString> userId);
    QCoro::Task<Result<QString>> saveErrorReport(QString word, QString content);
    QCoro::Task<Result<int>> getUserRank(QString userId);
    // first = the number of messages, second = the number of unread ones.
    QCoro::Task<Result<Pair<int, int>>> getMsgCounts(QString userId);
    QCoro::Task<std::vector<MsgVo>> getLastestMsgsBetweenUserAndSys(QString user, int msgCount = 9999);
    QCoro::Task<UntypedResult> setMsgsAsViewed(QStringList msgIds, QString userId);
    QCoro::Task<UntypedResult> sendAdvice(QString userId, QString content);
    QCoro::Task<GetGameHallDataResult> getGameHallData();

    // The decoded JSON body of one request (null bodies and malformed JSON throw).
    QCoro::Task<nlohmann::json> fetchJson(ApiRequest request);

private:
    std::shared_ptr<HttpClient> m_http;
    std::optional<QString> m_baseUrl; // none: the configuration's
};

// The program-wide client, created on first use for the active profile's "service_url".
class Api {
public:
    static RestClient& client();
    // A client with the fixed settings and the three interceptors on a new HTTP client, whose cookie
    // store keeps the REST host's cookies in the settings folder (PersistentCookieJar).
    static std::unique_ptr<RestClient> initClient(std::optional<QString> baseUrl = std::nullopt);
    static LoadingService& loadingService();
    // Drops the program-wide client so the next client() is built afresh (tests switch profiles).
    static void resetClient();
};
