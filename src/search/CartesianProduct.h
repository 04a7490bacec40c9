#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Every combination of one text from each list, the first list varying slowest. The count is the
// product of the list lengths, so it is capped: a text of many polyphonic characters stops at
// `limit` combinations instead of exhausting memory. The matching itself never needs the product
// (it takes the best reading per character).
class PermutationAlgorithmStrings {
public:
    static constexpr qsizetype defaultLimit = 4096;

    explicit PermutationAlgorithmStrings(QList<QStringList> lists, qsizetype limit = defaultLimit);

    QList<QStringList> permutations() const;
    const QList<QStringList>& lists() const { return m_lists; }

private:
    void generatePermutations(int depth, QStringList& current, QList<QStringList>& out) const;

    QList<QStringList> m_lists;
    qsizetype m_limit;
};
