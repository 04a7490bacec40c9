#pragma once

// For tests that link the REST client: an account on the stand-in, logged in as the app does it.

#include "BlockOn.h"
#include "StandIn.h"

#include "api/RestClient.h"
#include "api/UserVo.h"

#include <QJsonObject>
#include <gtest/gtest.h>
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

} // namespace test
