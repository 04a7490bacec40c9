/*
 * Gives each back end endpoint a coroutine that builds its request with ApiRequests, has fetchJson
 * send it through the shared HttpClient and parse the body, then decodes the JSON into a typed
 * value. For most endpoints the decoder is Result's fromJson with a small reader for "data". The
 * user log download parses its own reply instead, turning entries into records while the text is
 * still being read. The closing part builds the program-wide client with its interceptors and
 * persistent cookie jar on first use, keeps it in a function-local static and drops it on request.
 */
#include "api/RestClient.h"

#include "api/ApiError.h"
#include "api/PersistentCookieJar.h"
#include "api/WireError.h"
#include "api/WireJson.h"

#include "common/AppClock.h"
#include "common/Config.h"
#include "common/JsonLimits.h"
#include "common/LoadingService.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>
#include <cstdlib>
#include <functional>

namespace {

using wire::Json;

// This and the next three functions are readers for "data" that the endpoints hand to Result's
// fromJson. The 64-bit one serves database versions, the int one ranks and message counts.
qint64 integerData(const Json& v) {
    return wire::asInt64(v, "data");
}
int intData(const Json& v) {
    return wire::asInt(v, "data");
}
QString textData(const Json& v) {
    return wire::asString(v, "data");
}
// Returns a copy, so the result keeps its JSON after the coroutine's own parsed body is gone.
Json identity(const Json& v) {
    return v;
}

// This installation's offset from UTC as the login states it ("+08:00", "-07:00"): the back end
// reads nothing else of the learner's calendar, whose days are local dates here (the stand-in dates
// its demo learner's history by it). A back end that does not read it passes over it.
QByteArray utcOffsetHeader() {
    // The offset belongs to the instant AppClock gives, so a zone with summer time yields
    // different values over the year. Seconds become whole minutes: 19800 / 60 = 330, sent as
    // "+05:30".
    const int minutes = AppClock::now().toLocalTime().offsetFromUtc() / 60;
    // The sign is written separately, because C++ division and remainder both keep it: -210 gives
    // -3 and -30, which would put a minus in each field. With 210 the parts are 3 and 30, and the
    // text is "-03:30".
    const int whole = std::abs(minutes);
    return QStringLiteral("%1%2:%3")
        .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(whole / 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

// T cannot be deduced from the arguments, so callers name it. An exception from the reader for one
// element abandons the whole list.
template <typename T, typename Reader> std::vector<T> listOrEmpty(const Json& v, Reader read) {
    std::vector<T> out;
    if (!v.is_array())
        return out;
    out.reserve(v.size());
    for (const auto& e : v)
        out.push_back(read(e));
    return out;
}

// A list the synchronisation must have whole: anything else is a decoding failure, never "no entries".
template <typename T, typename Reader> std::vector<T> requiredList(const Json& v, Reader read) {
    if (!v.is_array())
        throw WireFormatError(QStringLiteral("类型错误: \"data\" 应为列表"));
    return listOrEmpty<T>(v, read);
}

} // namespace

RestClient::RestClient(std::shared_ptr<HttpClient> http, QString baseUrl)
    : m_http(std::move(http))
    , m_baseUrl(std::move(baseUrl)) {}

// Leaves m_baseUrl unset, which makes baseUrl() ask Config on every call, so an edited address
// applies from the next request.
RestClient::RestClient(std::shared_ptr<HttpClient> http)
    : m_http(std::move(http)) {}

QString RestClient::baseUrl() const {
    return m_baseUrl ? *m_baseUrl : Config::serviceUrl();
}

QByteArray RestClient::cookieHeader() const {
    return m_http->cookieHeaderFor(QUrl(baseUrl()));
}

bool RestClient::sessionEnded() const {
    return m_http->sessionEnded(QUrl(baseUrl()));
}

// The version in the reply is not read: completing without an exception is the whole answer.
// userId is taken by value, as in the other coroutines, because a reference could dangle once the
// coroutine suspends.
QCoro::Task<> RestClient::checkSession(QString userId) {
    ApiRequest request = ApiRequests::getUserDbVersion(userId);
    request.quiet = true;
    co_await fetchJson(std::move(request));
}

// Gives null when the jar is of another type, so callers must test the pointer before use.
PersistentCookieJar* RestClient::sessions() const {
    return dynamic_cast<PersistentCookieJar*>(m_http->cookieJar());
}

QCoro::Task<Json> RestClient::fetchJson(ApiRequest request) {
    // Copied before the request is moved into send, because the error messages below still need
    // it.
    const QString path = request.path;
    const QString base = baseUrl();
    const IncomingReply reply = co_await m_http->send(std::move(request), base);
    Json body = wire::parse(reply.body.constData(), reply.body.constData() + reply.body.size(), path);
    if (body.is_discarded())
        throw WireFormatError(QStringLiteral("回复不是合法的 JSON: ") + path);
    // The text "null" is well-formed JSON and passes the check above, so it needs its own refusal
    // before a decoder sees it.
    if (body.is_null())
        throw WireFormatError(QStringLiteral("回复没有内容: ") + path);
    co_return body;
}

QCoro::Task<Result<qint64>> RestClient::syncUserDb(qint64 expectedServerDbVersion, QString userId,
                                                   std::vector<UserDbLogDto> logs,
                                                   std::optional<UploadPiece> piece) {
    const Json j = co_await fetchJson(ApiRequests::syncUserDb(expectedServerDbVersion, userId, logs, piece));
    co_return Result<qint64>::fromJson(j, integerData);
}

QCoro::Task<Result<std::vector<UserDbLogDto>>> RestClient::getNewDbLogs(qint64 localDbVersion,
                                                                        QString userId) {
    const QString path = QStringLiteral("/getNewDbLogs.do");
    const QString base = baseUrl();
    ApiRequest request = ApiRequests::getNewDbLogs(localDbVersion, userId);
    IncomingReply reply = co_await m_http->send(std::move(request), base);
    // A fresh installation pulls the learner's whole log: each entry of "data" becomes its record as
    // soon as it has been read and leaves the JSON tree at once, so the reply is never held as a tree
    // of every entry beside their records (several times the text's size).
    std::vector<UserDbLogDto> entries;
    // Holds the first entry's decoding failure until parsing has ended. Thrown straight from the
    // callback, it would leave the parser before the rest of the text had been checked for syntax
    // and depth.
    std::exception_ptr entryFailure;
    bool inData = false;
    bool dataIsList = false;
    bool tooDeep = false;
    // Depth counts the containers already open. In {"data":[{"a":1}]} the outer object starts at
    // 0, the key "data" and its array come at 1, the entry starts and ends at 2, and "a" lies at
    // 3. Testing for depth 2 therefore catches whole entries and not their fields.
    const Json::parser_callback_t read = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        // Depths start at 0, so with a limit of 3 containers at depths 0, 1 and 2 pass and the
        // next one is refused. Returning false only drops that container from the tree; the parser
        // reads on, which is why a flag is kept for afterwards.
        if ((event == Event::object_start || event == Event::array_start) &&
            depth >= jsonlimits::maxNesting) {
            tooDeep = true;
            return false;
        }
        // Each top-level key sets inData afresh, so a list under another key is left in the tree.
        // If "data" is an object, dataIsList stays false and its members are kept too.
        if (depth == 1 && event == Event::key)
            inData = parsed.is_string() && parsed.get_ref<const std::string&>() == "data";
        else if (depth == 1 && event == Event::array_start && inData)
            dataIsList = true;
        else if (depth == 1 && event == Event::array_end)
            inData = false;
        else if (depth == 2 && inData && dataIsList &&
                 (event == Event::object_end || event == Event::array_end || event == Event::value)) {
            // After one failure the later entries are still dropped from the tree but no longer
            // decoded, as the call can only fail by then.
            if (!entryFailure) {
                try {
                    entries.push_back(UserDbLogDto::fromJson(parsed));
                } catch (...) {
                    entryFailure = std::current_exception();
                }
            }
            // False removes the finished entry from its parent, so "data" ends as an empty array
            // in the tree.
            return false;
        }
        return true;
    };
    const Json body = Json::parse(reply.body.constData(), reply.body.constData() + reply.body.size(), read,
                                  /*allow_exceptions=*/false);
    // Frees the raw text before the result is built. The tree and the records own their strings,
    // so nothing points into it.
    reply.body = QByteArray();
    // Tested first, because dropping a container can leave a tree that looks complete but lacks
    // part of the reply.
    if (tooDeep)
        throw WireFormatError(QStringLiteral("嵌套超过 %1 层: ").arg(jsonlimits::maxNesting) + path);
    if (body.is_discarded())
        throw WireFormatError(QStringLiteral("回复不是合法的 JSON: ") + path);
    if (body.is_null())
        throw WireFormatError(QStringLiteral("回复没有内容: ") + path);
    co_return Result<std::vector<UserDbLogDto>>::fromJson(body, [&](const Json& v) {
        // Anything but a list goes to requiredList, which throws the type error.
        if (!dataIsList || !v.is_array())
            return requiredList<UserDbLogDto>(v, [](const Json& e) { return UserDbLogDto::fromJson(e); });
        if (entryFailure)
            std::rethrow_exception(entryFailure);
        // The records come from entries, since v is empty by now. The explicit move is needed
        // because entries is captured by reference and would otherwise be copied.
        return std::move(entries);
    });
}

QCoro::Task<Result<qint64>> RestClient::getUserDbVersion(QString userId) {
    const Json j = co_await fetchJson(ApiRequests::getUserDbVersion(userId));
    co_return Result<qint64>::fromJson(j, integerData);
}

QCoro::Task<Result<qint64>> RestClient::getSysDbVersion() {
    const Json j = co_await fetchJson(ApiRequests::getSysDbVersion());
    co_return Result<qint64>::fromJson(j, integerData);
}

QCoro::Task<Result<std::vector<SysDbLogDto>>> RestClient::getNewSysDbLogs(qint64 fromVersion) {
    const Json j = co_await fetchJson(ApiRequests::getNewSysDbLogs(fromVersion));
    co_return Result<std::vector<SysDbLogDto>>::fromJson(
        j, [](const Json& v) { return requiredList<SysDbLogDto>(v, &SysDbLogDto::fromJson); });
}

QCoro::Task<UntypedResult> RestClient::checkUser(std::optional<QString> email,
                                                 std::optional<QString> password,
                                                 std::optional<ClientType> clientType,
                                                 std::optional<QString> clientVersion) {
    ApiRequest request = ApiRequests::checkUser(email, password, clientType, clientVersion);
    // Must be added before the request is moved into fetchJson.
    request.headers.append({QByteArrayLiteral("X-UTC-Offset"), utcOffsetHeader()});
    const Json j = co_await fetchJson(std::move(request));
    co_return UntypedResult::fromJson(j, identity);
}

QCoro::Task<UntypedResult> RestClient::unRegister(QString userId) {
    const Json j = co_await fetchJson(ApiRequests::unRegister(userId));
    co_return UntypedResult::fromJson(j, identity);
}

QCoro::Task<UntypedResult> RestClient::getPwd(QString email) {
    const Json j = co_await fetchJson(ApiRequests::getPwd(email));
    co_return UntypedResult::fromJson(j, identity);
}

QCoro::Task<SearchWordResult> RestClient::searchWord(QString word, QString userId) {
    const Json j = co_await fetchJson(ApiRequests::searchWord(word, userId));
    // This reply has no Result wrapper: the whole body is the value, as for the game hall data.
    co_return SearchWordResult::fromJson(j);
}

QCoro::Task<Result<DictRes>> RestClient::getDictResById(QString dictId) {
    const Json j = co_await fetchJson(ApiRequests::getDictResById(dictId));
    co_return Result<DictRes>::fromJson(j, &DictRes::fromJson);
}

QCoro::Task<Result<WordImageDto>> RestClient::uploadWordImg2(QString wordId, QString imgBase64String,
                                                             QString userId) {
    const Json j = co_await fetchJson(ApiRequests::uploadWordImg2(wordId, imgBase64String, userId));
    co_return Result<WordImageDto>::fromJson(j, &WordImageDto::fromJson);
}

QCoro::Task<UntypedResult> RestClient::deleteWordImage(QString id, QString userId) {
    const Json j = co_await fetchJson(ApiRequests::deleteWordImage(id, userId));
    co_return UntypedResult::fromJson(j, identity);
}

QCoro::Task<UntypedResult> RestClient::deleteSentence(QString id, std::optional<QString> currWord,
                                                      std::optional<QString> userId) {
    const Json j = co_await fetchJson(ApiRequests::deleteSentence(id, currWord, userId));
    co_return UntypedResult::fromJson(j, identity);
}

QCoro::Task<UntypedResult> RestClient::footSentence(QString id, std::optional<QString> currWord,
                                                    std::optional<QString> userId) {
    const Json j = co_await fetchJson(ApiRequests::footSentence(id, currWord, userId));
    co_return UntypedResult::fromJson(j, identity);
}

QCoro::Task<UntypedResult> RestClient::handSentence(QString id, std::optional<QString> currWord,
                                                    std::optional<QString> userId) {
    const Json j = co_await fetchJson(ApiRequests::handSentence(id, currWord, userId));
    co_return UntypedResult::fromJson(j, identity);
}

QCoro::Task<Result<QString>> RestClient::saveErrorReport(QString word, QString content) {
    const Json j = co_await fetchJson(ApiRequests::saveErrorReport(word, content));
    co_return Result<QString>::fromJson(j, textData);
}

QCoro::Task<Result<int>> RestClient::getUserRank(QString userId) {
    const Json j = co_await fetchJson(ApiRequests::getUserRank(userId));
    co_return Result<int>::fromJson(j, intData);
}

QCoro::Task<Result<Pair<int, int>>> RestClient::getMsgCounts(QString userId) {
    const Json j = co_await fetchJson(ApiRequests::getMsgCounts(userId));
    // Both components go through intData: {"first": 12, "second": 3} becomes twelve messages,
    // three of them unread. A missing key throws.
    co_return Result<Pair<int, int>>::fromJson(
        j, [](const Json& v) { return Pair<int, int>::fromJson(v, intData, intData); });
}

QCoro::Task<std::vector<MsgVo>> RestClient::getLastestMsgsBetweenUserAndSys(QString user, int msgCount) {
    const Json j = co_await fetchJson(ApiRequests::getLastestMsgsBetweenUserAndSys(user, msgCount));
    // The body itself is the list here, so its type is checked directly. An empty array is a valid
    // answer and gives an empty vector.
    if (!j.is_array())
        throw WireFormatError(QStringLiteral("类型错误: 消息列表应为 array"));
    std::vector<MsgVo> out;
    out.reserve(j.size());
    for (const auto& e : j)
        out.push_back(MsgVo::fromJson(e));
    co_return out;
}

QCoro::Task<UntypedResult> RestClient::setMsgsAsViewed(QStringList msgIds, QString userId) {
    const Json j = co_await fetchJson(ApiRequests::setMsgsAsViewed(msgIds, userId));
    co_return UntypedResult::fromJson(j, identity);
}

QCoro::Task<UntypedResult> RestClient::sendAdvice(QString userId, QString content) {
    const Json j = co_await fetchJson(ApiRequests::sendAdvice(userId, content));
    co_return UntypedResult::fromJson(j, identity);
}

QCoro::Task<GetGameHallDataResult> RestClient::getGameHallData() {
    const Json j = co_await fetchJson(ApiRequests::getGameHallData());
    co_return GetGameHallDataResult::fromJson(j);
}

// ---- Api ----

namespace {

// The host whose cookies outlive a restart: the given base URL's, else the configured one's as the
// settings name it at each save.
std::function<QString()> restHostOf(const std::optional<QString>& baseUrl) {
    // The host is captured by value because the returned function lives on in the cookie jar, long
    // after the baseUrl reference has ended.
    if (baseUrl)
        return [host = QUrl(*baseUrl).host()] { return host; };
    return [] { return QUrl(Config::serviceUrl()).host(); };
}

// Returned by reference so that client() and resetClient() act on the same pointer.
std::unique_ptr<RestClient>& programClient() {
    static std::unique_ptr<RestClient> client;
    return client;
}
} // namespace

// If initClient throws, the pointer stays null and the next call tries again. The null test takes
// no lock, so calls belong on one thread.
RestClient& Api::client() {
    auto& client = programClient();
    if (!client)
        client = initClient();
    return *client;
}

std::unique_ptr<RestClient> Api::initClient(std::optional<QString> baseUrl) {
    auto http = std::make_shared<HttpClient>();
    http->settings() = HttpSettings{};
    http->addInterceptor(std::make_shared<LoggingInterceptor>());
    http->addInterceptor(std::make_shared<CustomInterceptors>(http.get()));
    // The jar reads its file in its constructor, so a saved session is in place before the first
    // request.
    http->setCookieJar(new PersistentCookieJar(PersistentCookieJar::defaultFilePath(), restHostOf(baseUrl)));
    if (baseUrl)
        return std::make_unique<RestClient>(http, *baseUrl);
    // An unknown profile fails here, so no client is built; a known one is read again at each request
    // (the host may be edited in the settings while the program runs).
    Config::serviceUrl();
    return std::make_unique<RestClient>(http);
}

LoadingService& Api::loadingService() {
    // The static's initialiser runs init() once, before the service is first handed out; should it
    // throw, the next call runs it again.
    static const bool initialised = [] {
        LoadingService::instance().init();
        return true;
    }();
    Q_UNUSED(initialised);
    return LoadingService::instance();
}

// References obtained from client() dangle after this, so callers must fetch it anew.
void Api::resetClient() {
    programClient().reset();
}
