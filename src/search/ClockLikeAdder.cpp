#include "search/ClockLikeAdder.h"

#include <algorithm>
#include <limits>

ClockLikeAdder::ClockLikeAdder(std::vector<std::vector<double>> matrix)
    : m_matrix(std::move(matrix))
    , m_rowCount(static_cast<int>(m_matrix.size()))
    , m_colCount(m_matrix.empty() ? 0 : static_cast<int>(m_matrix.front().size())) {}

double ClockLikeAdder::cell(int row, int col) const {
    const std::vector<double>& r = m_matrix[static_cast<size_t>(row)];
    return col < static_cast<int>(r.size()) ? r[static_cast<size_t>(col)] : 0.0;
}

double ClockLikeAdder::maxSum() const {
    const int rows = m_rowCount;
    const int cols = m_colCount;
    if (rows == 0 || cols == 0)
        return 0.0;
    // The first wheel starts on the first column and is never stepped onto it, so with several rows
    // and a single column no state is ever counted.
    if (rows >= 2 && cols == 1)
        return 0.0;

    constexpr double none = -std::numeric_limits<double>::infinity();
    // best[m][j]: the best sum of rows 0..m-1 on strictly increasing columns among the first j.
    std::vector<std::vector<double>> best(static_cast<size_t>(rows) + 1,
                                          std::vector<double>(static_cast<size_t>(cols) + 1, none));
    for (int j = 0; j <= cols; ++j)
        best[0][static_cast<size_t>(j)] = 0.0;
    for (int m = 1; m <= rows; ++m) {
        for (int j = m; j <= cols; ++j) {
            const double skip = best[static_cast<size_t>(m)][static_cast<size_t>(j) - 1];
            const double prev = best[static_cast<size_t>(m) - 1][static_cast<size_t>(j) - 1];
            const double take = prev == none ? none : prev + cell(m - 1, j - 1);
            best[static_cast<size_t>(m)][static_cast<size_t>(j)] = std::max(skip, take);
        }
    }

    double result = 0.0;
    // Every row has a column.
    if (cols >= rows)
        result = std::max(result, best[static_cast<size_t>(rows)][static_cast<size_t>(cols)]);
    // Rows 0..k-1 have columns and row k-1 holds the last one; the later rows have none.
    for (int k = 1; k < rows && k <= cols; ++k) {
        const double before = best[static_cast<size_t>(k) - 1][static_cast<size_t>(cols) - 1];
        if (before != none)
            result = std::max(result, before + cell(k - 1, cols - 1));
    }
    return result;
}
