// The screenshot tour: the program as it starts (same services as the executable), driven through
// every route against the stand-in the script started, each screen saved in both themes as
// <route>-<theme>.png. Every visible text is laid out as the screen draws it; a character no
// installed font can draw (an empty box) is reported and fails the tour.
#include "../../src/app/AppServices.h"

#include "common/Async.h"
#include "common/DarkMode.h"
#include "common/Navigator.h"
#include "search/LocalWordCache.h"
#include "ui/AppTheme.h"
#include "ui/AppWindow.h"
#include "ui/IndexPage.h"
#include "ui/MyApp.h"
#include "ui/Router.h"
#include "ui/kit/Kit.h"
#include "ui/lists/WordListPage.h"
#include "ui/words/WordDetailPageArgs.h"
#include "ui/words_web/PicSearchScreen.h"
#include "words/WordListProviders.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <functional>

namespace {

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        wait(50);
    }
    return true;
}

// The tour opens screens without waiting for their results.
template <typename T> QCoro::Task<> ignoring(QCoro::Task<T> task) {
    co_await std::move(task);
}

void say(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// The characters of a text that no installed font has: laid out with the widget's font and Qt's font
// fallback, such a character gets glyph 0, which draws as an empty box.
QString missingGlyphs(const QString& text, const QFont& font) {
    if (text.trimmed().isEmpty())
        return {};
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    QString missing;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0)
                missing += QStringLiteral("?");
    if (missing.isEmpty())
        return {};
    // Name the characters themselves: those outside the basic planes' letters are the suspects.
    QString suspects;
    for (const uint c : text.toUcs4())
        if (c > 0x2000 && !(c >= 0x3000 && c <= 0x9FFF) && !(c >= 0xFF00 && c <= 0xFFEF))
            suspects += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    return suspects.isEmpty() ? missing : suspects;
}

struct Tour {
    QString outDir;
    AppWindow* window = nullptr;
    QStringList faults;
    QStringList saved;

    Router* router() const { return window->router(); }

    QString textOf(QWidget* w) const {
        if (auto* label = qobject_cast<QLabel*>(w))
            return label->pixmap().isNull() ? label->text() : QString();
        if (auto* tool = qobject_cast<QToolButton*>(w))
            return tool->icon().isNull() || tool->toolButtonStyle() != Qt::ToolButtonIconOnly ? tool->text()
                                                                                              : QString();
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            return button->text();
        if (auto* field = qobject_cast<QLineEdit*>(w))
            return field->text().isEmpty() ? field->placeholderText() : field->text();
        return {};
    }

    void checkGlyphs(QWidget* root, const QString& shot) {
        QList<QWidget*> all = root->findChildren<QWidget*>();
        all.prepend(root);
        for (QWidget* w : all) {
            if (!w->isVisible())
                continue;
            const QString missing = missingGlyphs(textOf(w), w->font());
            if (!missing.isEmpty())
                faults << QStringLiteral("%1: %2 \"%3\" 缺字形 %4")
                              .arg(shot, w->objectName(), textOf(w), missing);
        }
    }

