#pragma once

#include <QString>

// The kind of client reported at login.
enum class ClientType { browser, android, ios, windows, macos, jmeter };

// The text that the login request sends for a client type.
QString clientTypeName(ClientType type);

// This desktop build reports itself as the Windows client on every desktop system, because the back
// end knows no other desktop kind.
ClientType getClientType();
