#pragma once

// What one endpoint call sends, independent of the transport: method, path, query, form or JSON body
// and extra headers. Built by the ApiRequests functions (one per endpoint) so that what goes on the
// wire can be checked without a server.

#include "common/ClientType.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

struct UserDbLogDto;

// One request of an upload sent in several (uploadId, index from 1 of count). A back end that holds
// pieces applies them all with the last one, under one version; one that does not know them applies
// each as an upload of its own.
struct UploadPiece {
    QString uploadId;
    int index = 1;
    int count = 1;
};

struct ApiRequest {
    using Params = QList<QPair<QString, QString>>;

    QByteArray method;
    QString path;
    Params query;
    // Sent as "application/x-www-form-urlencoded" when `body` is not set and the method carries a
    // body; list values appear once per element under the same key.
    Params form;
    std::optional<QByteArray> body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // A request the learner did not ask for (a check in the background): it neither shows the loading
    // overlay nor closes one that another request showed.
    bool quiet = false;

    bool hasForm() const { return !form.isEmpty() || (!body && method != "GET" && method != "DELETE"); }
    QUrl url(const QString& baseUrl) const;
    QByteArray encodedForm() const;
    // Percent-encodes one key=value list the way forms and query strings are sent.
    static QByteArray encode(const Params& params);
};

namespace ApiRequests {

ApiRequest syncUserDb(qint64 expectedServerDbVersion, const QString& userId,
                      const std::vector<UserDbLogDto>& logs, const std::optional<UploadPiece>& piece = {});
ApiRequest getNewDbLogs(qint64 localDbVersion, const QString& userId);
ApiRequest getUserDbVersion(const QString& userId);
ApiRequest getSysDbVersion();
ApiRequest getNewSysDbLogs(qint64 fromVersion);
// The login form. No user-name field is ever sent; absent values are left out.
ApiRequest checkUser(const std::optional<QString>& email, const std::optional<QString>& password,
                     std::optional<ClientType> clientType, const std::optional<QString>& clientVersion);
ApiRequest unRegister(const QString& userId);
ApiRequest getPwd(const QString& email);
ApiRequest searchWord(const QString& word, const QString& userId);
ApiRequest getDictResById(const QString& dictId);
ApiRequest uploadWordImg2(const QString& wordId, const QString& imgBase64String, const QString& userId);
ApiRequest deleteWordImage(const QString& id, const QString& userId);
ApiRequest deleteSentence(const QString& id, const std::optional<QString>& currWord,
                          const std::optional<QString>& userId);
ApiRequest footSentence(const QString& id, const std::optional<QString>& currWord,
                        const std::optional<QString>& userId);
ApiRequest handSentence(const QString& id, const std::optional<QString>& currWord,
                        const std::optional<QString>& userId);
ApiRequest saveErrorReport(const QString& word, const QString& content);
ApiRequest getUserRank(const QString& userId);
ApiRequest getMsgCounts(const QString& userId);
ApiRequest getLastestMsgsBetweenUserAndSys(const QString& user, int msgCount = 9999);
ApiRequest setMsgsAsViewed(const QStringList& msgIds, const QString& userId);
ApiRequest sendAdvice(const QString& userId, const QString& content);
ApiRequest getGameHallData();

} // namespace ApiRequests
