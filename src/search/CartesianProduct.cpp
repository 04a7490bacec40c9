/*
 * Builds the combinations depth first, one list per recursion level, on a single working row: [a,
 * b] and [c, d] give ac, ad, bc, bd.
 */
#include "search/CartesianProduct.h"

PermutationAlgorithmStrings::PermutationAlgorithmStrings(QList<QStringList> lists, qsizetype limit)
    : m_lists(std::move(lists))
    , m_limit(limit) {}

QList<QStringList> PermutationAlgorithmStrings::permutations() const {
    QList<QStringList> out;
    QStringList current;
    generatePermutations(0, current, out);
    return out;
}

void PermutationAlgorithmStrings::generatePermutations(int depth, QStringList& current,
                                                       QList<QStringList>& out) const {
    if (out.size() >= m_limit)
        return;
    // No lists at all give one empty row; one empty list among them gives no rows.
    if (depth == m_lists.size()) {
        out.push_back(current);
        return;
    }
    for (const QString& text : m_lists[depth]) {
        current.push_back(text);
        generatePermutations(depth + 1, current, out);
        current.pop_back();
        if (out.size() >= m_limit)
            return;
    }
}
