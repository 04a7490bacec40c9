/*
 * Builds, for each endpoint, a plain ApiRequest value and turns its parameter lists into bytes;
 * nothing is sent from here. A builder calls make() for the method and path, then appends pairs to
 * the query or the form with add() and addIfPresent(). Whoever sends the request later calls url()
 * for the address with its query and encodedForm() for the form, and both go through encode().
 * Params is a list, not a map, so pairs go out in the order they were added and a key may occur
 * more than once.
 */
#include "api/ApiRequest.h"

#include "db/UserDbLogDto.h"

#include <QUrlQuery>
#include <nlohmann/json.hpp>

namespace {

using Params = ApiRequest::Params;

// Adds the pair whatever the value is: an empty value still goes out as "key=". An earlier pair
// with the same key is kept, which setMsgsAsViewed() relies on.
void add(Params& params, const QString& key, const QString& value) {
    params.append(qMakePair(key, value));
}

// For the parameters whose absent values are left out.
void addIfPresent(Params& params, const QString& key, const std::optional<QString>& value) {
    // Tests whether there is a value, not whether it has text, so an empty string that is present
    // is sent as "key=" and only nullopt drops the key.
    if (value)
        params.append(qMakePair(key, *value));
}

// Leaves the body unset, the lists empty and quiet false, so a builder adds just what differs. The
// path must start with "/", because url() strips trailing slashes from the base and joins the two
// with nothing between them.
ApiRequest make(const char* method, const char* path) {
    ApiRequest r;
    r.method = method;
    r.path = QString::fromLatin1(path);
    return r;
}

} // namespace

