/*
 * Runs the node server as a child process for the length of a test and gives the test ways to
 * reach it. The constructor blocks until the server prints its ready line, from which the three
 * port numbers are taken; the URLs are built from those. useAsTestProfile writes the URLs into the
 * settings, while request, json and addLearner talk to the REST port directly. The destructor
 * stops the process before the members, and with them the temporary data folder, go.
 */
#include "StandIn.h"

#include "BlockOn.h"
#include "TestEnv.h"

#include "common/Config.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTimer>
#include <stdexcept>

namespace test {

// Returns only once the ports are known, and throws otherwise. After a throw the destructor below
// does not run, but the QProcess member is still destroyed, which kills a node process left
// running.
StandIn::StandIn(QStringList extraArgs)
    : m_process(std::make_unique<QProcess>()) {
    const QString root = sourceDir();
    QStringList args{root + QStringLiteral("/server/src/main.js"), QStringLiteral("--host"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("--rest-port"), QStringLiteral("0"),
                     QStringLiteral("--game-port"), QStringLiteral("0"), QStringLiteral("--static-port"),
                     QStringLiteral("0"), QStringLiteral("--data-dir"), m_data.path(),
                     // The test controls ("/__test/...") answer only when asked for.
                     QStringLiteral("--test")};
    args += extraArgs;
    // Errors go straight to the test's own error output, which leaves standard output alone to be
    // searched for the ready line.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral("node"), args);
    if (!m_process->waitForStarted(10000))
        throw std::runtime_error("stand-in: node did not start");

    const QByteArray marker = "WELKO_STANDIN_READY ";
    QByteArray out;
    // Node takes about a second of CPU to get ready; beside other work that can be tens of seconds.
    QElapsedTimer clock;
    clock.start();
    // Output can arrive in pieces, so it is gathered in one buffer and searched again on each
    // turn. The 200 ms wait paces the loop and lets it notice a process that has ended.
    while (clock.elapsed() < patienceMs) {
        m_process->waitForReadyRead(200);
        out += m_process->readAllStandardOutput();
        const qsizetype at = out.indexOf(marker);
        // The line counts only once its newline is there: without the marker both positions are
        // -1, and with a half-received line end is -1, so the test below fails and reading goes
        // on.
        const qsizetype end = at >= 0 ? out.indexOf('\n', at) : -1;
        if (end > at) {
            // What lies between marker and newline is a JSON object. The marker has 20 characters,
            // so with it at 0 and the newline at 60, the 40 bytes from position 20 are parsed.
            const auto ports =
                QJsonDocument::fromJson(out.mid(at + marker.size(), end - at - marker.size())).object();
            m_rest = ports.value(QStringLiteral("rest")).toInt();
            m_game = ports.value(QStringLiteral("game")).toInt();
            m_static = ports.value(QStringLiteral("static")).toInt();
            return;
        }
        if (m_process->state() == QProcess::NotRunning) {
            // Most often the stand-in's npm packages are missing: node stops at its first require.
            // Its own message went to our error output; this one says what to do about it.
            const QString packages = root + QStringLiteral("/server/node_modules");
            const QString missing = QFileInfo(packages).isDir()
                                        ? QStringLiteral("if it names a missing package, ")
                                        : packages + QStringLiteral(" is missing; ");
            throw std::runtime_error(
                QStringLiteral("stand-in: node ended with exit code %1 before its ready line (its error is "
                               "above): %2install the stand-in's npm packages with ./scripts/setup.sh, or "
                               "with npm ci in server/")
                    .arg(m_process->exitCode())
                    .arg(missing)
                    .toStdString());
        }
    }
    throw std::runtime_error("stand-in: no ready line: " + out.toStdString());
}

StandIn::~StandIn() {
    // Asks first and forces later: a process that has not ended 3 seconds after terminate is
    // killed. The last wait lets the kill take effect before the data folder is removed.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel();
        m_process->terminate();
        if (!m_process->waitForFinished(3000))
            m_process->kill();
        m_process->waitForFinished(1000);
    }
}

QString StandIn::restUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_rest);
}
QString StandIn::staticUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_static);
}
QString StandIn::gameUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/all").arg(m_game);
}

void StandIn::useAsTestProfile() const {
    QSettings settings(Config::settingsPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("profile"), QStringLiteral("test"));
    settings.beginGroup(QStringLiteral("profiles/test"));
    settings.setValue(QStringLiteral("service_url"), restUrl());
    settings.setValue(QStringLiteral("socketServerUrl"), gameUrl());
    settings.setValue(QStringLiteral("sound_base_url"), staticUrl() + QStringLiteral("/sound/"));
    settings.setValue(QStringLiteral("updateUrl"), staticUrl() + QStringLiteral("/app/ver.json"));
    settings.setValue(QStringLiteral("apkUrl"), staticUrl() + QStringLiteral("/app/lexvo.apk"));
    settings.setValue(QStringLiteral("windowsUrl"), staticUrl() + QStringLiteral("/app/lexvo-windows.exe"));
    settings.setValue(QStringLiteral("wordImageBaseUrl"), staticUrl() + QStringLiteral("/img/word/"));
    settings.endGroup();
    // The values must be in the file before the cached configuration is dropped, so that a fresh
    // read of the file finds them.
    settings.sync();
    Config::resetCache();
}

// Waits in an event loop of its own, so the test's queued events and due timers also run during
// the call. HTTP errors are not raised: the body is returned as it came, and the caller looks at
// status. If time runs out with no reply, the body is empty and status is 0.
QByteArray StandIn::request(const QString& method, const QString& path, const QByteArray& body,
                            const QByteArray& contentType, int* status) const {
    QNetworkAccessManager manager;
    // The path must begin with a slash, as the base URL ends with the port.
    QNetworkRequest req(QUrl(restUrl() + path));
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply* reply = manager.sendCustomRequest(req, method.toLatin1(), body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(patienceMs, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray out = reply->readAll();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return out;
}

// A reply without an id, as when the account is refused, gives an empty string.
QString StandIn::addLearner(const QString& email, const QString& password) const {
    return json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
        .value(QStringLiteral("id"))
        .toString();
}

// An empty object is sent as no body at all, not as {}. A reply that is not a JSON object, an
// array included, comes back as an empty object.
QJsonObject StandIn::json(const QString& method, const QString& path, const QJsonObject& body) const {
    return QJsonDocument::fromJson(
               request(method, path, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson()))
        .object();
}

} // namespace test
