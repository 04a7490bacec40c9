/*
 * Paints a tab item from its selected flag and the current dark-mode flag, and draws the tab icons
 * as vector shapes. A change of selection restarts the animation, whose ticks request repaints;
 * paintEvent then lays out capsule, icon and label from the widget's present size and hands the
 * icon to paintNavigationGlyph. The animation's value is never read, so the look switches at once
 * rather than blending.
 */
#include "ui/NavigationIconView.h"

#include "common/DarkMode.h"
#include "ui/AppTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

NavigationIconView::NavigationIconView(Glyph glyph, const QString& label, QWidget* parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_controller(new QVariantAnimation(this)) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab only: a click presses the button but leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_controller->setDuration(animationMs);
    m_controller->setStartValue(0.0);
    m_controller->setEndValue(1.0);
    connect(m_controller, &QVariantAnimation::valueChanged, this, [this] {
        update();
        Q_EMIT ticked();
    });
}

// Setting the state it already has does nothing, so the animation does not restart and no tick is
// sent.
void NavigationIconView::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_controller->stop();
    // Set while stopped, so start() begins at the proper end: forward runs 0 to 1, backward 1 to
    // 0. A change in mid-run therefore plays a full 200 ms from that end instead of turning round
    // where it was.
    m_controller->setDirection(selected ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    m_controller->start();
    update();
}

QColor NavigationIconView::foreground(bool selected, bool dark) {
    const AppColors colors = AppTheme::forDarkMode(dark).colors;
    return selected ? colors.navSelected : colors.navIdle;
}

QColor NavigationIconView::foreground() const {
    return foreground(m_selected, DarkMode::instance().isDarkMode());
}

QFont NavigationIconView::labelFont() const {
    QFont font(AppTheme::fontFamily);
    // Pixels, not points: the bar keeps its size whatever text scaling the system applies.
    font.setPixelSize(labelPixelSize);
    return font;
}

QSize NavigationIconView::sizeHint() const {
    return {64, 65};
}

void NavigationIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = foreground();

    const QFontMetrics metrics(labelFont());
    const int labelHeight = metrics.height();
    const QSizeF capsuleSize(56, 30);
    const qreal gap = 2;
    // Centres capsule, gap and label as one block. In a 64 x 65 item with a label 15 high, top is
    // (65 - 30 - 2 - 15) / 2 = 9, the capsule spans x 4 to 60 and y 9 to 39, and the label starts
    // at 41.
    const qreal top = (height() - capsuleSize.height() - gap - labelHeight) / 2.0;
    const QRectF capsule(QPointF((width() - capsuleSize.width()) / 2.0, top), capsuleSize);
    if (m_selected) {
        QColor tint = QColor::fromRgba(AppTheme::brandColor);
        tint.setAlphaF(0.10f);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    }
    const qreal side = m_selected ? selectedIconSize : iconSize;
    // Placed by its centre, so the larger selected icon grows evenly. With the capsule centre at
    // (32, 24), the 24 px square starts at (20, 12) and the 26 px one at (19, 11).
    const QRectF square(capsule.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    paintNavigationGlyph(p, m_glyph, square, color);

    p.setFont(labelFont());
    p.setPen(color);
    const QRectF labelRect(0, capsule.bottom() + gap, width(), labelHeight);
    p.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop, text());

    // The keys' frame, as every control's: a faint dotted ring was 1.3:1 on the white bar.
    if (hasFocus()) {
        // A 2 px pen straddles its path, so the inset of 2 leaves the frame's outer edge 1 px
        // inside the widget, where it is not clipped.
        p.setPen(QPen(AppTheme::colors().focusRing, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    }
}

void paintNavigationGlyph(QPainter& p, NavigationIconView::Glyph glyph, const QRectF& r,
                          const QColor& color) {
    p.save();
    p.translate(r.topLeft());
    // Pen widths scale along with the shapes: at 26 px the factor is about 1.08, and a 2.0 line
    // comes out near 2.17 px.
    p.scale(r.width() / 24.0, r.height() / 24.0);
    // Drawn on a 24 x 24 grid.
    const QPen line(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Filling without an outline is the starting state for every glyph; a case that strokes lines
    // sets its own pen, and the final restore() hands the caller's painter back unchanged.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    switch (glyph) {
    case NavigationIconView::Glyph::schoolCap: {
        p.drawPolygon(QPolygonF{{12, 3}, {23, 8.5}, {12, 14}, {1, 8.5}});
        QPainterPath body;
        body.moveTo(5.5, 11);
        body.lineTo(5.5, 16);
        body.quadTo(12, 21, 18.5, 16);
        body.lineTo(18.5, 11);
        body.lineTo(12, 14.5);
        body.closeSubpath();
        p.drawPath(body);
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(21.5, 9), QPointF(21.5, 16));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(21.5, 17), 1.4, 1.4);
        break;
    }
    case NavigationIconView::Glyph::libraryBooks: {
        p.drawRoundedRect(QRectF(3, 5, 4, 16), 1, 1);
        p.drawRoundedRect(QRectF(8.5, 3, 4, 18), 1, 1);
        p.save();
        // Moved first, then turned, so the book leans about its own top left corner. Its lower
        // left corner lands near (13.1, 20.4), clear of the second book's edge at 12.5. The inner
        // restore() keeps the shelf line level.
        p.translate(17.5, 4);
        p.rotate(15);
        p.drawRoundedRect(QRectF(0, 0, 4, 17), 1, 1);
        p.restore();
        p.setPen(line);
        p.drawLine(QPointF(2, 22), QPointF(22, 22));
        break;
    }
    case NavigationIconView::Glyph::magnifier: {
        p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
        p.setPen(QPen(color, 3.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(15, 15), QPointF(20.5, 20.5));
        break;
    }
    case NavigationIconView::Glyph::gameController: {
        QPainterPath body;
        body.addRoundedRect(QRectF(1.5, 6.5, 21, 12), 6, 6);
        QPainterPath holes;
        holes.addRect(QRectF(5.5, 11.5, 5, 2));
        holes.addRect(QRectF(7, 10, 2, 5));
        holes.addEllipse(QPointF(16, 11), 1.3, 1.3);
        holes.addEllipse(QPointF(18.5, 13.8), 1.3, 1.3);
        // The buttons are cut out of the body rather than painted over it, so whatever lies
        // behind, tinted capsule or plain bar, shows through without its colour being known here.
        p.drawPath(body.subtracted(holes.simplified()));
        break;
    }
    case NavigationIconView::Glyph::person: {
        p.drawEllipse(QPointF(12, 7.5), 4.5, 4.5);
        QPainterPath shoulders;
        shoulders.addRoundedRect(QRectF(3.5, 14, 17, 8), 4, 4);
        p.drawPath(shoulders);
        break;
    }
    }
    p.restore();
}
