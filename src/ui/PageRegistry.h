#pragma once

#include "common/Navigator.h"

#include <QHash>
#include <QString>
#include <functional>

class QWidget;

// The names of the screens. The route table and the home screen's tabs ask the registry for a screen
// by these names, so a room that builds a real screen replaces its placeholder with one call.
namespace Screens {
inline const QString testPage = QStringLiteral("TestPage");
inline const QString firstPage = QStringLiteral("FirstPage");
inline const QString loginPage = QStringLiteral("LoginPage");
inline const QString indexPage = QStringLiteral("IndexPage");
inline const QString protocolPage = QStringLiteral("ProtocolPage");
inline const QString privacyPage = QStringLiteral("PrivacyPage");
inline const QString picSearchPage = QStringLiteral("PicSearchPage");
inline const QString selectBookPage = QStringLiteral("SelectBookPage");
inline const QString beforeTavoPage = QStringLiteral("BeforeTavoPage");
inline const QString wordListPage = QStringLiteral("WordListPage");
inline const QString walkmanPage = QStringLiteral("WalkmanPage");
inline const QString gamePage = QStringLiteral("GamePage");
inline const QString russiaPage = QStringLiteral("RussiaPage");
inline const QString wordDetailPage = QStringLiteral("WordDetailPage");
inline const QString tavoPage = QStringLiteral("TavoPage");
inline const QString finishPage = QStringLiteral("FinishPage");
inline const QString wordListsPage = QStringLiteral("WordListsPage");
inline const QString msgPage = QStringLiteral("MsgPage");
inline const QString searchPage = QStringLiteral("SearchPage");
inline const QString mePage = QStringLiteral("MePage");

// The screen a route builds (every name of Routes::all() has one); empty for an unknown route.
QString forRoute(const QString& route);
// The Chinese title its placeholder shows until the real screen is registered.
QString placeholderTitle(const QString& screen);
} // namespace Screens

// Builds a screen from its route arguments (empty for the home screen's tabs and argument-less
// routes). The caller takes ownership of the widget.
using PageFactory = std::function<QWidget*(const RouteArgs& args)>;

// Where each screen is built. Every screen starts as a titled placeholder; the rooms that own a
// screen register its real factory at start-up, before the window opens.
class PageRegistry {
public:
    static PageRegistry& instance();

    // Replaces the factory of a screen and returns the one it had (for tests that restore it).
    PageFactory registerPage(const QString& screen, PageFactory factory);
    PageFactory factory(const QString& screen) const;
    // Builds the screen; a name without a factory gives a placeholder with the name as its title.
    QWidget* build(const QString& screen, const RouteArgs& args = {}) const;

private:
    PageRegistry();
    QHash<QString, PageFactory> m_factories;
};
