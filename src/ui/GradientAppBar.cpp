/*
 * Lays out a fixed-height bar with a leading widget at the left and the title filling the rest,
 * over a gradient it paints itself. When the caller gives no leading widget, the constructor makes
 * a back button, whose click pops the current navigator.
 */
#include "ui/GradientAppBar.h"

#include "common/Navigator.h"
#include "ui/AppTheme.h"
#include "ui/kit/Kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {
QIcon backArrowIcon() {
    // Drawn at 48 pixels for a 24-pixel icon, so it stays sharp at double scale; the 4.5 pen comes
    // out as 2.25.
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawLine(QPointF(12, 24), QPointF(36, 24));
    p.drawPolyline(QPolygonF{{24, 12}, {12, 24}, {24, 36}});
    return QIcon(pixmap);
}
} // namespace

GradientAppBar::GradientAppBar(const QString& title, QWidget* leading, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
    , m_leading(leading ? leading : createBackButton()) {
    setObjectName(QStringLiteral("gradient_app_bar"));
    kit::markSpanning(this);
    setFixedHeight(barHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 16, 0);
    layout->setSpacing(8);
    // Takes ownership of either kind of leading widget: the default button was created without a
    // parent.
    m_leading->setParent(this);
    layout->addWidget(m_leading);
    m_title->setObjectName(QStringLiteral("app_bar_title"));
    QFont font = m_title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Bold);
    m_title->setFont(font);
    kit::setRole(m_title, kit::Role::onBrand);
    layout->addWidget(m_title, 1);
}

QToolButton* GradientAppBar::createBackButton(QWidget* parent) {
    auto* back = new QToolButton(parent);
    back->setObjectName(QStringLiteral("app_bar_back"));
    back->setAccessibleName(QStringLiteral("返回"));
    back->setToolTip(QStringLiteral("返回"));
    back->setIcon(backArrowIcon());
    back->setIconSize(QSize(24, 24));
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setFixedSize(48, 48);
    kit::setVariant(back, kit::Variant::onBrand);
    kit::markAsBack(back);
    // The navigator is looked up at each click, not when the button is made, because AppWindow
    // sets it and clears it again on destruction.
    QObject::connect(back, &QToolButton::clicked, back, [] {
        if (auto* navigator = Navigator::instance())
            navigator->pop();
    });
    return back;
}

QString GradientAppBar::title() const {
    return m_title->text();
}

void GradientAppBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Corner to corner makes the blend diagonal. The colours are read at every paint, so a repaint
    // is enough to follow a new theme.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, AppTheme::colors().brandStart);
    gradient.setColorAt(1, AppTheme::colors().brandEnd);
    p.fillRect(rect(), gradient);
}
