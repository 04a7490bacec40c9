/*
 * Draws the logo badge in code and paints the brand gradient behind a widget, both with colours
 * from the current theme.
 */
#include "ui/account/AccountArt.h"

#include "ui/AppTheme.h"

#include <QFont>
#include <QPainter>
#include <QWidget>

namespace AccountArt {

QPixmap logo(int size) {
    // Twice the pixels at a ratio of 2 keeps the drawing sharp on dense screens while coordinates
    // stay logical: size 100 gives 200 x 200 pixels, painted as 100 x 100.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    QFont font;
    font.setPixelSize(int(size * 0.46));
    font.setBold(true);
    p.setFont(font);
    p.setPen(AppTheme::colors().brandEnd);
    p.drawText(QRectF(0, size * 0.06, size, size * 0.56), Qt::AlignCenter, QStringLiteral("W"));
    font.setPixelSize(int(size * 0.24));
    p.setFont(font);
    p.setPen(AppTheme::colors().brandStart);
    p.drawText(QRectF(0, size * 0.58, size, size * 0.34), Qt::AlignCenter, QStringLiteral("单词"));
    return pixmap;
}

// The object name is read once to build the selector, so it must be set before the call and kept
// afterwards. Selecting by name keeps the gradient off child widgets.
void applyBlueGradient(QWidget* widget) {
    widget->setAttribute(Qt::WA_StyledBackground, true);
    // The brand gradient of the theme, deep enough for the white texts on it.
    widget->setStyleSheet(QStringLiteral("#%1 { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                         "stop:0 %2, stop:1 %3); }")
                              .arg(widget->objectName(), AppTheme::colors().brandStart.name(),
                                   AppTheme::colors().brandEnd.name()));
}

} // namespace AccountArt
