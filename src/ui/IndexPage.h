#pragma once

#include "common/Navigator.h"
#include "ui/Router.h"

#include <QColor>
#include <QList>
#include <QWidget>

class NavigationIconView;
class QVBoxLayout;

// The bottom bar of the home screen: 65 px, the five items side by side.
class IndexBottomBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 65;

    explicit IndexBottomBar(QWidget* parent = nullptr);
    static QColor background(bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The home screen ("/index"): five tabs behind the bottom bar. Only the shown tab's screen exists:
// leaving a tab disposes its screen and coming back builds it afresh, so it loads again.
class IndexPage : public QWidget, public ReturnablePage {
    Q_OBJECT
public:
    static constexpr int tabCount = 5;
    static constexpr int defaultTab = 4;

    // args: IndexPageArgs, or empty for the "me" tab.
    explicit IndexPage(const RouteArgs& args = {}, QWidget* parent = nullptr);

    // The tab an argument opens: its buttonIndex when it names a tab, else the "me" tab.
    static int startTabFor(const RouteArgs& args);
    // The registry name of each tab's screen.
    static QString screenOfTab(int index);
    static QString labelOfTab(int index);

    int selectedIndex() const { return m_selected; }
    QWidget* currentScreen() const { return m_screen; }
    NavigationIconView* item(int index) const { return m_items.value(index); }
    IndexBottomBar* bar() const { return m_bar; }

    // What a tap on a bar item does.
    void selectTab(int index);
    // A navigation back to the home screen shows the tab its arguments name (the shown one without);
    // another tab than the shown one has the focus on its button.
    QWidget* returnedTo(const RouteArgs& args) override;

private:
    void showScreen();

    int m_selected = defaultTab;
    QList<NavigationIconView*> m_items;
    IndexBottomBar* m_bar;
    QWidget* m_body;
    QVBoxLayout* m_bodyLayout;
    QWidget* m_screen = nullptr;
};