// Keys and values are turned into UTF-8 and percent-encoded one by one before joining, so a "&" or
// "=" inside a value can't be taken for a separator. For example, the pair word, "a b&c" becomes
// "word=a%20b%26c". A space becomes "%20", not "+". An empty list gives an empty array.
QByteArray ApiRequest::encode(const Params& params) {
    QByteArray out;
    for (const auto& [key, value] : params) {
        // Empty output marks the first pair. Each pair writes at least its "=", so the test holds
        // even when the first key and value are both empty.
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// Joins the base address, the path and the encoded query. A base ending in "/app//" with the path
// "/getPwd.do" gives "/app/getPwd.do".
QUrl ApiRequest::url(const QString& baseUrl) const {
    QString base = baseUrl.trimmed();
    // Takes off every trailing slash, not just one, since the path brings its own. An emptied base
    // ends the loop, because an empty string ends with nothing.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + path);
    // encode() has already escaped the text, and StrictMode takes it as it stands. Decoded mode
    // would escape the percent signs again and turn "%20" into "%2520". Latin-1 is enough because
    // the encoded bytes are plain ASCII. Without parameters the URL gets no query part.
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(encode(query)), QUrl::StrictMode);
    return url;
}

// Encodes the form alone and does not look at body, so the sender has to choose between the two.
QByteArray ApiRequest::encodedForm() const {
    return encode(form);
}

namespace ApiRequests {

// Sends the logs as one JSON array. The body is taken up by that array, so the version, the user
// and the piece numbers travel in the query.
ApiRequest syncUserDb(qint64 expectedServerDbVersion, const QString& userId,
                      const std::vector<UserDbLogDto>& logs, const std::optional<UploadPiece>& piece) {
    auto r = make("POST", "/syncUserDb.do");
    add(r.query, QStringLiteral("expectedServerDbVersion"), QString::number(expectedServerDbVersion));
    add(r.query, QStringLiteral("userId"), userId);
    // The three piece parameters go together or not at all. Without a piece the request is a whole
    // upload and carries none of them.
    if (piece) {
        add(r.query, QStringLiteral("uploadId"), piece->uploadId);
        add(r.query, QStringLiteral("piece"), QString::number(piece->index));
        add(r.query, QStringLiteral("pieces"), QString::number(piece->count));
    }
    r.headers.append(qMakePair(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")));
    // Written straight to text: the same bytes as the array of toJson() dumped, without the objects.
    std::string body = "[";
    // Only an estimate to save regrowing the string: 100 logs reserve 51202 bytes, 512 for each
    // log and 2 for the brackets. Longer logs still fit, as the string grows when needed.
    body.reserve(logs.size() * 512 + 2);
    for (const auto& log : logs) {
        // A size of 1 means just the opening bracket is there, so the first log gets no comma.
        // This relies on each log appending at least one character. No logs at all give "[]".
        if (body.size() > 1)
            body += ',';
        log.appendJsonText(body);
    }
    body += ']';
    r.body = QByteArray::fromStdString(body);
    return r;
}

ApiRequest getNewDbLogs(qint64 localDbVersion, const QString& userId) {
    auto r = make("GET", "/getNewDbLogs.do");
    add(r.query, QStringLiteral("localDbVersion"), QString::number(localDbVersion));
    add(r.query, QStringLiteral("userId"), userId);
    return r;
}

ApiRequest getUserDbVersion(const QString& userId) {
    auto r = make("GET", "/getUserDbVersion.do");
    add(r.query, QStringLiteral("userId"), userId);
    return r;
}

ApiRequest getSysDbVersion() {
    return make("GET", "/getSysDbVersion.do");
}

ApiRequest getNewSysDbLogs(qint64 fromVersion) {
    auto r = make("GET", "/getNewSysDbLogs.do");
    add(r.query, QStringLiteral("fromVersion"), QString::number(fromVersion));
    return r;
}

// The credentials go into the form and not the query, which keeps the password out of the URL.
ApiRequest checkUser(const std::optional<QString>& email, const std::optional<QString>& password,
                     std::optional<ClientType> clientType, const std::optional<QString>& clientVersion) {
    auto r = make("PUT", "/checkUser.do");
    add(r.form, QStringLiteral("checkBy"), QStringLiteral("Email"));
    addIfPresent(r.form, QStringLiteral("email"), email);
    addIfPresent(r.form, QStringLiteral("password"), password);
    // Tested by hand because addIfPresent() takes optional text, while this value must first be
    // turned into its name.
    if (clientType)
        add(r.form, QStringLiteral("clientType"), clientTypeName(*clientType));
    addIfPresent(r.form, QStringLiteral("clientVersion"), clientVersion);
    return r;
}

ApiRequest unRegister(const QString& userId) {
    auto r = make("DELETE", "/unRegister.do");
    add(r.query, QStringLiteral("userId"), userId);
    return r;
}

ApiRequest getPwd(const QString& email) {
    auto r = make("GET", "/getPwd.do");
    // Percent-encoding matters for addresses: a "+" goes out as "%2B", since a bare plus in a
    // query is often read as a space, and "@" goes out as "%40".
    add(r.query, QStringLiteral("email"), email);
    return r;
}

ApiRequest searchWord(const QString& word, const QString& userId) {
    auto r = make("GET", "/searchWord.do");
    add(r.query, QStringLiteral("word"), word);
    add(r.query, QStringLiteral("userId"), userId);
    return r;
}

ApiRequest getDictResById(const QString& dictId) {
    auto r = make("GET", "/res/getDictResById.do");
    add(r.query, QStringLiteral("dictId"), dictId);
    return r;
}

// The picture travels as Base64 text in an ordinary form field, not as a multipart upload. Base64
// uses "+", "/" and "=", which encode() sends as "%2B", "%2F" and "%3D", so the request is
// somewhat longer than the text passed in. The path has no "2", unlike the function name.
ApiRequest uploadWordImg2(const QString& wordId, const QString& imgBase64String, const QString& userId) {
    auto r = make("POST", "/uploadWordImg.do");
    add(r.form, QStringLiteral("wordId"), wordId);
    add(r.form, QStringLiteral("imgBase64String"), imgBase64String);
    add(r.form, QStringLiteral("userId"), userId);
    return r;
}

ApiRequest deleteWordImage(const QString& id, const QString& userId) {
    auto r = make("DELETE", "/deleteImage.do");
    add(r.query, QStringLiteral("id"), id);
    add(r.query, QStringLiteral("userId"), userId);
    return r;
}

// Everything goes into the query and the form stays empty, so hasForm() is false for this DELETE.
ApiRequest deleteSentence(const QString& id, const std::optional<QString>& currWord,
                          const std::optional<QString>& userId) {
    auto r = make("DELETE", "/deleteSentence.do");
    add(r.query, QStringLiteral("id"), id);
    addIfPresent(r.query, QStringLiteral("currWord"), currWord);
    addIfPresent(r.query, QStringLiteral("userId"), userId);
    return r;
}

namespace {
// Shared by footSentence() and handSentence(), which differ just in the path. The sentence id goes
// into the form while the optional word and user go into the query; deleteSentence() puts all
// three into the query.
ApiRequest vote(const char* path, const QString& id, const std::optional<QString>& currWord,
                const std::optional<QString>& userId) {
    auto r = make("PUT", path);
    addIfPresent(r.query, QStringLiteral("currWord"), currWord);
    addIfPresent(r.query, QStringLiteral("userId"), userId);
    add(r.form, QStringLiteral("id"), id);
    return r;
}
} // namespace

ApiRequest footSentence(const QString& id, const std::optional<QString>& currWord,
                        const std::optional<QString>& userId) {
    return vote("/footSentence.do", id, currWord, userId);
}

ApiRequest handSentence(const QString& id, const std::optional<QString>& currWord,
                        const std::optional<QString>& userId) {
    return vote("/handSentence.do", id, currWord, userId);
}

ApiRequest saveErrorReport(const QString& word, const QString& content) {
    auto r = make("POST", "/saveErrorReport.do");
    add(r.form, QStringLiteral("word"), word);
    add(r.form, QStringLiteral("content"), content);
    return r;
}

ApiRequest getUserRank(const QString& userId) {
    auto r = make("GET", "/getUserRank.do");
    add(r.query, QStringLiteral("userId"), userId);
    return r;
}

ApiRequest getMsgCounts(const QString& userId) {
    auto r = make("GET", "/getMsgCounts.do");
    add(r.query, QStringLiteral("userId"), userId);
    return r;
}

ApiRequest getLastestMsgsBetweenUserAndSys(const QString& user, int msgCount) {
    auto r = make("GET", "/getLastestMsgsBetweenUserAndSys.do");
    add(r.query, QStringLiteral("user"), user);
    add(r.query, QStringLiteral("msgCount"), QString::number(msgCount));
    return r;
}

// Repeats the key msgIds once for each id: the ids 7 and 8 for user u encode as
// "msgIds=7&msgIds=8&userId=u". An empty list leaves the user id alone in the form.
ApiRequest setMsgsAsViewed(const QStringList& msgIds, const QString& userId) {
    auto r = make("PUT", "/setMsgsAsViewed.do");
    for (const QString& id : msgIds)
        add(r.form, QStringLiteral("msgIds"), id);
    add(r.form, QStringLiteral("userId"), userId);
    return r;
}

// Splits its values: the user id goes into the query and the text, which may be long, into the
// form.
ApiRequest sendAdvice(const QString& userId, const QString& content) {
    auto r = make("POST", "/sendAdvice.do");
    add(r.query, QStringLiteral("userId"), userId);
    add(r.form, QStringLiteral("content"), content);
    return r;
}

ApiRequest getGameHallData() {
    return make("GET", "/getGameHallData.do");
}

} // namespace ApiRequests
