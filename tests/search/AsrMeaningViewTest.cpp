/*
 * Drives one view through a learner's turn: it shows a word untouched, then again after a match
 * and a hint, and finally paints it. The match and the hint are stored in the shared WordWrapper,
 * so showWord must run again before the text changes.
 */
#include "ui/search/AsrMeaningView.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

WordWrapper twoMeanings() {
    WordVo word;
    word.id = QStringLiteral("w1");
    word.spell = QStringLiteral("apple");
    MeaningItemVo noun;
    noun.ciXing = QStringLiteral("n.");
    noun.meaning = QStringLiteral("苹果；苹果树；（用于比喻）");
    MeaningItemVo untagged;
    untagged.meaning = QStringLiteral("水果");
    word.meaningItems = std::vector<MeaningItemVo>{noun, untagged};
    return WordWrapper(word);
}

} // namespace

TEST(AsrMeaningView, ShowsSaidPartsWholeAndHidesTheRestBehindBlanksAndHints) {
    WordWrapper w = twoMeanings();
    AsrMeaningView view;
    view.showWord(w);
    EXPECT_EQ(view.text(), "n. ＿＿；＿＿＿；（＿＿＿＿）\n＿＿");
    EXPECT_EQ(view.accessibleName(), view.text());

    // The learner said the first part and asked for one hint.
    ASSERT_EQ(matchInputChineseWithMeaningItems(w, QStringLiteral("苹果")).third, 1);
    // One hint uncovers the first character of each part not yet said: 苹果树 becomes 苹＿＿, and 水果
    // becomes 水＿.
    w.hintCount = 1;
    view.showWord(w);
    EXPECT_EQ(view.text(), "n. 苹果；苹＿＿；（用＿＿＿）\n水＿");
    ASSERT_EQ(view.blocks().size(), 2u);
    EXPECT_EQ(view.blocks()[0].pieces[0].kind, MeaningPiece::Kind::Matched);

    // Narrow, the parts wrap onto more lines. The said part is painted green.
    EXPECT_GT(view.heightForWidth(40), view.heightForWidth(400));
    view.resize(300, view.heightForWidth(300));
    QImage image(view.size(), QImage::Format_ARGB32);
    // QImage starts with uninitialised pixels, which could otherwise be counted as green.
    image.fill(Qt::white);
    view.render(&image);
    int green = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // White and grey have equal channels, so neither passes these margins.
            green += c.green() > c.red() + 40 && c.green() > c.blue() + 20;
        }
    EXPECT_GT(green, 0);
}
