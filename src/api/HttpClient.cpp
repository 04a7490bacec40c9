/*
 * Sends HTTP requests through one network manager, passing each through a chain of interceptors
 * before it goes out and again once it has ended. HttpClient::send owns the whole exchange: it
 * lets the chain add headers and progress callbacks, builds and sends the network request, guards
 * it with two timers, and sorts the outcome into a reply or a thrown ApiError. The interceptors
 * feed download progress, drive the loading overlay and react to a refused session. Cookies tie
 * these parts together: the header recorded when a request leaves is later compared with the store
 * to tell whether a 401 still concerns the current session.
 */
#include "api/HttpClient.h"

#include "api/ApiError.h"

#include "common/Async.h"
#include "common/Global.h"
#include "common/LoadingService.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <limits>

// The empty defaults let an interceptor override just the steps it needs; LoggingInterceptor, for
// one, leaves onError as it is here.
QCoro::Task<> Interceptor::onRequest(OutgoingRequest&) {
    co_return;
}
void Interceptor::onResponse(const IncomingReply&) {}
void Interceptor::onError(const ApiError&, const OutgoingRequest&) {}

// ---- DownloadProgress ----

namespace {
struct ProgressState {
    // Both maps are keyed by request path. An entry in latest outlives its download, and clearing
    // the listeners of a path leaves it in place.
    QHash<QString, DownloadProgress::Entry> latest;
    QHash<QString, std::vector<DownloadProgress::Listener>> listeners;
};

ProgressState& progressState() {
    static ProgressState state;
    return state;
}

constexpr qint64 mebibyte = 1024 * 1024;
} // namespace

void DownloadProgress::update(const QString& path, qint64 received, qint64 total) {
    auto& state = progressState();
    state.latest[path] = Entry{received, total};
    // The entry above is stored even when the listeners are skipped. With a total of 5,000,000,
    // 2,097,152 (2 MiB) passes, 2,100,000 returns and 5,000,000 passes as the end. With a total of
    // -1, received is never below it, so nothing is skipped.
    if (received % mebibyte != 0 && received < total)
        return;
    // A copy, so that a listener may add or remove listeners.
    const auto listeners = state.listeners.value(path);
    for (const auto& listener : listeners)
        listener(received, total);
}

void DownloadProgress::addListener(const QString& path, Listener listener) {
    progressState().listeners[path].push_back(std::move(listener));
}

// Drops all listeners of the path together; there is no handle for removing a single one.
void DownloadProgress::clearListeners(const QString& path) {
    progressState().listeners.remove(path);
}

// Hands out a copy, or nullopt until the path has had its first update, which differs from an
// entry with 0 bytes received.
std::optional<DownloadProgress::Entry> DownloadProgress::latest(const QString& path) {
    const auto& latest = progressState().latest;
    const auto it = latest.find(path);
    if (it == latest.end())
        return std::nullopt;
    return *it;
}

int defaultConnectTimeoutMs() {
    // Read once and kept, so changing the variable after the first call has no effect. "250" gives
    // 250, while "abc", "0" and "-1" all give 5000.
    static const int ms = [] {
        bool ok = false;
        const int set = qEnvironmentVariableIntValue("WELKO_CONNECT_TIMEOUT_MS", &ok);
        return ok && set > 0 ? set : 5000;
    }();
    return ms;
}

// ---- HttpClient ----

HttpClient::HttpClient()
    : m_nam(std::make_unique<QNetworkAccessManager>()) {
    m_nam->setCookieJar(new QNetworkCookieJar(m_nam.get()));
}

void HttpClient::setCookieJar(QNetworkCookieJar* jar) {
    m_nam->setCookieJar(jar); // the manager takes it and deletes the one before
}

QNetworkCookieJar* HttpClient::cookieJar() const {
    return m_nam->cookieJar();
}

HttpClient::~HttpClient() = default;

