/*
 * Counts each synchronisation request, then runs the one installed handler, if any, inside the
 * caller's own call.
 */
#include "common/SyncRequester.h"

namespace {
std::function<void()> handler;
int count = 0;
} // namespace

void DbSyncRequester::requestSync()
{
    ++count;
    if (handler)
        handler();
}

void DbSyncRequester::setHandler(std::function<void()> h) { handler = std::move(h); }
int DbSyncRequester::requestCount() { return count; }
void DbSyncRequester::resetCount() { count = 0; }
