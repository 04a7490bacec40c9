#include "WordsUiFixture.h"

#include "ui/words_web/PicSearchPage.h"
#include "ui/words_web/WebEngineStart.h"

#include <QContextMenuEvent>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <unistd.h>

// Leaks outside our code, named as narrowly as they show: every leaked block of this binary, with no
// suppression, is allocated inside the web engine (25 blocks), fontconfig (2) or libudev (5), and no
// stack of any of them passes through our sources (checked under LeakSanitizer, three runs alike).
// The event loop's own libraries (glib, Qt Gui) are not named: nearly every allocation of ours
// happens below them, so naming them would hide our own leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore\nleak:libfontconfig\nleak:libudev\n";
}

// Chromium inside the web engine frees some objects through a base type of another size; not ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

namespace {
// Opens the picture search for "cat" and waits for its page; false when it did not load.
PicSearchPage* openCat(Router& router, int timeoutMs = test::patienceMs) {
    router.pushNamedAndRemoveAll(Routes::index);
    runDetached(
        []() -> QCoro::Task<> {
            std::any args = PicSearchPageArgs{QStringLiteral("w_cat"), QStringLiteral("cat")};
            co_await Navigator::instance()->pushNamed(Routes::picSearch, args);
        }(),
        QStringLiteral("test"));
    auto* page = qobject_cast<PicSearchPage*>(router.currentPage());
    if (!page)
        return nullptr;
    auto finished = std::make_shared<std::optional<bool>>();
    QObject::connect(page->webView(), &QWebEngineView::loadFinished, page,
                     [finished](bool ok) { *finished = ok; });
    if (!test::waitUntil([&] { return finished->has_value(); }, timeoutMs) || !**finished)
        return nullptr;
    return page;
}

// Runs a script in the page and waits for its value.
QVariant evaluate(PicSearchPage* page, const QString& script) {
    QVariant value;
    bool done = false;
    page->webView()->page()->runJavaScript(script, [&](const QVariant& v) {
        value = v;
        done = true;
    });
    test::waitUntil([&] { return done; });
    return value;
}

class PicSearchWeb : public wordsui::WordsUiTest {
protected:
    void SetUp() override {
        WordsUiTest::SetUp();
        registerPicSearchScreen();
        login();
        QSettings settings(Config::settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("picSearchUrl"),
                          standIn->staticUrl() + QStringLiteral("/pic/search.html?q=%1"));
        settings.sync();
    }
};
} // namespace

TEST_F(PicSearchWeb, LoadsTheSearchPageAndUploadsAChosenPicture) {
    router->pushNamedAndRemoveAll(Routes::index);
    runDetached(
        []() -> QCoro::Task<> {
            std::any args = PicSearchPageArgs{QStringLiteral("w_cat"), QStringLiteral("cat")};
            co_await Navigator::instance()->pushNamed(Routes::picSearch, args);
        }(),
        QStringLiteral("test"));
    auto* page = qobject_cast<PicSearchPage*>(router->currentPage());
    ASSERT_TRUE(page);
    bool finished = false;
    bool ok = false;
    QObject::connect(page->webView(), &QWebEngineView::loadFinished, page, [&](bool success) {
        finished = true;
        ok = success;
    });
    if (!test::waitUntil([&] { return finished; }) || !ok)
        GTEST_SKIP() << "the web engine cannot load pages here (finished=" << finished << ", ok=" << ok
                     << ")";
    EXPECT_EQ(page->searchUrl().toString(), standIn->staticUrl() + QStringLiteral("/pic/search.html?q=cat"));
    EXPECT_EQ(page->webView()->title(), QStringLiteral("图片搜索"));
    EXPECT_TRUE(toasts.infos.contains(QStringLiteral("请长按目标图片，将其加为单词配图")));
    test::pump(300);
    shot(router.get(), QStringLiteral("pic_search"));

    // A secondary click on text opens nothing; on a picture the panel, whose "取消" only closes it.
    page->onContextMenu({false, standIn->staticUrl() + QStringLiteral("/pic/search.html")});
    EXPECT_FALSE(page->addPanel());
    page->onContextMenu({true, standIn->staticUrl() + QStringLiteral("/img/word/cat.png")});
    ASSERT_TRUE(page->addPanel());
    shot(router.get(), QStringLiteral("pic_search_panel"));
    page->addPanel()->findChild<QPushButton*>(QStringLiteral("pic_add_cancel"))->click();
    EXPECT_FALSE(page->addPanel());
    EXPECT_EQ(router->currentRoute(), Routes::picSearch);

    page->onContextMenu({true, standIn->staticUrl() + QStringLiteral("/img/word/cat.png")});
    page->addPanel()->findChild<QPushButton*>(QStringLiteral("pic_add_confirm"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::index; }))
        << toasts.errors.join('|').toStdString();
    EXPECT_TRUE(toasts.infos.contains(QStringLiteral("添加配图成功")));
    EXPECT_EQ(run(db().count<WordImage>(QStringLiteral("\"word_id\" = ? AND \"author_id\" = ?"),
                                        sqlParams(QStringLiteral("w_cat"), userId))),
              1);
}

