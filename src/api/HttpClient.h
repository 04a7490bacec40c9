#pragma once

// The HTTP client under RestClient: one QNetworkAccessManager with its cookie store (in memory unless
// another is installed), the time-outs, redirects and the interceptor chain (logging, overlay, 401
// and time-out handling).

#include "api/ApiRequest.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ApiError;
class QNetworkAccessManager;
class QNetworkCookieJar;
class QNetworkReply;

// Every request has a bounded time. The change-log upload runs inside the synchronisation's open
// transaction, so while a request hangs every statement of the program waits for it: a stalled
// request fails after a silence, and a trickling one once its bytes fall behind the slowest line the
// program serves. A large transfer that keeps moving is never cut.
// 5 s, unless WELKO_CONNECT_TIMEOUT_MS says otherwise. The test runner says so: its stand-in back end
// shares a busy machine with the tests, and beside that work its answer to a connection can take
// longer than a real back end's ever should, while a test that is about the time-out sets its own.
int defaultConnectTimeoutMs();

struct HttpSettings {
    int connectTimeoutMs = defaultConnectTimeoutMs();
    // Silence while sending, and while receiving (counted from the last chunk received, not from the
    // start): no byte moved for this long fails the request.
    int sendTimeoutMs = 30000;
    int receiveTimeoutMs = 30000;
    // The whole exchange may take this long, plus the time the bytes it moved need at the slowest
    // rate: a reply trickling a few bytes at a time fails however regular its chunks.
    int overallGraceMs = 60000;
    int minimumBytesPerSecond = 2048;
    int maxRedirects = 5;
};

// One request on its way out; interceptors may add headers and progress callbacks.
struct OutgoingRequest {
    ApiRequest request;
    QString baseUrl;
    std::vector<std::function<void(qint64 received, qint64 total)>> onReceiveProgress;
    // The Cookie header the request went out with (the session it spoke for); never logged.
    QByteArray sentCookies;
};

struct IncomingReply {
    QString path;
    int status = 0;
    QByteArray body;
    // -1 when the reply announced no length.
    qint64 contentLength = -1;
    QByteArray contentEncoding;
    // The reply of a quiet request (ApiRequest::quiet).
    bool quiet = false;
};

class Interceptor {
public:
    virtual ~Interceptor() = default;
    virtual QCoro::Task<> onRequest(OutgoingRequest& request);
    virtual void onResponse(const IncomingReply& reply);
    virtual void onError(const ApiError& error, const OutgoingRequest& request);
};

// The latest progress of each download, and listeners per request path. Only the word-book download
// reports here.
class DownloadProgress {
public:
    using Listener = std::function<void(qint64 received, qint64 total)>;
    struct Entry {
        qint64 received = 0;
        qint64 total = -1;
    };

    // Listeners hear every whole MiB and the end; with an unknown total (-1) every chunk.
    static void update(const QString& path, qint64 received, qint64 total);
    static void addListener(const QString& path, Listener listener);
    static void clearListeners(const QString& path);
    static std::optional<Entry> latest(const QString& path);
};

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Requests of every client sent and not yet ended (answered, failed or timed out).
    static int requestsInFlight();

    HttpSettings& settings() { return m_settings; }
    const HttpSettings& settings() const { return m_settings; }
    void addInterceptor(std::shared_ptr<Interceptor> interceptor);
    // Replaces the cookie store; the client owns it from now on.
    void setCookieJar(QNetworkCookieJar* jar);
    QNetworkCookieJar* cookieJar() const;

    // The Cookie header a request to the URL carries now ("name=value; ..."), empty without cookies.
    QByteArray cookieHeaderFor(const QUrl& url) const;

    // The back end answered 401 to a request that carried these cookies: the session they hold has
    // ended there, and stays ended until the store holds another (a login brings one). Only the last
    // ended session is remembered; its cookies are kept in memory only.
    void markSessionEnded(const QByteArray& cookies) { m_endedSession = cookies; }
    // Whether requests to the URL would now carry a session the back end has ended.
    bool sessionEnded(const QUrl& url) const;

    // Sends the request and returns the reply of a 2xx status. Every failure (time-outs, statuses
    // outside 200-299, transport errors) passes the interceptors' error step and is thrown as ApiError.
    QCoro::Task<IncomingReply> send(ApiRequest request, QString baseUrl);

private:
    HttpSettings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    std::vector<std::shared_ptr<Interceptor>> m_interceptors;
    std::optional<QByteArray> m_endedSession;
};

// The logging step: logs each request and reply (method, path, status, sizes; never parameters or
// bodies, which may hold a password or a users record) and feeds DownloadProgress for the word-book
// download.
class LoggingInterceptor : public Interceptor {
public:
    QCoro::Task<> onRequest(OutgoingRequest& request) override;
    void onResponse(const IncomingReply& reply) override;
};

// Shows the loading overlay around requests (unless disableApiLoading or the request is quiet), tells
// the learner that the session ended and sends him to the login screen on status 401, and shows the
// time-out toasts.
//
// A 401 speaks of the session its request carried. Its first 401 marks that session ended on the client
// (HttpClient::markSessionEnded) and opens the login; later ones only repeat the message, so a learner
// who went back from the login is reminded without being taken away from his screen again. A 401 to a
// session the client no longer holds (a reply that arrived after a new login) changes nothing.
class CustomInterceptors : public Interceptor {
public:
    // The client whose session a 401 ends (none: every 401 is taken as the live session's); its
    // settings are read for the time-out log lines.
    explicit CustomInterceptors(HttpClient* client = nullptr)
        : m_client(client) {}
    QCoro::Task<> onRequest(OutgoingRequest& request) override;
    void onResponse(const IncomingReply& reply) override;
    void onError(const ApiError& error, const OutgoingRequest& request) override;

    static inline const QString loadingMessage = QStringLiteral("loading...");
    // The back end does not say why it ended the session: a password changed on another computer is
    // the one a learner cannot guess, so it is named.
    static inline const QString sessionEndedToast =
        QStringLiteral("登录已失效，请重新登录（如果在其他设备上修改过密码，请使用新密码）");
    static inline const QString dictTimeoutToast =
        QStringLiteral("词典数据下载超时，请检查网络连接或稍后重试");
    static inline const QString timeoutToast = QStringLiteral("请求超时，请检查网络连接");

private:
    void onSessionRefused(const OutgoingRequest& request);

    HttpClient* m_client;
};
