/*
 * Ties the window's lifetime to the start-up and shutdown steps, keeping the theme in line with
 * the dark-mode flag. Four hooks held in function-local statics let the program supply its own
 * work: start() leads to the dark-mode reader and, after the first paint, the continuation, while
 * quitting and destruction lead to the two releases. Each hook is looked up only when its step
 * comes, so it must be set before then, and an empty one is skipped.
 */
#include "ui/MyApp.h"

#include "common/Async.h"
#include "common/DarkMode.h"
#include "common/Global.h"
#include "common/KeyValueStore.h"
#include "common/LoadingService.h"
#include "common/Navigator.h"
#include "ui/AppTheme.h"
#include "ui/AppWindow.h"
#include "ui/Router.h"

#include <QApplication>
#include <QPointer>

namespace {
MyApp::DarkModeReader& darkModeReader() {
    static MyApp::DarkModeReader reader;
    return reader;
}

std::function<QCoro::Task<>()>& startupContinuation() {
    static std::function<QCoro::Task<>()> continuation;
    return continuation;
}

std::function<void()>& releaseAtEnd() {
    static std::function<void()> release;
    return release;
}

std::function<void()>& releaseAtDetach() {
    static std::function<void()> release;
    return release;
}
} // namespace

MyApp::MyApp()
    : m_window(std::make_unique<AppWindow>()) {
    // Applied once here because the connection below covers only later changes of the flag.
    AppTheme::apply(AppTheme::forDarkMode(DarkMode::instance().isDarkMode()));
    connect(&DarkMode::instance(), &DarkMode::changed, this,
            [](bool dark) { AppTheme::apply(AppTheme::forDarkMode(dark)); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { onApplicationStateChanged(state); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { onDetached(); });
}

MyApp::~MyApp() {
    // Cut before teardown: the base class would drop these connections only after the members are
    // gone, too late for a signal arriving while the window is being destroyed.
    disconnect(qApp, nullptr, this, nullptr);
    if (const auto& release = releaseAtEnd())
        release();
    // Whatever waited on a route still open (a list, the book choice) is resumed on a later turn of
    // the event loop, once the route's page is gone; the program ends right after the root, so that
    // turn is taken here rather than never, which left those waiters suspended for good.
    m_window.reset();
    QCoreApplication::sendPostedEvents();
    Global::logger().i(QStringLiteral("✅ 应用外壳已释放"));
}

void MyApp::start() {
    // A QCoro task starts at once, so loadData() runs to its first suspension before the route is
    // pushed. The reader must be set by now and cannot rely on afterFirstFrame having opened the
    // store.
    runDetached(loadData(), QStringLiteral("恢复深色模式设置"));
    m_window->router()->pushNamedAndRemoveAll(Routes::first);
    connect(m_window.get(), &AppWindow::firstFramePainted, this,
            [this] { runDetached(afterFirstFrame(), QStringLiteral("启动回调")); });
    m_window->show();
}

QCoro::Task<> MyApp::loadData() {
    // A local copy, because a coroutine lambda's captures live in its function object, which must
    // outlast the wait even if the hook is replaced meanwhile.
    DarkModeReader reader = darkModeReader();
    if (!reader)
        co_return;
    QPointer<MyApp> self(this);
    const bool dark = co_await reader();
    if (!self) {
        Global::logger().d(QStringLiteral("应用已关闭，丢弃深色模式设置"));
        co_return;
    }
    DarkMode::instance().setIsDarkMode(dark);
}

QCoro::Task<> MyApp::afterFirstFrame() {
    co_await KeyValueStore::instance().open();
    LoadingService::instance().init();
    // Copied for the same reason as the reader in loadData. Nothing after the first wait touches a
    // member, so no guard on this object is needed.
    const auto continuation = startupContinuation();
    if (continuation)
        co_await continuation();
}

void MyApp::setStartupContinuation(std::function<QCoro::Task<>()> continuation) {
    startupContinuation() = std::move(continuation);
}

void MyApp::setRelease(std::function<void()> release) {
    releaseAtEnd() = std::move(release);
}

void MyApp::setDetachRelease(std::function<void()> release) {
    releaseAtDetach() = std::move(release);
}

void MyApp::setDarkModeReader(DarkModeReader reader) {
    darkModeReader() = std::move(reader);
}

void MyApp::onApplicationStateChanged(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        Global::logger().i(QStringLiteral("🔄 应用已恢复 (resumed)"));
        break;
    case Qt::ApplicationSuspended:
        Global::logger().i(QStringLiteral("⏰ 应用已暂停 (paused)"));
        break;
    case Qt::ApplicationInactive:
    case Qt::ApplicationHidden:
        break;
    }
}

void MyApp::onDetached() {
    // The detach release runs at most once per object, however often the quit signal comes.
    if (m_detached)
        return;
    m_detached = true;
    Global::logger().i(QStringLiteral("⚠️ 应用即将退出 (detached)"));
    if (const auto& release = releaseAtDetach())
        release();
}
