/*
 * Shows one of five screens above a bottom tab bar. The selected index ties the parts together: it
 * picks the row of the tab table, the marked button and the screen that PageRegistry builds. Route
 * arguments are turned into an index by startTabFor, while a click supplies one directly. A change
 * goes through selectTab, which updates the buttons and the index before showScreen replaces the
 * screen, so a screen's own state is lost once its tab is left.
 */
#include "ui/IndexPage.h"
#include "ui/kit/FocusSeek.h"

#include "common/DarkMode.h"
#include "common/Global.h"
#include "ui/AppTheme.h"
#include "ui/IndexPageArgs.h"
#include "ui/NavigationIconView.h"
#include "ui/PageRegistry.h"
#include "ui/kit/Kit.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace {
struct Tab {
    NavigationIconView::Glyph glyph;
    QString label;
    QString screen;
};

// The row order is the tab numbering that route arguments use, so moving a row changes which tab a
// caller opens. The table needs at least tabCount rows, since the constructor indexes it without a
// check.
const QList<Tab>& tabs() {
    static const QList<Tab> table{
        {NavigationIconView::Glyph::schoolCap, QStringLiteral("学习"), Screens::beforeTavoPage},
        {NavigationIconView::Glyph::libraryBooks, QStringLiteral("词表"), Screens::wordListsPage},
        {NavigationIconView::Glyph::magnifier, QStringLiteral("查词"), Screens::searchPage},
        {NavigationIconView::Glyph::gameController, QStringLiteral("比赛"), Screens::gamePage},
        {NavigationIconView::Glyph::person, QStringLiteral("我"), Screens::mePage},
    };
    return table;
}
} // namespace

IndexBottomBar::IndexBottomBar(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("index_bottom_bar"));
    kit::markSpanning(this);
    setFixedHeight(barHeight);
    connect(&DarkMode::instance(), &DarkMode::changed, this, [this] { update(); });
}

QColor IndexBottomBar::background(bool dark) {
    return AppTheme::forDarkMode(dark).colors.navBar;
}

void IndexBottomBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The colour comes from the DarkMode setting itself, not from the theme last applied, so the
    // repaint on DarkMode::changed is right even if it runs before AppTheme::apply.
    p.fillRect(rect(), background(DarkMode::instance().isDarkMode()));
    // A faint shadow along the upper edge separates the bar from the tab's screen.
    QLinearGradient shadow(0, 0, 0, 4);
    // Alpha 26 of 255 is about a tenth; it fades to nothing over four pixels, with 13 left at the
    // second.
    shadow.setColorAt(0, QColor(0, 0, 0, 26));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(QRect(0, 0, width(), 4), shadow);
}

int IndexPage::startTabFor(const RouteArgs& args) {
    // The pointer form of any_cast gives null for an empty or differently typed value instead of
    // throwing. Absent arguments are normal and take the default tab silently; a wrong type or an
    // index such as -1 takes it with a warning.
    if (const auto* indexArgs = std::any_cast<IndexPageArgs>(&args)) {
        if (indexArgs->buttonIndex >= 0 && indexArgs->buttonIndex < tabCount)
            return indexArgs->buttonIndex;
        Global::logger().w(QStringLiteral("⚠️ 首页标签序号无效: ") +
                           QString::number(indexArgs->buttonIndex) + QStringLiteral("，改为显示\"我\""));
    } else if (args.has_value()) {
        Global::logger().w(QStringLiteral("⚠️ 首页路由参数类型不对，改为显示\"我\""));
    }
    return defaultTab;
}

QString IndexPage::screenOfTab(int index) {
    // QList::value returns a default Tab for an index outside the table, so the result is then an
    // empty string.
    return tabs().value(index).screen;
}
QString IndexPage::labelOfTab(int index) {
    return tabs().value(index).label;
}

IndexPage::IndexPage(const RouteArgs& args, QWidget* parent)
    : QWidget(parent)
    , m_selected(startTabFor(args))
    , m_bar(new IndexBottomBar(this))
    , m_body(new QWidget(this))
    , m_bodyLayout(new QVBoxLayout(m_body)) {
    setObjectName(QStringLiteral("index_page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_body->setObjectName(QStringLiteral("index_body"));
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_body, 1);
    layout->addWidget(m_bar);

    auto* barLayout = new QHBoxLayout(m_bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);
    for (int i = 0; i < tabCount; ++i) {
        auto* item = new NavigationIconView(tabs()[i].glyph, tabs()[i].label, m_bar);
        item->setObjectName(QStringLiteral("index_tab_%1").arg(i));
        // The index is captured by value, so each button keeps its own number after the loop ends.
        connect(item, &NavigationIconView::clicked, this, [this, i] {
            // The pressed tab keeps the keyboard: the screen that had it is deleted, and Qt would leave
            // the focus on a tab the learner did not press (Space would open that one).
            QWidget* focus = window()->focusWidget();
            if (!focus || focus == this || isAncestorOf(focus))
                m_items[i]->setFocus(Qt::OtherFocusReason);
            selectTab(i);
        });
        connect(item, &NavigationIconView::ticked, m_bar, qOverload<>(&QWidget::update));
        barLayout->addWidget(item, 1);
        m_items << item;
    }
    m_items[m_selected]->setSelected(true);
    // Shown first (after sign-in, at a start), the keys are on the shown tab's button: on the first
    // one's, a reader was told 学习 on 我.
    kit::setFirstStop(this, m_items[m_selected]);
    // Called directly because selectTab would return at once: m_selected already holds the
    // starting index.
    showScreen();
}

void IndexPage::selectTab(int index) {
    if (index < 0 || index >= tabCount)
        return;
    if (index == m_selected)
        return; // the shown screen keeps its state
    m_items[m_selected]->setSelected(false);
    m_items[index]->setSelected(true);
    // Must be set before showScreen, which reads it to choose the screen.
    m_selected = index;
    kit::setFirstStop(this, m_items[index]);
    showScreen();
}

// Without arguments the current tab stays as it is. Otherwise the result is the newly selected
// tab's button, or null if the selection did not move: from tab 1, index 3 returns the button of
// tab 3, and index 1 returns null.
QWidget* IndexPage::returnedTo(const RouteArgs& args) {
    if (!args.has_value())
        return nullptr;
    const int before = m_selected;
    selectTab(startTabFor(args));
    return m_selected != before ? m_items[m_selected] : nullptr;
}

void IndexPage::showScreen() {
    if (m_screen) {
        m_bodyLayout->removeWidget(m_screen);
        m_screen->hide();
        // Deletion waits for the event loop, since the switch may have been started from within
        // this screen's own handler; hiding it first keeps it from showing until then.
        m_screen->deleteLater();
    }
    m_screen = PageRegistry::instance().build(tabs()[m_selected].screen);
    m_screen->setParent(m_body);
    m_bodyLayout->addWidget(m_screen);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    m_screen->show();
}
