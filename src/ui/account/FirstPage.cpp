/*
 * Runs the program's start, from the version check to the home screen or the login, and draws the
 * stage it is at. The constructor builds four stacked views and starts checkNewVersion, which
 * either shows the update prompt or goes on to tryAutoLogin; the prompt's answers start the
 * download or the login. The coroutines keep their progress in the page's flags, and refresh()
 * picks the visible view from these, so a changed flag needs a refresh() after it. The page may be
 * gone after a co_await, so its pointer is tested again before use.
 */
#include "ui/account/FirstPage.h"

#include "account/AppUpdater.h"
#include "account/UserBo.h"
#include "api/HttpClient.h"
#include "api/RestClient.h"
#include "common/Async.h"
#include "common/Config.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/LoadingService.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "ui/IndexPageArgs.h"
#include "ui/account/AccountArt.h"
#include "ui/kit/Kit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr int bubbleCount = 24;
// One animation cycle. The logo pulses once in it and the spinner turns forty times, so a new
// length changes the pace of both.
constexpr int cycleMs = 20000;
// About 62 ticks a second. tick() moves the bubbles by a fixed step that does not read this value,
// so a change here alone also changes how fast they rise.
constexpr int tickMs = 16;

// A function-local static is built on first use, so an opener can be installed before a page
// exists. It starts empty, which installApk takes as the system's opener.
FirstPage::Opener& installedOpener() {
    static FirstPage::Opener opener;
    return opener;
}

FirstPage::Quitter& installedQuitter() {
    static FirstPage::Quitter quitter;
    return quitter;
}

// None means the system accepted the request. Qt cannot tell whether the started program then
// managed to open the file.
std::optional<QString> openWithSystem(const QString& path) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return std::nullopt;
    return QStringLiteral("无法打开安装包");
}

// At least 0 and below 1.
double random01() {
    return QRandomGenerator::global()->generateDouble();
}

QFont fixedPixelFont(int px, bool bold = false) {
    // Pixel sizes: these texts do not follow the system's text scaling.
    QFont font;
    font.setPixelSize(px);
    font.setBold(bold);
    return font;
}