// Interceptors run in the order they were added, for replies and errors as well as for requests.
void HttpClient::addInterceptor(std::shared_ptr<Interceptor> interceptor) {
    m_interceptors.push_back(std::move(interceptor));
}

// The joined text serves as the identity of a session: send records it, and sessionEnded and
// onSessionRefused compare it byte for byte. All of them must build it here, or equal sessions
// would look different.
QByteArray HttpClient::cookieHeaderFor(const QUrl& url) const {
    const QNetworkCookieJar* jar = m_nam->cookieJar();
    if (!jar)
        return {};
    QList<QByteArray> pairs;
    const QList<QNetworkCookie> cookies = jar->cookiesForUrl(url);
    for (const QNetworkCookie& cookie : cookies)
        pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    return pairs.join("; ");
}

bool HttpClient::sessionEnded(const QUrl& url) const {
    // A login that changes the cookies changes the text, so the old mark stops matching without
    // being reset. The optional keeps "no session ended yet" apart from an ended session whose
    // cookie text was empty.
    return m_endedSession && *m_endedSession == cookieHeaderFor(url);
}

namespace {

enum class Phase { connect, send, receive };

QString timeoutMessage(ApiError::Kind kind) {
    switch (kind) {
    case ApiError::Kind::connectTimeout:
        return QStringLiteral("连接超时");
    case ApiError::Kind::sendTimeout:
        return QStringLiteral("发送超时");
    default:
        return QStringLiteral("接收超时");
    }
}

int g_requestsInFlight = 0;

} // namespace

int HttpClient::requestsInFlight() {
    return g_requestsInFlight;
}

