/*
 * Runs at most one search at a time for a session and lets it pick up whatever text is latest when
 * it ends. onSearchTextChanged() records the text, then answers from the cache or starts
 * runSearches(), whose loop goes on until the latest text needs no search. Both work on a State
 * held by shared_ptr, so a search that outlives its session still has valid state and sees `alive`
 * turned false.
 */
#include "search/SearchSession.h"

#include "common/AppError.h"
#include "common/Async.h"
#include "common/Global.h"

struct SearchSession::State {
    SearchFn search;
    ShowFn show;
    FailFn failed;
    bool alive = true;
    bool searching = false;
    QString lastSearchText;
    QHash<QString, QList<WordVo>> cache;
};

SearchSession::SearchSession(SearchFn search, ShowFn show, FailFn failed)
    : m_state(std::make_shared<State>()) {
    m_state->search = std::move(search);
    m_state->show = std::move(show);
    m_state->failed = std::move(failed);
}

SearchSession::~SearchSession() {
    m_state->alive = false;
    m_state->cache.clear();
}

bool SearchSession::isSearching() const {
    return m_state->searching;
}
QString SearchSession::lastSearchText() const {
    return m_state->lastSearchText;
}
qsizetype SearchSession::cacheSize() const {
    return m_state->cache.size();
}
bool SearchSession::isCached(const QString& text) const {
    return m_state->cache.contains(text);
}

void SearchSession::onSearchTextChanged(const QString& text) {
    State& s = *m_state;
    const QString trimmed = text.trimmed();
    if (trimmed == s.lastSearchText)
        return;
    // Set before the check for a running search, as that search reads the new text from here.
    s.lastSearchText = trimmed;
    const auto cached = s.cache.constFind(trimmed);
    if (cached != s.cache.constEnd()) {
        s.show(trimmed, cached.value());
        return;
    }
    if (trimmed.isEmpty()) {
        s.show(trimmed, QList<WordVo>());
        return;
    }
    if (s.searching)
        return; // the running search picks the latest text up when it ends
    runDetached(runSearches(m_state), QStringLiteral("本地搜索"));
}

QCoro::Task<> SearchSession::runSearches(std::shared_ptr<State> state) {
    state->searching = true;
    for (;;) {
        const QString text = state->lastSearchText;
        try {
            const QList<WordVo> results = co_await state->search(text);
            if (!state->alive)
                break;
            // With 101 entries held, the next result empties the cache and is then its only entry.
            if (state->cache.size() > maxCacheEntries)
                state->cache.clear();
            state->cache.insert(text, results);
            if (text == state->lastSearchText)
                state->show(text, results);
        } catch (...) {
            // What is shown stays as it was; the next change searches again.
            Global::logger().e(QStringLiteral("❌ 本地搜索失败: ") + errorText(std::current_exception()));
            if (!state->alive)
                break;
            if (text == state->lastSearchText && state->failed)
                state->failed(text);
        }
        // Texts typed meanwhile: only the latest one counts, and only when it still needs a search.
        const QString latest = state->lastSearchText;
        // Stopping when the text is unchanged also keeps a failed search from repeating without
        // end.
        if (latest == text || latest.isEmpty() || state->cache.contains(latest))
            break;
    }
    // All the breaks lead here; while the flag stays true no new search can start.
    state->searching = false;
}
