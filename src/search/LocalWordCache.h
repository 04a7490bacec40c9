#pragma once

#include "api/WordVo.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

struct Word;

// The local dictionary search: words whose spelling begins with, then contains, the input, and for an
// input that is not plain ASCII the words one of whose meanings contains it; at most 30 words, each
// with the meanings of the learner's chosen books or else one meaning of the general dictionary ("0").
// Keeps nothing between calls: every search reads the database afresh.
class LocalWordCache {
public:
    static constexpr int maxWords = 30;
    static constexpr int maxPrefixWords = 20;

    static LocalWordCache& instance();

    // Never fails: a database error is reported (no toast) and yields an empty list. "%" and "_" in the
    // input act as LIKE's wildcards ("a_c" finds "abc"; "%" lists the first words by spelling).
    QCoro::Task<QList<WordVo>> fuzzySearchWord(QString input);

private:
    LocalWordCache() = default;
    QCoro::Task<QList<WordVo>> batchBuildWordVos(QMap<QString, Word> words, QStringList order,
                                                 std::optional<QString> userId);
};