    QList<QWidget*> openDialogs() const {
        QList<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != window && w->isVisible() && qobject_cast<QDialog*>(w))
                out << w;
        return out;
    }

    // What a person sees: the window and the dialogs over it, as the screen shows them.
    QImage capture() const {
        const QRect frame = window->geometry();
        QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QPainter p(&image);
        for (QWidget* dialog : openDialogs())
            p.drawPixmap(dialog->geometry().topLeft() - frame.topLeft(), dialog->grab());
        return image;
    }

    void shoot(const QString& name) {
        for (const bool dark : {false, true}) {
            DarkMode::instance().setIsDarkMode(dark);
            wait(350);
            const QString shot =
                QStringLiteral("%1-%2").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"));
            checkGlyphs(window, shot);
            for (QWidget* dialog : openDialogs())
                checkGlyphs(dialog, shot);
            const QString file = outDir + QLatin1Char('/') + shot + QStringLiteral(".png");
            if (capture().save(file))
                saved << file;
            else
                faults << QStringLiteral("无法保存 ") + file;
        }
        DarkMode::instance().setIsDarkMode(false);
        wait(100);
    }

    template <typename T> T* find(const QString& key) const { return window->findChild<T*>(key); }

    bool click(const QString& key) {
        // A screen that redraws holds its old controls hidden until they go: the shown one is meant.
        QAbstractButton* b = nullptr;
        for (QAbstractButton* candidate : window->findChildren<QAbstractButton*>(key))
            if (candidate->isVisible())
                b = candidate;
        if (!b) {
            faults << QStringLiteral("找不到按钮 ") + key;
            return false;
        }
        b->click();
        return true;
    }

    bool waitRoute(const QString& route, int ms = 15000) {
        if (waitFor([&] { return router()->currentRoute() == route; }, ms))
            return true;
        faults << QStringLiteral("未打开 %1（当前 %2）").arg(route, router()->currentRoute());
        return false;
    }

    // Opens a route on top, lets it load, saves it (and what `then` shows over it) and closes it again.
    void visit(const QString& route, RouteArgs args = {}, int settleMs = 2500,
               std::function<void()> then = {}) {
        const int depth = router()->depth();
        runDetached(ignoring(router()->pushNamedAllowingDuplicate(route, std::move(args))), route);
        if (!waitRoute(route))
            return;
        wait(settleMs);
        shoot(route.mid(1));
        if (then)
            then();
        while (router()->depth() > depth)
            router()->pop();
        wait(300);
    }

    static QString fileName(const QString& route) { return route.mid(1); }

    QDialog* shownDialog() const {
        const QList<QWidget*> open = openDialogs();
        return open.isEmpty() ? nullptr : static_cast<QDialog*>(open.first());
    }

    // A dialog a control of the screen opens, saved and closed again.
    void shootDialog(const QString& opener, const QString& name) {
        if (!click(opener))
            return;
        if (!waitFor([&] { return shownDialog() != nullptr; }, 5000)) {
            faults << QStringLiteral("未打开对话框 ") + name;
            return;
        }
        wait(600);
        shoot(name);
        if (QDialog* dialog = shownDialog())
            dialog->reject();
        waitFor([&] { return shownDialog() == nullptr; }, 3000);
    }

    QCoro::Task<QList<WordVo>> words(QString input) {
        co_return co_await LocalWordCache::instance().fuzzySearchWord(input);
    }

    void run(const QString& email, const QString& password) {
        QDir().mkpath(outDir);
        // The check itself must see an empty box where there is one: no installed font has emoji.
        if (missingGlyphs(QStringLiteral("🔑 找回密码"), QApplication::font()).isEmpty())
            faults << QStringLiteral("字形检查失效: 🔑 未被发现");
        if (!waitRoute(Routes::first, 20000))
            return;
        wait(2500);
        shoot(QStringLiteral("first"));

        runDetached(ignoring(router()->pushNamed(Routes::emailLogin)), Routes::emailLogin);
        if (!waitRoute(Routes::emailLogin))
            return;
        wait(800);
        shoot(QStringLiteral("email_login"));
        if (!click(QStringLiteral("email_login_link")))
            return;
        wait(800);
        shoot(QStringLiteral("email_login-email"));
        if (click(QStringLiteral("email_login_get_pwd_link"))) {
            wait(800);
            shoot(QStringLiteral("email_login-get_pwd"));
            click(QStringLiteral("get_pwd_back_btn"));
            wait(500);
        }
        auto* emailField = find<QLineEdit>(QStringLiteral("email_login_email_field"));
        auto* passwordField = find<QLineEdit>(QStringLiteral("email_login_password_field"));
        if (!emailField || !passwordField) {
            faults << QStringLiteral("找不到登录表单");
            return;
        }
        emailField->setText(email);
        passwordField->setText(password);
        if (auto* agree = find<QCheckBox>(QStringLiteral("email_login_agree_checkbox")))
            agree->setChecked(true);
        click(QStringLiteral("email_login_btn"));
        if (!waitRoute(Routes::index, 60000))
            return;
        wait(4000);

        auto* index = qobject_cast<IndexPage*>(router()->currentPage());
        for (int tab = 0; index && tab < IndexPage::tabCount; ++tab) {
            index->selectTab(tab);
            wait(2500);
            shoot(QStringLiteral("index-tab%1").arg(tab));
        }
        // 数据库查看器, a page over the "me" tab.
        if (index) {
            index->selectTab(IndexPage::tabCount - 1);
            wait(1500);
            const int depth = router()->depth();
            QAbstractButton* menu = nullptr;
            waitFor(
                [&] {
                    for (auto* b : window->findChildren<QAbstractButton*>(QStringLiteral("me_menu_db_view")))
                        if (b->isVisible())
                            menu = b;
                    return menu != nullptr;
                },
                15000);
            if (menu)
                menu->click();
            if (menu && waitFor([&] { return router()->depth() > depth; }, 15000)) {
                wait(1500);
                shoot(QStringLiteral("profile-db-view"));
            } else {
                faults << QStringLiteral("未打开数据库查看器");
            }
            while (router()->depth() > depth)
                router()->pop();
            wait(300);
        }
        // The profile dialog on the "me" tab, and after a save it refused: open, with what was typed.
        if (index) {
            index->selectTab(4);
            wait(1500);
            shootDialog(QStringLiteral("me_menu_profile"), QStringLiteral("profile-dialog"));
            if (click(QStringLiteral("me_menu_profile")) &&
                waitFor([&] { return shownDialog() != nullptr; }, 5000)) {
                QDialog* dialog = shownDialog();
                if (auto* email = dialog->findChild<QLineEdit*>(QStringLiteral("me_profile_email")))
                    email->setText(QStringLiteral("demo at example.com"));
                if (auto* save = dialog->findChild<QPushButton*>(QStringLiteral("me_profile_save")))
                    save->click();
                wait(300);
                shoot(QStringLiteral("profile-dialog-refused"));
                dialog->reject();
                waitFor([&] { return shownDialog() == nullptr; }, 3000);
            }
        }
        if (index)
            index->selectTab(0);

        // A dialog of the kit over a page: its frame and the veil behind it.
        {
            auto* page = router()->currentPage();
            bool answered = false;
            auto question = [](QWidget* parent, bool* done) -> QCoro::Task<> {
                co_await kit::confirm(parent, QStringLiteral("清空生词本"),
                                      QStringLiteral("生词本中的单词将全部移除，确定吗？"),
                                      QStringLiteral("清空"), QStringLiteral("取消"), true);
                *done = true;
            };
            runDetached(question(page, &answered), QStringLiteral("对话框"));
            wait(600);
            shoot(QStringLiteral("dialog"));
            for (QWidget* d : openDialogs())
                static_cast<QDialog*>(d)->reject();
            waitFor([&] { return answered; }, 3000);
        }

        for (const QString& route : {Routes::protocol, Routes::privacy, Routes::selectBook, Routes::wordLists,
                                     Routes::msg, Routes::search, Routes::game, Routes::test, Routes::finish})
            visit(route);

        // A word of the demo books for the word screens.
        const QList<WordVo> found = test_words(QStringLiteral("good"));
        if (!found.isEmpty()) {
            WordDetailPageArgs detail;
            detail.word = found.first();
            // And with the keys on its tab bar: the frame of the focused tab must show in both themes.
            visit(Routes::wordDetail, detail, 3000, [this] {
                if (auto* tabs = router()->currentPage()->findChild<QTabBar*>(); tabs && tabs->isVisible()) {
                    tabs->setFocus(Qt::TabFocusReason);
                    wait(200);
                    shoot(QStringLiteral("word_detail-tabs-focused"));
                } else {
                    faults << QStringLiteral("单词详情没有标签栏");
                }
            });
            visit(Routes::picSearch,
                  PicSearchPageArgs{found.first().id.value_or(QString()), found.first().spell}, 4000);
        } else {
            faults << QStringLiteral("演示词书中没有单词");
        }

        // The learner's own lists, opened as the "me" tab opens them.
        const int depth = router()->depth();
        runDetached(ignoring(WordListOpeners::toLearningWordsListPage()), Routes::wordList);
        if (waitRoute(Routes::wordList)) {
            wait(4000);
            shoot(QStringLiteral("word_list"));
            // The player of the same list, as the list's menu opens it.
            if (auto* list = dynamic_cast<WordListPage*>(router()->currentPage())) {
                list->openWalkman();
                if (waitRoute(Routes::walkman)) {
                    wait(2500);
                    shoot(QStringLiteral("walkman"));
                }
            }
            while (router()->depth() > depth)
                router()->pop();
            wait(300);
        }

        // Today's plan and the study card (the card opens on its own once today's check-in is done).
        visit(Routes::beforeTavo, {}, 3000);
        visit(Routes::tavo, {}, 4000, [this] {
            shootDialog(QStringLiteral("tavo_settings_btn"), QStringLiteral("tavo-settings"));
            shootDialog(QStringLiteral("tavo_error_report_btn"), QStringLiteral("tavo-error-report"));
        });
        // The duel itself ("/russia") needs a hall and an opponent: its pictures (duel-*.png) come from
        // the duel's own scene test.
    }

    QList<WordVo> test_words(const QString& input) {
        QList<WordVo> out;
        bool done = false;
        auto fetch = [](Tour* self, QString text, QList<WordVo>* into, bool* finished) -> QCoro::Task<> {
            *into = co_await self->words(text);
            *finished = true;
        };
        runDetached(fetch(this, input, &out, &done), QStringLiteral("查词"));
        waitFor([&] { return done; }, 10000);
        return out;
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Welko"));
    QCommandLineParser parser;
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("保存截图的文件夹"),
                                 QStringLiteral("DIR"));
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("演示账号"),
                                   QStringLiteral("EMAIL"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("演示密码"),
                                      QStringLiteral("PW"));
    parser.addOptions({out, email, password});
    parser.process(app);

    AppTheme::installFonts();
    installAppServices();
    auto root = std::make_unique<MyApp>();
    root->start();
    root->window()->resize(1100, 760);
    root->window()->move(0, 0);

    Tour tour;
    tour.outDir = parser.value(out);
    tour.window = root->window();
    int status = 0;
    QTimer::singleShot(0, [&] {
        tour.run(parser.value(email), parser.value(password));
        for (const QString& f : tour.saved)
            say(QStringLiteral("✅ ") + f);
        for (const QString& f : tour.faults)
            say(QStringLiteral("❌ ") + f);
        status = tour.faults.isEmpty() ? 0 : 1;
        QApplication::quit();
    });
    QApplication::exec();
    root.reset();
    return status;
}
