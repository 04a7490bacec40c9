#pragma once

// For tests that link the REST client: an account on the stand-in, logged in as the app does it.

#include "BlockOn.h"
#include "StandIn.h"

#include "api/RestClient.h"
#include "api/UserVo.h"

#include <QJsonObject>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace test {

// Creates the account on the stand-in and logs it in through the program-wide REST client, whose
// cookie store then holds the session. Returns the user's id ("" after a failure, which the calling
// test records as failed).
inline QString logInThroughTheClient(const StandIn& standIn, const QString& email, const QString& password) {
    const QJsonObject made =
        standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/users"),
                     QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    EXPECT_TRUE(made.value(QStringLiteral("ok")).toBool());
    const UntypedResult reply =
        blockOn(Api::client().checkUser(email, password, ClientType::windows, std::nullopt), 20000);
    EXPECT_TRUE(reply.success) << reply.toString().toStdString();
    if (!reply.success || !reply.data)
        return {};
    return UserVo::fromJson(*reply.data).id.value_or(QString());
}

// A learner who is logged in beside the program-wide client's: a new account on the stand-in and a
// REST client of its own (cookies in memory) holding its session. Its cookieHeader() is what the
// learner's game connection sends.
struct OtherLearner {
    QString userId;
    std::shared_ptr<RestClient> rest;
};

inline OtherLearner logInAnotherLearner(const StandIn& standIn, QJsonObject account = {}) {
    const QString email = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("@welko.local");
    const QString password = QStringLiteral("pw-123456");
    account.insert(QStringLiteral("email"), email);
    account.insert(QStringLiteral("password"), password);
    const QJsonObject made = standIn.json(QStringLiteral("POST"), QStringLiteral("/__test/users"), account);
    EXPECT_TRUE(made.value(QStringLiteral("ok")).toBool());
    auto rest = std::make_shared<RestClient>(std::make_shared<HttpClient>(), standIn.restUrl());
    const UntypedResult reply =
        blockOn(rest->checkUser(email, password, ClientType::windows, std::nullopt), 20000);
    EXPECT_TRUE(reply.success) << reply.toString().toStdString();
    if (!reply.success || !reply.data)
        return {QString(), rest};
    return {UserVo::fromJson(*reply.data).id.value_or(QString()), rest};
}

} // namespace test