// The parameters are taken by value because the coroutine suspends: they live in its frame,
// whereas references could dangle once the caller's temporaries are gone.
QCoro::Task<IncomingReply> HttpClient::send(ApiRequest request, QString baseUrl) {
    // Counted for as long as the call's frame lives: a frame never resumed stays counted.
    ++g_requestsInFlight;
    // The guard also counts down when the call ends by throwing.
    const auto counted = qScopeGuard([] { --g_requestsInFlight; });
    OutgoingRequest out{std::move(request), std::move(baseUrl), {}};
    for (const auto& interceptor : m_interceptors)
        co_await interceptor->onRequest(out);

    // Address and headers are read only after the whole chain has run, so changes made by
    // interceptors take effect. The cookies are taken then too, since an interceptor may have
    // suspended while the store changed.
    const ApiRequest& r = out.request;
    const QUrl url = r.url(out.baseUrl);
    // What the manager puts into the request as it goes out, in this same turn of the event loop.
    out.sentCookies = cookieHeaderFor(url);
    QNetworkRequest netRequest(url);
    // Follows redirects except those from https down to http.
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            QNetworkRequest::NoLessSafeRedirectPolicy);
    netRequest.setMaximumRedirectsAllowed(m_settings.maxRedirects);
    netRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    netRequest.setRawHeader("Accept", "application/json");
    QByteArray body;
    // A ready-made body wins over form fields, and just the form sets a content type here.
    if (r.body) {
        body = *r.body;
    } else if (r.hasForm()) {
        body = r.encodedForm();
        netRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                             QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
    }
    // Applied last on purpose: setRawHeader replaces a header of the same name, so a request can
    // override the Accept and Content-Type set above.
    for (const auto& [name, value] : r.headers)
        netRequest.setRawHeader(name, value);

    // A body that is present but empty still counts as a body.
    const bool withBody = r.body.has_value() || r.hasForm();
    QNetworkReply* reply = withBody ? m_nam->sendCustomRequest(netRequest, r.method, body)
                                    : m_nam->sendCustomRequest(netRequest, r.method);

    // One watchdog for the three time-outs: connecting, sending the body, and silence while
    // receiving (restarted by every chunk).
    Phase phase = Phase::connect;
    std::optional<ApiError::Kind> timedOut;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.setTimerType(Qt::PreciseTimer);
    const HttpSettings settings = m_settings;
    // Starting a running timer restarts it, so each call grants the phase its full time again.
    auto enter = [&](Phase p) {
        phase = p;
        watchdog.start(p == Phase::connect ? settings.connectTimeoutMs
                       : p == Phase::send  ? settings.sendTimeoutMs
                                           : settings.receiveTimeoutMs);
    };
    const auto timeOut = [&] {
        // The kind must be recorded before abort(), which ends the reply; the code after the wait
        // relies on it to tell a time-out from a cancellation.
        timedOut = phase == Phase::connect ? ApiError::Kind::connectTimeout
                   : phase == Phase::send  ? ApiError::Kind::sendTimeout
                                           : ApiError::Kind::receiveTimeout;
        reply->abort();
    };
    QObject::connect(&watchdog, &QTimer::timeout, reply, timeOut);
    // The overall bound grows with the bytes moved either way, so it is checked again when it
    // runs out rather than fixed at the start.
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;
    QElapsedTimer started;
    started.start();
    QTimer overall;
    overall.setSingleShot(true);
    overall.setTimerType(Qt::PreciseTimer);
    // At 2048 bytes per second and 60,000 ms of grace, 204,800 bytes moved allow 60,000 + 100,000
    // = 160,000 ms. The lower limit of 1 keeps a rate of zero from dividing by zero.
    const auto allowedMs = [&] {
        const qint64 rate = std::max(1, settings.minimumBytesPerSecond);
        return qint64(settings.overallGraceMs) + (bytesSent + bytesReceived) * 1000 / rate;
    };
    QObject::connect(&overall, &QTimer::timeout, reply, [&] {
        // If 600 bytes have trickled in when the 60,000 ms run out, they earn 292 ms more; the
        // timer is set for what is left and the check repeats until the transfer ends or falls
        // behind.
        const qint64 left = allowedMs() - started.elapsed();
        if (left > 0)
            overall.start(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
        else
            timeOut();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&](qint64 sent, qint64 total) {
        bytesSent = std::max(bytesSent, sent);
        // A complete upload starts the wait for the answer. Upload signals arriving after that
        // must not pull the phase back to sending, hence the second test.
        if (sent > 0 && total > 0 && sent >= total)
            enter(Phase::receive);
        else if (phase != Phase::receive)
            enter(Phase::send);
    });
    // A request without a body has no upload to report, so this signal is what moves it out of the
    // connect phase.
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [&] { enter(Phase::receive); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] { enter(Phase::receive); });
    // Progress from readyRead rather than downloadProgress: Qt throttles the latter to one signal per
    // 100 ms, and a download without a length must report every chunk. Nothing is read before the
    // end, so the bytes available are the bytes received so far.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        enter(Phase::receive);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 total = length.isValid() ? length.toLongLong() : -1;
        const qint64 received = reply->bytesAvailable();
        // Two signals report received bytes and may be out of step; taking the larger value keeps
        // the count from shrinking.
        bytesReceived = std::max(bytesReceived, received);
        for (const auto& callback : out.onReceiveProgress)
            callback(received, total);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64) {
        bytesReceived = std::max(bytesReceived, received);
        enter(Phase::receive);
    });
    enter(Phase::connect);
    overall.start(std::max(0, settings.overallGraceMs));

    co_await qCoro(reply).waitForFinished();
    watchdog.stop();
    overall.stop();
    // The reply lives on until deleteLater takes effect, while the connected lambdas refer to
    // locals of this frame. Cutting the connections keeps a late signal from reaching them.
    reply->disconnect();

    IncomingReply in;
    in.path = r.path;
    in.quiet = r.quiet;
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Status 0 means that no HTTP answer came.
    in.status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    in.body = reply->isOpen() ? reply->readAll() : QByteArray(); // an aborted reply is closed
    in.contentLength =
        reply->hasRawHeader("Content-Length") ? reply->rawHeader("Content-Length").toLongLong() : -1;
    in.contentEncoding = reply->rawHeader("Content-Encoding");
    const auto netError = reply->error();
    const QString netErrorText = reply->errorString();
    reply->deleteLater();

    std::optional<ApiError> failure;
    // The order of these tests matters. A time-out aborts the reply, which would otherwise read as
    // cancelled. The status comes before the network error because Qt reports statuses such as 401
    // as errors too, and onError needs the number. A 200 whose transfer broke off reaches the last
    // branch.
    if (timedOut) {
        failure.emplace(*timedOut, r.path, 0, timeoutMessage(*timedOut) + QStringLiteral(": ") + r.path);
    } else if (in.status != 0 && (in.status < 200 || in.status > 299)) {
        failure.emplace(ApiError::Kind::badResponse, r.path, in.status,
                        QStringLiteral("服务器返回状态 %1: %2").arg(in.status).arg(r.path));
    } else if (netError == QNetworkReply::OperationCanceledError) {
        failure.emplace(ApiError::Kind::cancelled, r.path, in.status,
                        QStringLiteral("请求已取消: ") + r.path);
    } else if (netError != QNetworkReply::NoError || in.status == 0) {
        failure.emplace(ApiError::Kind::connection, r.path, in.status,
                        QStringLiteral("网络连接失败: ") + netErrorText);
    }

    if (failure) {
        // Every interceptor hears of the failure before the caller does, so the overlay's
        // dismissal and any toast are already under way when the exception arrives.
        for (const auto& interceptor : m_interceptors)
            interceptor->onError(*failure, out);
        throw *failure;
    }
    for (const auto& interceptor : m_interceptors)
        interceptor->onResponse(in);
    co_return in;
}

