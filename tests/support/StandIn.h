#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace test {

// Our stand-in for the back end, the game server and the static host (server/), started on free
// loopback ports with a fresh data folder and stopped with the object.
class StandIn {
public:
    // extraArgs are passed to the server (for example {"--ping-interval", "300"}).
    explicit StandIn(QStringList extraArgs = {});
    // The arguments of a stand-in that refuses every request of a learner's own data without the
    // session cookie of that learner's login.
    static QStringList strictSessions() {
        return {QStringLiteral("--session-policy"), QStringLiteral("strict")};
    }
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    int restPort() const { return m_rest; }
    int gamePort() const { return m_game; }
    int staticPort() const { return m_static; }
    QString restUrl() const;
    QString staticUrl() const;
    QString gameUrl() const;
    // The node process's id (a benchmark reads its CPU time from /proc).
    qint64 processId() const { return m_process->processId(); }

    // Points the "test" profile of the current settings at this stand-in and makes it active.
    void useAsTestProfile() const;

    // A blocking request to the stand-in (test controls, or checks of its state); returns the body.
    QByteArray request(const QString& method, const QString& path, const QByteArray& body = {},
                       const QByteArray& contentType = "application/json", int* status = nullptr) const;
    QJsonObject json(const QString& method, const QString& path, const QJsonObject& body = {}) const;
    // A learner made on the back end (not logged in anywhere); returns the id, empty when refused.
    QString addLearner(const QString& email, const QString& password) const;

private:
    QTemporaryDir m_data;
    std::unique_ptr<QProcess> m_process;
    int m_rest = 0;
    int m_game = 0;
    int m_static = 0;
};

} // namespace test
