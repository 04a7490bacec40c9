#pragma once

#include <functional>

// Writers of synchronised data ask for a synchronisation through this entry and never wait for it.
// The throttled synchroniser installs itself as the handler; until then requests are only counted.
class DbSyncRequester {
public:
    static void requestSync();
    static void setHandler(std::function<void()> handler);
    static int requestCount();
    static void resetCount();
};