// ---- LoggingInterceptor ----

namespace {
bool isDictDownload(const QString& path) {
    return path.contains(QLatin1String("getDictResById.do"));
}
} // namespace

QCoro::Task<> LoggingInterceptor::onRequest(OutgoingRequest& request) {
    const QString path = request.request.path;
    if (isDictDownload(path)) {
        // A "cookie" header without a value would be sent as an empty cookie; leave it out instead.
        auto& headers = request.request.headers;
        headers.removeIf([](const auto& h) { return h.first.toLower() == "cookie" && h.second.isEmpty(); });
    }
    // The path is captured by value because the callback runs while the reply comes in, after this
    // coroutine has finished.
    request.onReceiveProgress.push_back([path](qint64 received, qint64 total) {
        if (isDictDownload(path))
            DownloadProgress::update(path, received, total);
    });
    Global::logger().d(QStringLiteral("🔄 请求: ") + QString::fromLatin1(request.request.method) +
                       QLatin1Char(' ') + path);
    co_return;
}

void LoggingInterceptor::onResponse(const IncomingReply& reply) {
    if (isDictDownload(reply.path)) {
        // A length of 5,242,880 is logged as "5.00 MB".
        const QString size = reply.contentLength >= 0
                                 ? QString::number(double(reply.contentLength) / double(mebibyte), 'f', 2) +
                                       QStringLiteral(" MB")
                                 : QStringLiteral("未知");
        const QString encoding = reply.contentEncoding.isEmpty() ? QStringLiteral("无")
                                                                 : QString::fromLatin1(reply.contentEncoding);
        Global::logger().i(QStringLiteral("📥 词典数据大小: ") + size + QStringLiteral(", 压缩: ") + encoding);
    }
    Global::logger().d(QStringLiteral("✅ 响应: %1 %2").arg(reply.status).arg(reply.path));
}

// ---- CustomInterceptors ----

QCoro::Task<> CustomInterceptors::onRequest(OutgoingRequest& request) {
    // onResponse and onError repeat this test so that each overlay shown is dismissed once. The
    // wait means the request leaves only after show() has completed.
    if (!disableApiLoading && !request.request.quiet) {
        auto& loading = LoadingService::instance();
        loading.init();
        co_await loading.show(loadingMessage);
    }
}