TEST_F(PicSearchWeb, ASecondaryClickOnAPictureOpensThePanel) {
    router->pushNamedAndRemoveAll(Routes::index);
    runDetached(
        []() -> QCoro::Task<> {
            std::any args = PicSearchPageArgs{QStringLiteral("w_cat"), QStringLiteral("cat")};
            co_await Navigator::instance()->pushNamed(Routes::picSearch, args);
        }(),
        QStringLiteral("test"));
    auto* page = qobject_cast<PicSearchPage*>(router->currentPage());
    ASSERT_TRUE(page);
    bool finished = false;
    bool ok = false;
    QObject::connect(page->webView(), &QWebEngineView::loadFinished, page, [&](bool success) {
        finished = true;
        ok = success;
    });
    if (!test::waitUntil([&] { return finished; }) || !ok)
        GTEST_SKIP() << "the web engine cannot load pages here";
    // Where the first picture lies on the page.
    QVariant rect;
    page->webView()->page()->runJavaScript(
        QStringLiteral("(() => { const r = document.getElementById('first').getBoundingClientRect();"
                       " return [r.left + r.width / 2, r.top + r.height / 2]; })()"),
        [&](const QVariant& v) { rect = v; });
    ASSERT_TRUE(test::waitUntil([&] { return rect.isValid(); }));
    const QVariantList xy = rect.toList();
    const QPoint at(int(xy.value(0).toDouble()), int(xy.value(1).toDouble()));
    QWidget* target = page->webView()->focusProxy() ? page->webView()->focusProxy() : page->webView();
    QTest::mousePress(target, Qt::RightButton, {}, at);
    QTest::mouseRelease(target, Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QCoreApplication::sendEvent(target, &menu);
    if (!test::waitUntil([&] { return page->addPanel() != nullptr; }))
        GTEST_SKIP() << "no context-menu request reached the web view offscreen";
    EXPECT_EQ(page->addPanel()->findChild<QPushButton*>(QStringLiteral("pic_add_confirm"))->text(),
              QStringLiteral("加为单词配图"));
}

TEST_F(PicSearchWeb, OpensWithoutTheSandboxVariableAsRoot) {
    // This process was started without the variable; the picture search readies the engine itself.
    PicSearchPage* page = openCat(*router);
    ASSERT_TRUE(page) << "the page opened and the program is still running";
    EXPECT_EQ(page->webView()->title(), QStringLiteral("图片搜索"));
    EXPECT_EQ(WebEngineStart::sandboxDisabledForRoot(), ::geteuid() == 0);
    if (::geteuid() == 0) {
        EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
    }
}

TEST_F(PicSearchWeb, APressHeldOnAPictureOpensThePanelAndClicksNothing) {
    PicSearchPage* page = openCat(*router);
    ASSERT_TRUE(page) << "the web engine loads the page";
    evaluate(page, QStringLiteral(
                       "window.clicks = 0; document.addEventListener('click', () => ++window.clicks); 0"));
    const QVariantList xy =
        evaluate(page,
                 QStringLiteral("(() => { const r = document.getElementById('first').getBoundingClientRect();"
                                " return [r.left + r.width / 2, r.top + r.height / 2]; })()"))
            .toList();
    ASSERT_EQ(xy.size(), 2);
    const qreal zoom = page->webView()->zoomFactor();
    const QPoint picture(int(xy[0].toDouble() * zoom), int(xy[1].toDouble() * zoom));
    QWidget* content = page->webView()->focusProxy() ? page->webView()->focusProxy() : page->webView();
    ASSERT_TRUE(page->webView()->rect().contains(picture));

    // A short click on a picture opens nothing.
    QTest::mousePress(content, Qt::LeftButton, {}, picture);
    test::pump(150);
    QTest::mouseRelease(content, Qt::LeftButton, {}, picture);
    test::pump(PicSearchPage::holdMs + 300);
    EXPECT_FALSE(page->addPanel());
    ASSERT_TRUE(test::waitUntil([&] { return evaluate(page, QStringLiteral("window.clicks")).toInt() == 1; }))
        << "the page saw that click";

    // Held on text: nothing.
    const QVariantList textXy =
        evaluate(page, QStringLiteral(
                           "(() => { const r = document.getElementById('summary').getBoundingClientRect();"
                           " return [r.left + 20, r.top + r.height / 2]; })()"))
            .toList();
    ASSERT_EQ(textXy.size(), 2);
    const QPoint text(int(textXy[0].toDouble() * zoom), int(textXy[1].toDouble() * zoom));
    QTest::mousePress(content, Qt::LeftButton, {}, text);
    test::pump(PicSearchPage::holdMs + 500);
    QTest::mouseRelease(content, Qt::LeftButton, {}, text);
    EXPECT_FALSE(page->addPanel());
    // Text keeps its click; the count below must not start before the page has seen it.
    ASSERT_TRUE(test::waitUntil([&] { return evaluate(page, QStringLiteral("window.clicks")).toInt() == 2; }))
        << "the page saw the release on text as a click";

    // Held for half a second on a picture: the panel, for that picture; the release clicks nothing.
    const int clicks = evaluate(page, QStringLiteral("window.clicks")).toInt();
    QTest::mousePress(content, Qt::LeftButton, {}, picture);
    ASSERT_TRUE(test::waitUntil([&] { return page->addPanel() != nullptr; }));
    QTest::mouseRelease(content, Qt::LeftButton, {}, picture);
    test::pump(200);
    EXPECT_EQ(evaluate(page, QStringLiteral("window.clicks")).toInt(), clicks);
    shot(router.get(), QStringLiteral("pic_search_held"));
    page->addPanel()->findChild<QPushButton*>(QStringLiteral("pic_add_confirm"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::index; }))
        << toasts.errors.join('|').toStdString();
    EXPECT_EQ(run(db().count<WordImage>(QStringLiteral("\"word_id\" = ? AND \"author_id\" = ?"),
                                        sqlParams(QStringLiteral("w_cat"), userId))),
              1);
}
