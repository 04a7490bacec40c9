/*
 * Maps client types to their login texts and fixes this build's own type.
 */
#include "common/ClientType.h"

QString clientTypeName(ClientType type)
{
    switch (type) {
    case ClientType::browser:
        return QStringLiteral("Browser");
    case ClientType::android:
        return QStringLiteral("Android");
    case ClientType::ios:
        return QStringLiteral("IOS");
    case ClientType::windows:
        return QStringLiteral("Windows");
    case ClientType::macos:
        return QStringLiteral("MacOS");
    case ClientType::jmeter:
        return QStringLiteral("JMeter");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QStringLiteral("Browser");
}

ClientType getClientType() { return ClientType::windows; }
