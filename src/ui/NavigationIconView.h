#pragma once

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

// One item of the home screen's bottom bar: a drawn icon in a rounded capsule over its label. Its
// 200 ms animation runs forward when the item becomes selected and backward when it is left; every
// tick asks for a redraw, while the look itself depends only on whether the item is selected.
class NavigationIconView : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { schoolCap, libraryBooks, magnifier, gameController, person };

    static constexpr int animationMs = 200;
    static constexpr int selectedIconSize = 26;
    static constexpr int iconSize = 24;
    static constexpr int labelPixelSize = 12;

    NavigationIconView(Glyph glyph, const QString& label, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    // Starts the animation forward (selected) or backward (left).
    void setSelected(bool selected);
    QVariantAnimation* controller() const { return m_controller; }

    // Icon and label colour.
    static QColor foreground(bool selected, bool dark);
    QColor foreground() const;
    QFont labelFont() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void ticked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph m_glyph;
    bool m_selected = false;
    QVariantAnimation* m_controller;
};

// Draws one of the tab glyphs into the square.
void paintNavigationGlyph(QPainter& painter, NavigationIconView::Glyph glyph, const QRectF& square,
                          const QColor& color);
