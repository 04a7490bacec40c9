/*
 * Draws a word's meanings as wrapped text and measures them with the same code. New blocks come in
 * through showWord or setBlocks, which replace the stored list and ask for a new layout and a
 * repaint. Measuring and painting both run layOut, with a null painter for measuring, so the
 * height reported for a width is the height drawn at it. In a hidden piece the character ^ marks a
 * blank.
 */
#include "ui/search/AsrMeaningView.h"

#include <QPainter>

namespace {

const QString blankGlyph = QStringLiteral("＿");

QColor saidColor() {
    return QColor(0x2E, 0x9D, 0x4F);
}

} // namespace

AsrMeaningView::AsrMeaningView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("asr_meaning_items"));
    QFont f = font();
    f.setPixelSize(textPixels);
    setFont(f);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void AsrMeaningView::showWord(const WordWrapper& wrapper) {
    setBlocks(renderAsrMeaningItems(wrapper));
}

void AsrMeaningView::setBlocks(std::vector<AsrMeaningBlock> blocks) {
    m_blocks = std::move(blocks);
    // The name is built from m_blocks, so it must follow the assignment. Other blocks can need
    // another height, hence updateGeometry as well as update.
    setAccessibleName(text());
    updateGeometry();
    update();
}

QString AsrMeaningView::text() const {
    QStringList lines;
    for (const AsrMeaningBlock& block : m_blocks) {
        QString line = block.ciXing.isEmpty() ? QString() : block.ciXing + QLatin1Char(' ');
        for (const MeaningPiece& piece : block.pieces) {
            QString shown = piece.text;
            if (piece.kind == MeaningPiece::Kind::Hidden)
                shown.replace(QLatin1Char('^'), blankGlyph);
            line += shown;
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

int AsrMeaningView::heightForWidth(int width) const {
    return layOut(width, nullptr);
}

QSize AsrMeaningView::sizeHint() const {
    const int width = std::max(240, this->width());
    return {width, layOut(width, nullptr)};
}

QSize AsrMeaningView::minimumSizeHint() const {
    return {blankWidth * 4, fontMetrics().height()};
}

void AsrMeaningView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    layOut(width(), &painter);
}

int AsrMeaningView::layOut(int width, QPainter* painter) const {
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height() + 2;
    const QColor normal = palette().color(QPalette::WindowText);
    const QColor muted = palette().color(QPalette::PlaceholderText);
    int y = 0;
    // A hidden piece is summed character by character, just as the drawing loop below advances, so
    // that measured and drawn widths agree. With a letter 7 pixels wide, ^a^ takes 14 + 7 + 14 =
    // 35.
    auto widthOf = [&](const MeaningPiece& piece) {
        if (piece.kind != MeaningPiece::Kind::Hidden)
            return metrics.horizontalAdvance(piece.text);
        int w = 0;
        for (QChar c : piece.text)
            w += c == QLatin1Char('^') ? blankWidth : metrics.horizontalAdvance(c);
        return w;
    };
    for (const AsrMeaningBlock& block : m_blocks) {
        if (!block.ciXing.isEmpty()) {
            if (painter) {
                painter->setPen(muted);
                painter->drawText(QRect(0, y, width, lineHeight), Qt::AlignLeft | Qt::AlignBottom,
                                  block.ciXing);
            }
            y += lineHeight;
        }
        int x = 0;
        for (const MeaningPiece& piece : block.pieces) {
            // A part stays on one line; the line wraps between parts.
            const int w = widthOf(piece);
            // At width 100, a piece of 30 at x = 80 would end at 110 and moves to the next line.
            // The x > 0 test keeps a piece wider than the whole line from leaving an empty line
            // above it.
            if (x > 0 && x + w > width) {
                x = 0;
                y += lineHeight;
            }
            if (painter) {
                painter->setPen(piece.kind == MeaningPiece::Kind::Matched ? saidColor() : normal);
                if (piece.kind == MeaningPiece::Kind::Hidden) {
                    int cx = x;
                    for (QChar c : piece.text) {
                        const bool blank = c == QLatin1Char('^');
                        const int cw = blank ? blankWidth : metrics.horizontalAdvance(c);
                        painter->drawText(QRect(cx, y, cw, lineHeight), Qt::AlignHCenter | Qt::AlignBottom,
                                          blank ? blankGlyph : QString(c));
                        cx += cw;
                    }
                } else {
                    painter->drawText(QRect(x, y, w, lineHeight), Qt::AlignLeft | Qt::AlignBottom,
                                      piece.text);
                }
            }
            x += w;
        }
        // Ends the block's last line and adds a gap of 4 pixels, after the last block too.
        y += lineHeight + 4;
    }
    // Without blocks y is still 0; the view then keeps the height of one line.
    return std::max(y, lineHeight);
}
