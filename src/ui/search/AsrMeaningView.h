#pragma once

#include "search/WordUtil.h"

#include <QWidget>
#include <vector>

class QPainter;

// What the speaking step shows of a word's meanings: each merged meaning with its part of speech
// above a wrapping line of its parts; parts already said in green, the others with their Chinese
// characters hidden behind fixed-width blanks except the hints revealed so far. The study screen and
// the word list's speak-Chinese mode show it; it reads the wrapper's progress, never changes it.
class AsrMeaningView : public QWidget {
public:
    static constexpr int textPixels = 12;
    static constexpr int blankWidth = 14;

    explicit AsrMeaningView(QWidget* parent = nullptr);

    void showWord(const WordWrapper& wrapper);
    void setBlocks(std::vector<AsrMeaningBlock> blocks);
    const std::vector<AsrMeaningBlock>& blocks() const { return m_blocks; }
    // The shown text, one line per meaning, each blank as "＿" (also the accessible name).
    QString text() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the blocks out in `width`; draws them when a painter is given. Returns the height used.
    int layOut(int width, QPainter* painter) const;

    std::vector<AsrMeaningBlock> m_blocks;
};