// The animated splash: gradient, bubbles, pulsing logo, slogan and a spinner line.
class SplashView : public QWidget {
public:
    // The page is both the parent and the source of the drawn state, so it outlives this view and
    // the plain pointer stays valid.
    explicit SplashView(FirstPage* page)
        : QWidget(page)
        , m_page(page) {
        setObjectName(QStringLiteral("first_splash"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor(0xFF6FB1FC));
        gradient.setColorAt(0.5, QColor(0xFF4A90E2));
        gradient.setColorAt(1, QColor(0xFF2B5FA0));
        p.fillRect(rect(), gradient);

        p.setPen(Qt::NoPen);
        for (const auto& b : m_page->bubbles()) {
            QColor c(Qt::white);
            c.setAlphaF(float(b.opacity));
            p.setBrush(c);
            // Positions are fractions of the view and follow its size, while the radius is in
            // pixels: x 0.5 in a view 400 wide is drawn at 200.
            p.drawEllipse(QPointF(b.x * width(), b.y * height()), b.radius, b.radius);
        }

        // The column sits above the centre (alignment 0, -0.45).
        const double value = m_page->animationValue();
        // Swings between 0.96 and 1.04, so the 96 pixel logo is drawn between about 92 and 100
        // pixels wide.
        const double scale = 1.0 + 0.04 * std::sin(2 * M_PI * value);
        const double logoSize = 96 * scale;
        // Logo, gap, slogan, gap and spinner line: 180 in all. It uses the unscaled logo, so the
        // pulse does not push the texts up and down.
        const double columnHeight = 96 + 16 + 28 + 16 + 24;
        // Alignment -0.45 leaves 0.55 / 2 = 0.275 of the free height above the column. A view 780
        // high has 600 free, so the column starts at 165.
        const double top = (height() - columnHeight) * (1 - 0.45) / 2;
        const QPointF centre(width() / 2.0, top + 48);
        // The logo is scaled about a fixed centre, so it grows evenly to all sides.
        p.drawPixmap(QRectF(centre.x() - logoSize / 2, centre.y() - logoSize / 2, logoSize, logoSize),
                     AccountArt::logo(96), QRectF(0, 0, 192, 192));

        p.setPen(Qt::white);
        p.setFont(fixedPixelFont(20, true));
        p.drawText(QRectF(0, top + 96 + 16, width(), 28), Qt::AlignCenter,
                   QStringLiteral("听说读写玩，背词不再难"));

        p.setFont(fixedPixelFont(14));
        const QString preparing = QStringLiteral("正在准备学习环境…");
        // Measured after the font is set on the painter, since the width depends on it.
        const int textWidth = QFontMetrics(p.font()).horizontalAdvance(preparing);
        const double rowTop = top + 96 + 16 + 28 + 16;
        // The 24 is the 16 pixel arc and an 8 pixel gap, so arc and text are centred as one. A
        // text 126 wide in a view 400 wide puts the arc at 125.
        const double rowLeft = (width() - textWidth - 24) / 2.0;
        QPen arc(Qt::white, 2);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // Qt counts angles in sixteenths of a degree, and negative ones go clockwise. Forty turns
        // in a 20 second cycle make one every half second: value 0.01 gives -2304, which is -144
        // degrees. The remainder keeps the start angle within one turn, and the arc itself spans
        // 270 degrees.
        p.drawArc(QRectF(rowLeft, rowTop + 4, 16, 16), int(-value * 360 * 16 * 40) % (360 * 16), 270 * 16);
        p.setPen(Qt::white);
        p.drawText(QRectF(rowLeft + 24, rowTop, textWidth + 4, 24), Qt::AlignVCenter | Qt::AlignLeft,
                   preparing);
    }

private:
    FirstPage* m_page;
};

// The download ring: radius 60, line width 5, received and total kilobytes in its centre.
class RingView : public QWidget {
public:
    explicit RingView(FirstPage* page)
        : QWidget(page)
        , m_page(page) {
        setObjectName(QStringLiteral("first_download_progress"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(0xFFE3F2FD));
        const QRectF ring(width() / 2.0 - 60, height() / 2.0 - 60, 120, 120);
        p.setPen(QPen(QColor(0xFFBBDEFB), 5));
        p.drawEllipse(ring);
        p.setPen(QPen(QColor(0xFF2196F3), 5, Qt::SolidLine, Qt::RoundCap));
        // Starts at twelve o'clock, and the negative span fills the ring clockwise: a fraction of
        // 0.25 gives -1440 sixteenths, a quarter turn.
        p.drawArc(ring, 90 * 16, -int(m_page->progressFraction() * 360 * 16));
        p.setPen(QColor(0xFF1565C0));
        p.setFont(fixedPixelFont(16));
        const QStringList lines = m_page->progressLines();
        p.drawText(QRectF(ring.left(), ring.center().y() - 22, ring.width(), 22), Qt::AlignCenter,
                   lines.value(0));
        p.drawText(QRectF(ring.left(), ring.center().y(), ring.width(), 22), Qt::AlignCenter, lines.value(1));
    }

private:
    FirstPage* m_page;
};

// Gives the bare file name for the log, or an empty string when none can be taken from the text,
// so logging does not depend on it.
QString documentsName(const QString& url) {
    return AppUpdater::packageFileName(url).value_or(QString());
}

} // namespace

// The asynchronous steps of the splash. Each holds the page weakly: a step that ends after the page
// was replaced changes nothing on screen.
struct FirstPageFlow {
    static QCoro::Task<> checkNewVersion(QPointer<FirstPage> page);
    static QCoro::Task<> tryAutoLogin(QPointer<FirstPage> page);
    static QCoro::Task<> downloadApkAndUpgrade(QPointer<FirstPage> page);
    static QCoro::Task<> installApk(QPointer<FirstPage> page);
    static void backToSplash(FirstPage* page);
};

// Ends in one of two ways: the prompt for a newer build, or tryAutoLogin. A failed check must not
// keep the learner out, so it shows a toast and goes on to the login. appVersion is set before the
// first wait because the e-mail login sends it along later.
QCoro::Task<> FirstPageFlow::checkNewVersion(QPointer<FirstPage> page) {
    // This desktop build checks like the Windows build.
    appVersion = AppUpdater::versionText();
    // The outcome is kept in a variable because C++ allows no co_await inside a catch block; the
    // login that follows a failure has to be awaited after it.
    std::optional<QString> failureToast;
    std::optional<VersionInfo> info;
    try {
        // Read inside the try, so an exception from the configuration also ends in a toast and the
        // login.
        const QString url = Config::updateUrl();
        info = co_await AppUpdater::fetchVersionInfo(url);
    } catch (const VersionCheckError& e) {
        Global::logger().w(QStringLiteral("⚠️ ") + e.message());
        failureToast = e.kind() == VersionCheckError::Kind::transport ? QStringLiteral("获取版本信息失败!")
                                                                      : QStringLiteral("获取版本信息失败");
    } catch (const std::exception& e) {
        Global::logger().w(QStringLiteral("⚠️ 获取版本信息失败: ") + errorText(e));
        failureToast = QStringLiteral("获取版本信息失败!");
    }
    // Tested before the toast as well: a page that has been replaced neither reports nor
    // navigates.
    if (!page)
        co_return;
    if (failureToast) {
        ToastUtil::error(*failureToast);
        co_await tryAutoLogin(page);
        co_return;
    }
    // info is set here, because the failed cases have returned above. Only a higher number
    // prompts: with build 41 running, an announced 41 goes on to the login and 42 asks.
    if (info->verCode > AppUpdater::buildNumber()) {
        Global::logger().i(QStringLiteral("📥 发现新版本: ") + info->verName);
        page->showPrompt(info->verCode, info->verName, info->changes, info->sha256);
        // The flow stops here without a login. declineUpgrade or acceptUpgrade carries it on.
        co_return;
    }
    co_await tryAutoLogin(page);
}

namespace {

// While the splash logs the stored learner in, a back end that takes the connection and then says
// nothing is waited for no longer than a connection may take: each request gives up after the
// connect time-out, not the minutes an upload may need, and the learner goes on to the home screen
// (or the login) instead of watching the splash.
class SplashTimeouts {
public:
    SplashTimeouts() {
        // Without a usable profile there is no client to shorten, and the login goes on offline.
        try {
            // A reference to the client's own settings, so the change holds for whatever else uses
            // that client until the destructor runs.
            HttpSettings& settings = Api::client().http().settings();
            m_saved = settings;
            // The smaller value wins, so a limit is only ever shortened: with a connect limit of
            // 10000, a send limit of 120000 becomes 10000 and one of 5000 stays.
            settings.sendTimeoutMs = std::min(settings.sendTimeoutMs, settings.connectTimeoutMs);
            settings.receiveTimeoutMs = std::min(settings.receiveTimeoutMs, settings.connectTimeoutMs);
        } catch (...) {
            m_saved.reset();
        }
    }
    // The exceptions are swallowed because one that leaves a destructor ends the program.
    ~SplashTimeouts() {
        // Empty when the constructor found no client: nothing was shortened, so nothing is put
        // back.
        if (!m_saved)
            return;
        try {
            // The client is asked for again, so no reference is held across the waits of the
            // login. The connect limit was not changed and needs no restoring.
            HttpSettings& settings = Api::client().http().settings();
            settings.sendTimeoutMs = m_saved->sendTimeoutMs;
            settings.receiveTimeoutMs = m_saved->receiveTimeoutMs;
        } catch (...) {
        }
    }
    // A copy would write the saved limits back a second time, at the end of its own life.
    SplashTimeouts(const SplashTimeouts&) = delete;
    SplashTimeouts& operator=(const SplashTimeouts&) = delete;

private:
    std::optional<HttpSettings> m_saved;
};

} // namespace

namespace {

// A failure recognised as a storage problem gets its own text, others the general one.
QString dataFileNotice(const std::exception_ptr& failure) {
    return storageFailureMessage(failure).value_or(QStringLiteral("本机数据读取失败，请稍后重试"));
}

} // namespace

// Has three ends: the home screen for a resumed learner, the notice when local data cannot be
// used, and the login page when there is nobody to resume or the resume is refused. It runs after
// the check, after a declined or failed update, and again from the notice's retry button.
QCoro::Task<> FirstPageFlow::tryAutoLogin(QPointer<FirstPage> page) {
    // Lives in the coroutine's frame across every co_await, so the limits are restored on
    // whichever path the function ends.
    const SplashTimeouts shortWaits;
    std::optional<User> last;
    // Kept for after the catch, so that all the handling of the failure stands in one place.
    std::exception_ptr lookupFailure;
    try {
        last = co_await db().usersDao().getLastLoggedInUser();
    } catch (...) {
        lookupFailure = std::current_exception();
    }
    if (lookupFailure) {
        ErrorHandler::handleError(lookupFailure, QStringLiteral("tryAutoLogin"), false);
        // Whom to resume is in the file: unread, the learner may well be signed in.
        if (page)
            page->showDataNotice(dataFileNotice(lookupFailure));
        co_return;
    }

    // The stored password is not read: the stored user is resumed without it.
    if (last && last->email && !last->email->isEmpty()) {
        const Result<UserVo> login = co_await UserBo::instance().resumeLogin(*last);
        // Only a storage failure stops here. Other refusals fall through to the login page at the
        // end, where the learner can sign in by hand.
        if (!login.success && login.code == UserBo::storageFailureCode) {
            if (page)
                page->showDataNotice(login.msg.value_or(QString()));
            co_return;
        }
        if (login.success) {
            // Resumed: from here on the learner is signed in, and a failure of the file says so
            // rather than opening the login.
            const Result<UserVo> user = co_await UserBo::instance().getLoggedInUser();
            // Stays null when the user could not be read at all, so the checks below look at the
            // result as well as at this pointer.
            std::exception_ptr restoreFailure;
            if (user.success && user.data) {
                try {
                    // Awaited before the home screen is opened, so that screen starts with the
                    // user already set.
                    co_await Global::setLoggedInUser(*user.data);
                } catch (...) {
                    restoreFailure = std::current_exception();
                }
            }
            if (!restoreFailure && user.success && user.data) {
                if (page && Navigator::instance())
                    Navigator::instance()->pushReplacementNamed(Routes::index, IndexPageArgs{4});
                // Returns even when the page is gone: the learner is signed in, and the login page
                // must not open.
                co_return;
            }
            if (restoreFailure)
                ErrorHandler::handleError(restoreFailure, QStringLiteral("tryAutoLogin"), false);
            if (page)
                page->showDataNotice(restoreFailure ? dataFileNotice(restoreFailure)
                                                    : QStringLiteral("本机数据读取失败，请稍后重试"));
            co_return;
        }
    }
    // Reached without a stored user, with an empty e-mail, or after a refused resume.
    if (page && Navigator::instance())
        Navigator::instance()->pushReplacementNamed(Routes::emailLogin);
}

// Every failed update passes through here before the login. m_hasNewVersion is still true at this
// point, so without the declined flag refresh() would show the prompt again, whose buttons no
// longer react. The page must be alive.
void FirstPageFlow::backToSplash(FirstPage* page) {
    page->m_isDownloading = false;
    page->m_isInstalling = false;
    page->m_upgradeDeclined = true;
    page->refresh();
}

// The page must be alive on entry; it is used unchecked up to the first wait, the download itself.
// Every failure ends in the login with the installed version.
QCoro::Task<> FirstPageFlow::downloadApkAndUpgrade(QPointer<FirstPage> page) {
    const QString url = Config::apkUrl();
    const std::optional<QString> name = AppUpdater::packageFileName(url);
    if (!name) {
        ToastUtil::error(QStringLiteral("安装包地址无效，仍使用旧版本"));
        backToSplash(page);
        co_await tryAutoLogin(page);
        co_return;
    }
    // Stored on the page as well, because installApk takes the path from there.
    const QString path = AppUpdater::getFilePath(*name);
    page->m_downloadPath = path;
    page->m_isDownloading = true;
    page->refresh();

    std::exception_ptr failure;
    std::optional<QString> statusToast;
    try {
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        const std::function<void(qint64, qint64)> onProgress = [page](qint64 received, qint64 total) {
            // The download may report progress after the page has gone, so the callback holds the
            // weak pointer and tests it on each call.
            if (page)
                page->setProgress(received, total);
        };
        co_await AppUpdater::downloadPackage(url, path, onProgress);
    } catch (const PackageDownloadError& e) {
        // An unexpected success status is told with its number, for example "status code: 204";
        // other errors go through the shared handler.
        if (e.isUnexpectedSuccessStatus())
            statusToast = QStringLiteral("download apk failed, status code: ") + QString::number(e.status());
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (statusToast || failure) {
        // Removes whatever part was written. This comes before the page is tested, so no partial
        // package is left behind when the page has gone.
        QFile::remove(path);
        if (statusToast)
            ToastUtil::error(*statusToast);
        else
            ErrorHandler::handleError(failure, QStringLiteral("下载新版本失败"));
        if (!page)
            co_return;
        backToSplash(page);
        co_await tryAutoLogin(page);
        co_return;
    }
    if (!page)
        co_return;
    // Both flags change before the one refresh(), so the ring stays on screen and the splash does
    // not flash up between the two stages.
    page->m_isDownloading = false;
    page->m_isInstalling = true;
    page->refresh();
    co_await installApk(page);
}

// The caller has just tested the page, and nothing is awaited before its last use here, so it
// needs no further test.
QCoro::Task<> FirstPageFlow::installApk(QPointer<FirstPage> page) {
    // The package is downloaded code: it is opened only when it is exactly the announced file.
    const QString path = page->m_downloadPath;
    // The digest came with the version file and was stored by showPrompt. On a mismatch the file
    // is deleted before the flow returns to the login.
    if (!AppUpdater::matchesSha256(path, page->m_announcedSha256)) {
        Global::logger().e(QStringLiteral("❌ 安装包校验失败，已删除: ") + documentsName(path));
        QFile::remove(path);
        ToastUtil::error(QStringLiteral("安装包校验失败，仍使用旧版本"));
        backToSplash(page);
        co_await tryAutoLogin(page);
        co_return;
    }
    // An empty std::function tests as false, so the system's opener is used unless another was
    // installed.
    const FirstPage::Opener opener =
        installedOpener() ? installedOpener() : FirstPage::Opener(openWithSystem);
    const std::optional<QString> refusal = opener(path);
    // No reason given means the package was handed over. The program then ends, so that the
    // installer finds it closed, and the ring stays on screen until it does.
    if (!refusal) {
        Global::logger().i(QStringLiteral("✅ 安装程序已启动，应用即将退出"));
        if (installedQuitter())
            installedQuitter()();
        else
            QApplication::quit();
        co_return;
    }
    // The opener's reason starts the message: "无法打开安装包" becomes "无法打开安装包，仍使用旧版本".
    ToastUtil::error(*refusal + QStringLiteral("，仍使用旧版本"));
    backToSplash(page);
    co_await tryAutoLogin(page);
}

FirstPage::FirstPage(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("first_page"));
    // The splash shows its own progress: the REST client's overlay stays off while it works.
    disableApiLoading = true;

    // Radius 6 to 24 pixels, opacity 0.1 to 0.28, and a start anywhere in the view, so the first
    // frame already looks mid-animation.
    for (int i = 0; i < bubbleCount; ++i) {
        Bubble b;
        b.radius = 6 + 18 * random01();
        b.speed = 0.0006 + 0.0016 * random01();
        b.opacity = 0.1 + 0.18 * random01();
        b.x = random01();
        b.y = random01();
        m_bubbles.append(b);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    m_splash = new SplashView(this);
    m_progress = new RingView(this);

    m_prompt = new QWidget(this);
    m_prompt->setObjectName(QStringLiteral("first_upgrade_prompt"));
    m_prompt->setAttribute(Qt::WA_StyledBackground, true);
    m_prompt->setStyleSheet(QStringLiteral("#first_upgrade_prompt { background: #E3F2FD; }"));
    auto* promptLayout = new QVBoxLayout(m_prompt);
    promptLayout->addStretch(1);
    auto* logo = new QLabel(m_prompt);
    logo->setPixmap(AccountArt::logo(64));
    logo->setAccessibleName(QStringLiteral("Welko单词 标志"));
    logo->setAlignment(Qt::AlignCenter);
    promptLayout->addWidget(logo);
    m_promptTitle = new QLabel(m_prompt);
    m_promptTitle->setObjectName(QStringLiteral("first_upgrade_title"));
    // Without this a QLabel guesses the format and could render markup found in a version name.
    m_promptTitle->setTextFormat(Qt::PlainText);
    m_promptTitle->setAlignment(Qt::AlignCenter);
    m_promptTitle->setFont(fixedPixelFont(18, true));
    promptLayout->addWidget(m_promptTitle);
    m_promptChanges = new QLabel(m_prompt);
    m_promptChanges->setObjectName(QStringLiteral("first_upgrade_changes"));
    // The version file comes from outside: its texts are shown as plain text only.
    m_promptChanges->setTextFormat(Qt::PlainText);
    m_promptChanges->setAlignment(Qt::AlignCenter);
    m_promptChanges->setWordWrap(true);
    promptLayout->addWidget(m_promptChanges);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* no = kit::button(QStringLiteral("否"), kit::Variant::danger, QStringLiteral("first_upgrade_no_btn"),
                           m_prompt);
    auto* yes = kit::button(QStringLiteral("是"), kit::Variant::success,
                            QStringLiteral("first_upgrade_yes_btn"), m_prompt);
    buttons->addWidget(no);
    buttons->addSpacing(24);
    buttons->addWidget(yes);
    buttons->addStretch(1);
    promptLayout->addLayout(buttons);
    promptLayout->addStretch(1);
    connect(no, &QPushButton::clicked, this, &FirstPage::declineUpgrade);
    connect(yes, &QPushButton::clicked, this, &FirstPage::acceptUpgrade);

    // What stops the splash, on the theme's own ground: the notice is read and answered, not watched.
    m_notice = new QWidget(this);
    m_notice->setObjectName(QStringLiteral("first_data_notice"));
    auto* noticeLayout = new QVBoxLayout(m_notice);
    noticeLayout->setContentsMargins(24, 24, 24, 24);
    noticeLayout->addStretch(1);
    auto* noticeCard = kit::card(m_notice);
    // The cast is unchecked: kit::card has to keep giving its card a QVBoxLayout.
    auto* noticeCardLayout = static_cast<QVBoxLayout*>(noticeCard->layout());
    noticeCardLayout->addWidget(
        kit::label(QStringLiteral("本机数据暂时无法使用"), kit::Role::title, noticeCard));
    m_noticeText = kit::label(QString(), kit::Role::error, noticeCard);
    m_noticeText->setObjectName(QStringLiteral("first_data_notice_text"));
    m_noticeText->setWordWrap(true);
    noticeCardLayout->addWidget(m_noticeText);
    auto* retry = kit::button(QStringLiteral("重试"), kit::Variant::primary,
                              QStringLiteral("first_data_retry_btn"), noticeCard);
    noticeCardLayout->addWidget(retry, 0, Qt::AlignRight);
    noticeLayout->addWidget(noticeCard);
    noticeLayout->addStretch(2);
    connect(retry, &QPushButton::clicked, this, &FirstPage::retryAfterDataNotice);

    // A QStackedWidget shows the first widget added, so the splash is visible before refresh() has
    // run.
    m_stack->addWidget(m_splash);
    m_stack->addWidget(m_prompt);
    m_stack->addWidget(m_progress);
    m_stack->addWidget(m_notice);

    // Started before the first paint, because animationValue() needs a running timer.
    m_elapsed.start();
    m_ticker.setInterval(tickMs);
    connect(&m_ticker, &QTimer::timeout, this, &FirstPage::tick);
    m_ticker.start();

    // Must stay last: a QCoro task runs at once up to its first wait, and it may call showPrompt,
    // which needs the labels and the stack built above.
    runDetached(FirstPageFlow::checkNewVersion(QPointer<FirstPage>(this)), QStringLiteral("checkNewVersion"));
}

// Gives the REST client its overlay back for the screens that follow.
FirstPage::~FirstPage() {
    disableApiLoading = false;
    m_ticker.stop();
}

void FirstPage::setOpener(Opener opener) {
    installedOpener() = std::move(opener);
}

void FirstPage::setQuitter(Quitter quitter) {
    installedQuitter() = std::move(quitter);
}

// The remainder starts each cycle at 0 again: 25000 ms leave 5000, which gives 0.25.
double FirstPage::animationValue() const {
    return double(m_elapsed.elapsed() % cycleMs) / cycleMs;
}

// Before the first report the lines read "0k" and "1k". Values are rounded, so 1536 bytes read
// "2k".
QStringList FirstPage::progressLines() const {
    const qint64 received = m_receivedBytes.value_or(0);
    const qint64 total = m_totalBytes.value_or(1024);
    return {QString::number(qRound64(received / 1024.0)) + QLatin1Char('k'),
            QString::number(qRound64(total / 1024.0)) + QLatin1Char('k')};
}

// The test of total avoids a division by zero for an empty package, and the bounds keep the ring
// from passing a full turn.
double FirstPage::progressFraction() const {
    const double received = double(m_receivedBytes.value_or(0));
    const double total = double(m_totalBytes.value_or(1024));
    return total > 0 ? qBound(0.0, received / total, 1.0) : 0.0;
}

void FirstPage::tick() {
    // One fixed step per tick, as the animation was designed; not scaled by the frame time.
    for (Bubble& b : m_bubbles) {
        // Comes to 0.96 of the speed, or about 0.0006 to 0.0021 of the height each tick. A bubble
        // needs roughly 8 to 29 seconds to cross the view.
        b.y -= b.speed * 60.0 / 1000.0 * 16.0;
        // Moved only once out of sight: in a view 600 high this is 30 pixels above the edge, more
        // than the largest radius of 24. It comes back at or up to a fifth of the height below the
        // bottom edge, so the bubbles do not return in step.
        if (b.y < -0.05) {
            b.y = 1.0 + 0.2 * random01();
            b.x = random01();
        }
    }
    // Hidden, the bubbles move on but cost no repaint.
    if (m_stack->currentWidget() == m_splash)
        m_splash->update();
}

// The order is the priority. The notice covers everything, a running download or installation
// hides the prompt although m_hasNewVersion is still set, and the prompt shows only while its
// question is open.
void FirstPage::refresh() {
    if (m_dataNotice)
        m_stack->setCurrentWidget(m_notice);
    else if (m_isDownloading || m_isInstalling)
        m_stack->setCurrentWidget(m_progress);
    else if (!m_hasNewVersion || m_upgradeDeclined)
        m_stack->setCurrentWidget(m_splash);
    else
        m_stack->setCurrentWidget(m_prompt);
    // Progress changes numbers without changing the view, and setCurrentWidget alone would then
    // repaint nothing.
    m_stack->currentWidget()->update();
    Q_EMIT stateChanged();
}

void FirstPage::showPrompt(qint64, const QString& verName, const QStringList& changes,
                           std::optional<QString> sha256) {
    m_hasNewVersion = true;
    m_verName = verName;
    m_changes = changes;
    m_announcedSha256 = std::move(sha256);
    m_promptTitle->setText(QStringLiteral("发现新版本 ") + verName);
    QStringList lines;
    for (const QString& change : changes)
        lines.append(QStringLiteral("• ") + change);
    // An empty line before the question: changes A and B give "• A", "• B", a blank line and
    // "是否升级？".
    lines.append(QString());
    lines.append(QStringLiteral("是否升级？"));
    m_promptChanges->setText(lines.join(QLatin1Char('\n')));
    refresh();
}

void FirstPage::showDataNotice(const QString& text) {
    // An empty text still counts as a notice, because refresh() tests only whether a value is
    // present.
    m_dataNotice = text;
    m_noticeText->setText(text);
    refresh();
    // Focused after refresh(), when the notice is the visible view, so the keyboard can answer it
    // at once.
    if (auto* retry = m_notice->findChild<QPushButton*>(QStringLiteral("first_data_retry_btn")))
        retry->setFocus(Qt::OtherFocusReason);
}

void FirstPage::retryAfterDataNotice() {
    // A second click finds the notice already cleared and does not start another login.
    if (!m_dataNotice)
        return;
    m_dataNotice.reset();
    refresh();
    runDetached(FirstPageFlow::tryAutoLogin(QPointer<FirstPage>(this)), QStringLiteral("tryAutoLogin"));
}

// A negative total means the size is unknown; it is stored as none, and the readers then use their
// default.
void FirstPage::setProgress(qint64 received, qint64 total) {
    m_isDownloading = true;
    m_receivedBytes = received;
    m_totalBytes = total >= 0 ? std::optional<qint64>(total) : std::nullopt;
    refresh();
}

// One answer counts, whichever button it came from: a double click would otherwise start two
// logins. The flag is never reset, so the prompt cannot be answered again.
void FirstPage::declineUpgrade() {
    if (m_answered)
        return;
    m_answered = true;
    m_upgradeDeclined = true;
    refresh();
    runDetached(FirstPageFlow::tryAutoLogin(QPointer<FirstPage>(this)), QStringLiteral("tryAutoLogin"));
}

// The prompt stays visible until the download sets its flag and refreshes.
void FirstPage::acceptUpgrade() {
    if (m_answered)
        return;
    m_answered = true;
    runDetached(FirstPageFlow::downloadApkAndUpgrade(QPointer<FirstPage>(this)),
                QStringLiteral("downloadApkAndUpgrade"));
}
