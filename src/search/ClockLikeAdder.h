#pragma once

#include <vector>

// The order-preserving assignment of candidate syllables (rows) to input syllables (columns): the
// rows that take a column form a leading run with strictly increasing columns, and either every row
// takes one or the last row that takes one holds the last column. maxSum is the best total over those
// states, like reading every state of an odometer whose wheels must increase, but computed by dynamic
// programming in O(rows x columns), so a long meaning never freezes the screen.
class ClockLikeAdder {
public:
    // Every row is read as having colCount cells (the length of the first row); missing cells count 0.
    explicit ClockLikeAdder(std::vector<std::vector<double>> matrix);

    double maxSum() const;

    const std::vector<std::vector<double>>& matrix() const { return m_matrix; }
    int rowCount() const { return m_rowCount; }
    int colCount() const { return m_colCount; }
    int maxColIndex() const { return m_colCount - 1; }

private:
    double cell(int row, int col) const;

    std::vector<std::vector<double>> m_matrix;
    int m_rowCount = 0;
    int m_colCount = 0;
};