void CustomInterceptors::onResponse(const IncomingReply& reply) {
    if (!disableApiLoading && !reply.quiet)
        runDetached(LoadingService::instance().dismiss(), QStringLiteral("关闭加载框"));
    if (reply.path.contains(QLatin1String("getDictResById.do")) ||
        reply.path.contains(QLatin1String("getNewDbLogs.do"))) {
        try {
            Global::logger().d(QStringLiteral("📥 %1 状态: %2, 大小: %3 字节")
                                   .arg(reply.path)
                                   .arg(reply.status)
                                   .arg(reply.contentLength >= 0 ? reply.contentLength : reply.body.size()));
        } catch (const std::exception& e) {
            Global::logger().w(QStringLiteral("⚠️ 记录响应信息失败: ") +
                               QString::fromUtf8(e.what()));
        }
    }
}

void CustomInterceptors::onSessionRefused(const OutgoingRequest& request) {
    if (m_client) {
        const QByteArray live = m_client->cookieHeaderFor(request.request.url(request.baseUrl));
        // Different cookies mean that the store has moved on since the request left, for example
        // through a new login, so neither a toast nor navigation follows.
        if (request.sentCookies != live) {
            Global::logger().i(QStringLiteral("ℹ️ 已更换的会话的请求被拒绝(401): ") +
                               request.request.path);
            return;
        }
        // Must be read before the mark is set, or the first 401 would already look like a repeat
        // and the login screen would not open.
        const bool told = m_client->sessionEnded(request.request.url(request.baseUrl));
        m_client->markSessionEnded(live);
        ToastUtil::error(sessionEndedToast);
        if (told) {
            Global::logger().w(QStringLiteral("⚠️ 登录已失效，请求被拒绝: ") +
                               request.request.path);
            return;
        }
    } else {
        ToastUtil::error(sessionEndedToast);
    }
    Global::logger().w(QStringLiteral("⚠️ 登录已失效，打开登录页: ") + request.request.path);
    Navigator* navigator = Navigator::instance();
    if (!navigator) {
        Global::logger().w(QStringLiteral("⚠️ 登录已失效，但还没有可用的导航"));
        return;
    }
    // The splash is deciding where to go: its automatic login leads to the login screen itself.
    if (navigator->currentRoute() == Routes::first)
        return;
    runDetached(
        [](Navigator* nav) -> QCoro::Task<> { co_await nav->pushNamed(Routes::emailLogin); }(navigator),
        QStringLiteral("打开登录页"));
}

void CustomInterceptors::onError(const ApiError& error, const OutgoingRequest& request) {
    if (!disableApiLoading && !request.request.quiet)
        runDetached(LoadingService::instance().dismiss(), QStringLiteral("关闭加载框"));

    // A 401 and a time-out each end the handling with their own message. Other failures are just
    // logged here, and the caller still receives the thrown error.
    if (error.status() == 401) {
        onSessionRefused(request);
        return;
    }
    if (error.isTimeout()) {
        if (request.request.path.contains(QLatin1String("getDictResById.do"))) {
            ToastUtil::error(dictTimeoutToast);
            // Without a client the default settings stand in for the log line.
            const HttpSettings s = m_client ? m_client->settings() : HttpSettings{};
            Global::logger().e(QStringLiteral("⏰ 词典数据下载超时: 连接 %1 秒, 发送 %2 秒, 接收 %3 秒")
                                   .arg(s.connectTimeoutMs / 1000.0)
                                   .arg(s.sendTimeoutMs / 1000.0)
                                   .arg(s.receiveTimeoutMs / 1000.0));
        } else {
            ToastUtil::error(timeoutToast);
        }
        return;
    }
    Global::logger().e(QStringLiteral("❌ 网络错误: ") + error.message());
}
