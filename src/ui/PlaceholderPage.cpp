#include "ui/PlaceholderPage.h"

#include "ui/AppTheme.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString& screen, const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_title(new QLabel(title, this)) {
    setObjectName(QStringLiteral("placeholder_page"));
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(AppTheme::createGradientAppBar(title, nullptr, this));
    m_title->setObjectName(QStringLiteral("placeholder_title"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont font = m_title->font();
    font.setPixelSize(24);
    m_title->setFont(font);
    layout->addWidget(m_title, 1);
}

QString PlaceholderPage::title() const {
    return m_title->text();
}

void PlaceholderPage::showEvent(QShowEvent* event) {
    // Router::placeEntry sets this property before the page is shown, even to an empty name for
    // pushPage, which still counts as valid. A page embedded as a tab never gets it, so its arrow
    // hides.
    if (auto* back = findChild<QWidget*>(QStringLiteral("app_bar_back")))
        back->setVisible(property("welkoRoute").isValid());
    QWidget::showEvent(event);
}
