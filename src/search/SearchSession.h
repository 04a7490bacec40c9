#pragma once

#include "api/WordVo.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

// The search-as-you-type logic of the search screen, apart from its widgets. Every change of the text
// counts: while a search runs, later texts are not dropped; when it ends, the latest text is searched
// next (texts in between are skipped), and a result is shown only while its text is still the latest.
// Results are cached by text (trimmed); the cache is emptied whole when it grows past 100 entries.
class SearchSession {
public:
    using SearchFn = std::function<QCoro::Task<QList<WordVo>>(QString)>;
    // Shows the results of `text`, which is always the latest text.
    using ShowFn = std::function<void(const QString& text, const QList<WordVo>& results)>;
    // Tells that the search of `text`, the latest text, failed: nothing will be shown for it until the
    // text changes, so a screen must not go on saying it is searching.
    using FailFn = std::function<void(const QString& text)>;

    static constexpr qsizetype maxCacheEntries = 100;

    SearchSession(SearchFn search, ShowFn show, FailFn failed = {});
    // A search still running when the session ends shows nothing.
    ~SearchSession();
    SearchSession(const SearchSession&) = delete;
    SearchSession& operator=(const SearchSession&) = delete;

    void onSearchTextChanged(const QString& text);

    bool isSearching() const;
    QString lastSearchText() const;
    qsizetype cacheSize() const;
    bool isCached(const QString& text) const;

private:
    struct State;
    static QCoro::Task<> runSearches(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};
