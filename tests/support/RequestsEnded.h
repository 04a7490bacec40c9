#pragma once

// For fixtures that let the program-wide REST client and the database go between tests.

#include "BlockOn.h"

#include "api/HttpClient.h"
#include "sync/ThrottledDbSyncService.h"

#include <gtest/gtest.h>

namespace test {

// Waits for a synchronisation still running (a deferred one that has not started is cancelled: none
// starts after) and then for every request of any client still on its way (a search, a download, a
// report), however long a busy machine takes to answer them. Called right before the client and the
// database go: a call whose client goes under it is never resumed, and its frame is left for good.
inline void waitForRequestsToEnd() {
    EXPECT_TRUE(waitUntil([] { return !ThrottledDbSyncService::instance().isSyncing(); }));
    ThrottledDbSyncService::instance().resetForTesting();
    EXPECT_TRUE(waitUntil([] { return HttpClient::requestsInFlight() == 0; }));
}

} // namespace test
