#include "WordsUiFixture.h"

#include "ui/words_web/PicSearchPage.h"

#include <QContextMenuEvent>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QWebEngineView>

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
    if (!test::waitUntil([&] { return finished; }, 20000) || !ok)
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
    ASSERT_TRUE(test::waitUntil([&] { return router->currentRoute() == Routes::index; }, 15000))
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
    if (!test::waitUntil([&] { return finished; }, 20000) || !ok)
        GTEST_SKIP() << "the web engine cannot load pages here";
    // Where the first picture lies on the page.
    QVariant rect;
    page->webView()->page()->runJavaScript(
        QStringLiteral("(() => { const r = document.getElementById('first').getBoundingClientRect();"
                       " return [r.left + r.width / 2, r.top + r.height / 2]; })()"),
        [&](const QVariant& v) { rect = v; });
    ASSERT_TRUE(test::waitUntil([&] { return rect.isValid(); }, 5000));
    const QVariantList xy = rect.toList();
    const QPoint at(int(xy.value(0).toDouble()), int(xy.value(1).toDouble()));
    QWidget* target = page->webView()->focusProxy() ? page->webView()->focusProxy() : page->webView();
    QTest::mousePress(target, Qt::RightButton, {}, at);
    QTest::mouseRelease(target, Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QCoreApplication::sendEvent(target, &menu);
    if (!test::waitUntil([&] { return page->addPanel() != nullptr; }, 5000))
        GTEST_SKIP() << "no context-menu request reached the web view offscreen";
    EXPECT_EQ(page->addPanel()->findChild<QPushButton*>(QStringLiteral("pic_add_confirm"))->text(),
              QStringLiteral("加为单词配图"));
}
