/*
 * Answers a tapped token from the local words when they have it, so the back end is only asked
 * about spellings that are missing there.
 */
#include "words/WordLookup.h"

#include "api/RestClient.h"
#include "db/GlobalUser.h"
#include "words/WordBo.h"

QCoro::Task<SearchWordResult> Util::searchWordWithVariants(QString token) {
    SearchWordResult local = co_await WordBo::instance().searchWordLocalOnly(token);
    if (local.word)
        co_return local;
    const std::optional<User> user = Global::getLoggedInUser();
    const QString userId = user ? user->id : QString();
    SearchWordResult remote = co_await Api::client().searchWord(token, userId);
    co_return remote;
}
