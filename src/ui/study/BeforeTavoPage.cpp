#include "ui/study/BeforeTavoPage.h"

#include "account/UserBo.h"
#include "common/Async.h"
#include "common/DarkMode.h"
#include "common/KeyValueStore.h"
#include "common/LoadingService.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "study/StudyBo.h"
#include "study/TavoLogic.h"
#include "ui/AppTheme.h"
#include "ui/GradientAppBar.h"
#include "ui/kit/Kit.h"
#include "ui/study/StudyListOpeners.h"

#include <QAbstractItemModel>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace {
int loadDelayMs = 500;

QString stepLabel(const QString& step) {
    if (step == QLatin1String("Word"))
        return QStringLiteral("英→中");
    if (step == QLatin1String("Meaning"))
        return QStringLiteral("中→英");
    return step;
}

bool isActive(const UserStudyStepVo& s) {
    return s.state == QLatin1String("Active");
}

// Clears disableApiLoading on every way out of a load.
struct ApiLoadingOff {
    ApiLoadingOff() { disableApiLoading = true; }
    ~ApiLoadingOff() { disableApiLoading = false; }
};

} // namespace

struct BeforeTavoFlow {
    static QCoro::Task<> loadData(QPointer<BeforeTavoPage> page);
    static QCoro::Task<> load(QPointer<BeforeTavoPage> page);
    static QCoro::Task<> saveStudyStep(QPointer<BeforeTavoPage> page);
    static QCoro::Task<> start(QPointer<BeforeTavoPage> page);
    static QCoro::Task<> openList(QPointer<BeforeTavoPage> page, int which);
    static QCoro::Task<> selectBook(QPointer<BeforeTavoPage> page);
};

// Loads never overlap: one asked for during a load runs once after it, so two preparations of the
// day never run at the same time.
QCoro::Task<> BeforeTavoFlow::loadData(QPointer<BeforeTavoPage> page) {
    if (!page)
        co_return;
    if (page->m_loading) {
        page->m_loadAgain = true;
        co_return;
    }
    page->m_loading = true;
    bool again = true;
    while (again) {
        page->m_loadAgain = false;
        // A redraw awaited before this pass began is the one it draws, whatever it draws.
        const int awaited = page->m_redrawsAwaited;
        co_await load(page);
        if (!page)
            co_return;
        ++page->m_loadsDone;
        for (; page->m_redrawsEnded < awaited; ++page->m_redrawsEnded)
            kit::redrawn(page);
        again = page->m_loadAgain;
    }
    page->m_loading = false;
    Q_EMIT page->loaded();
}

QCoro::Task<> BeforeTavoFlow::load(QPointer<BeforeTavoPage> page) {
    ApiLoadingOff loadingOff;
    if (!page || !page->isVisible())
        co_return;
    const Result<UserVo> user = co_await UserBo::instance().getLoggedInUser();
    if (!page)
        co_return;
    if (!user.success || !user.data) {
        ToastUtil::error(user.msg.value_or(QStringLiteral("用户未登录")));
        co_return;
    }
    const auto steps = co_await StudyBo::instance().getUserStudySteps();
    if (!page)
        co_return;
    if (!steps.success || !steps.data) {
        ToastUtil::error(steps.msg.value_or(QStringLiteral("获取学习步骤失败")));
        co_return;
    }
    std::vector<UserStudyStepVo> stepList = *steps.data;

    std::optional<Result<std::vector<int>>> plan;
    QString failure;
    try {
        plan = co_await StudyBo::instance().prepareForStudy();
    } catch (const std::exception& e) {
        failure = QStringLiteral("准备学习失败: ") + QString::fromUtf8(e.what());
    }
    if (!page)
        co_return;
    if (!plan) {
        ToastUtil::error(failure);
        co_return;
    }
    const bool shortOfWords = plan->code == QLatin1String("LEXVO-0012");
    if (!plan->success && !shortOfWords) {
        ToastUtil::error(plan->msg.value_or(QStringLiteral("准备学习失败")));
        co_return;
    }
    const std::vector<int> counts = plan->data.value_or(std::vector<int>{0, 0});
    const int fresh = counts.size() > 0 ? counts[0] : 0;
    const int review = counts.size() > 1 ? counts[1] : 0;
    const QString userId = user.data->id.value_or(QString());
    const Result<bool> daka = co_await UserBo::instance().hasDakaToday(userId);
    if (!page)
        co_return;

    page->m_user = user.data;
    page->m_steps = std::move(stepList);
    page->m_planResult = plan;
    page->m_newWords = fresh;
    page->m_reviewWords = review;
    page->m_total = fresh + review;
    // A failed check-in query shows the start button: studying again is harmless, hiding it is not.
    page->m_hasDakaToday = daka.data.value_or(false);
    page->m_loaded = true;
    page->renderPage();
}

QCoro::Task<> BeforeTavoFlow::saveStudyStep(QPointer<BeforeTavoPage> page) {
    if (!page)
        co_return;
    const std::vector<UserStudyStepVo> steps = page->m_steps;
    const auto saved = co_await StudyBo::instance().saveUserStudySteps(steps);
    if (!saved.success)
        ToastUtil::error(saved.msg.value_or(QStringLiteral("保存学习步骤失败")));
}

QCoro::Task<> BeforeTavoFlow::start(QPointer<BeforeTavoPage> page) {
    if (!page)
        co_return;
    if (page->selectedSteps().empty()) {
        ToastUtil::error(QStringLiteral("请至少选择一个学习方式"));
        co_return;
    }
    if (page->m_user && page->m_user->id) {
        const QString userId = *page->m_user->id;
        co_await db().userOpersDao().recordStartLearn(userId);
    }
    TavoPageArgs args;
    args.fromPage = TavoPageArgs::fromBeforeTavo;
    const QString text = args.toJson();
    co_await KeyValueStore::instance().setString(TavoPageArgs::storeKey, text);
    if (!page)
        co_return;
    if (Navigator* navigator = Navigator::instance())
        runDetached([](Navigator* n) -> QCoro::Task<> { co_await n->pushNamed(Routes::tavo); }(navigator),
                    QStringLiteral("打开学习页"));
}

QCoro::Task<> BeforeTavoFlow::openList(QPointer<BeforeTavoPage> page, int which) {
    if (!page)
        co_return;
    const bool finished = !(page->m_user && page->m_user->isTodayLearningStarted.value_or(false));
    const StudyListOpeners& o = StudyListOpeners::current();
    const auto& opener = which == 0 ? o.todayWords : which == 1 ? o.todayNewWords : o.todayOldWords;
    co_await opener(finished);
    if (page)
        page->scheduleLoad();
}

QCoro::Task<> BeforeTavoFlow::selectBook(QPointer<BeforeTavoPage> page) {
    Navigator* navigator = Navigator::instance();
    if (!navigator)
        co_return;
    co_await navigator->pushNamed(Routes::selectBook);
    if (page)
        page->scheduleLoad();
}

void BeforeTavoPage::setLoadDelayMs(int ms) {
    loadDelayMs = ms;
}

BeforeTavoPage::BeforeTavoPage(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("before_tavo_page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_backButton = GradientAppBar::createBackButton();
    outer->addWidget(AppTheme::createGradientAppBar(QStringLiteral("今日学习计划"), m_backButton, this));
    auto* tagline = kit::label(QStringLiteral("开始你的学习之旅"), kit::Role::subtitle, this);
    tagline->setContentsMargins(16, 8, 16, 0);
    outer->addWidget(tagline);

    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);

    auto* loading = new QWidget(m_stack);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    QProgressBar* spinner = kit::busyIndicator(QStringLiteral("加载中"), loading);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLayout->addWidget(kit::label(QStringLiteral("正在加载学习计划..."), kit::Role::muted, loading), 0,
                             Qt::AlignHCenter);
    loadingLayout->addStretch();
    m_stack->addWidget(loading);

    auto* scroll = kit::scrollArea(m_stack);
    m_content = new QWidget(scroll);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_content);
    m_stack->addWidget(scroll);

    m_announcer = kit::announcer(this);

    m_loadTimer = new QTimer(this);
    m_loadTimer->setSingleShot(true);
    connect(m_loadTimer, &QTimer::timeout, this, &BeforeTavoPage::startLoad);
    connect(&DarkMode::instance(), &DarkMode::changed, this, [this] { scheduleLoad(); });
    QTimer::singleShot(0, this, [this] { scheduleLoad(); });
}

BeforeTavoPage::~BeforeTavoPage() = default;

void BeforeTavoPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown as the home screen's tab the page has no way back; opened as its own route it has.
    if (m_backButton) {
        const Navigator* navigator = Navigator::instance();
        m_backButton->setVisible(navigator && navigator->currentRoute() != Routes::index);
    }
    // Shown again after the study or the check-in, however the learner came back: the plan shows the
    // day as it is now (checked in, no start button), never an offer to study and check in again.
    // The focus given back to the page (a page over it closed) waits for that load's redraw: given back
    // first, the control was told, then its redrawn twin again (a figure changed in the list).
    if (std::exchange(m_shownBefore, true)) {
        ++m_redrawsAwaited;
        kit::awaitRedraw(this);
        scheduleLoad();
    }
}

// The pause is the page's own timer rather than a sleep inside the load: a page closed during the pause
// (or an application that quits) then leaves no load suspended on a timer that never fires.
void BeforeTavoPage::scheduleLoad() {
    if (loadDelayMs <= 0) {
        startLoad();
        return;
    }
    if (!m_loadTimer->isActive())
        m_loadTimer->start(loadDelayMs);
}

void BeforeTavoPage::startLoad() {
    runDetached(BeforeTavoFlow::loadData(QPointer<BeforeTavoPage>(this)), QStringLiteral("加载学习计划"));
}

std::vector<UserStudyStepVo> BeforeTavoPage::selectedSteps() const {
    std::vector<UserStudyStepVo> out;
    for (const auto& s : m_steps)
        if (isActive(s))
            out.push_back(s);
    return out;
}

void BeforeTavoPage::toggleStep(int row) {
    if (row < 0 || row >= static_cast<int>(m_steps.size()))
        return;
    auto& s = m_steps[static_cast<size_t>(row)];
    s.state = isActive(s) ? QStringLiteral("Inactive") : QStringLiteral("Active");
    renderStudySteps();
    runDetached(BeforeTavoFlow::saveStudyStep(QPointer<BeforeTavoPage>(this)),
                QStringLiteral("保存学习步骤"));
}

void BeforeTavoPage::reorderData(int from, int to) {
    const int n = static_cast<int>(m_steps.size());
    if (from < 0 || from >= n)
        return;
    if (from < to)
        to -= 1;
    to = std::clamp(to, 0, n - 1);
    UserStudyStepVo moved = m_steps[static_cast<size_t>(from)];
    m_steps.erase(m_steps.begin() + from);
    m_steps.insert(m_steps.begin() + to, moved);
    for (int i = 0; i < n; ++i)
        m_steps[static_cast<size_t>(i)].index = i;
    renderStudySteps();
    // The moved step stays the one the keys act on.
    if (m_stepList)
        m_stepList->setCurrentRow(to);
    runDetached(BeforeTavoFlow::saveStudyStep(QPointer<BeforeTavoPage>(this)),
                QStringLiteral("保存学习步骤"));
}

void BeforeTavoPage::onRowsMoved(int from, int to) {
    if (m_rendering)
        return;
    // The list has moved its row already; the steps follow, then the list is drawn again from them.
    QTimer::singleShot(0, this, [this, from, to] { reorderData(from, to); });
}

void BeforeTavoPage::renderStudySteps() {
    if (!m_stepList)
        return;
    if (stepsShown())
        return;
    m_rendering = true;
    // The list is drawn afresh after every change; the row the learner was on stays the current one,
    // so that the keys go on acting on it.
    const int current = m_stepList->currentRow();
    m_stepList->clear();
    for (const auto& s : m_steps) {
        auto* item = new QListWidgetItem(stepLabel(s.studyStep) + QStringLiteral("    ☰"), m_stepList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        item->setCheckState(isActive(s) ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(QStringLiteral("点击切换，拖动排序"));
        item->setData(Qt::AccessibleTextRole, stepLabel(s.studyStep));
        item->setSizeHint(QSize(0, 44));
    }
    m_stepList->setFixedHeight(static_cast<int>(m_steps.size()) * 44 + 6);
    if (current >= 0 && m_stepList->count() > 0)
        m_stepList->setCurrentRow(std::min(current, m_stepList->count() - 1));
    m_rendering = false;
}

// The list shows the steps as they are: drawn again, its current row would be told to a screen reader
// once more.
bool BeforeTavoPage::stepsShown() const {
    if (m_stepList->count() != static_cast<int>(m_steps.size()))
        return false;
    for (int row = 0; row < m_stepList->count(); ++row) {
        const UserStudyStepVo& step = m_steps[static_cast<size_t>(row)];
        const QListWidgetItem* item = m_stepList->item(row);
        if (item->data(Qt::AccessibleTextRole).toString() != stepLabel(step.studyStep) ||
            item->checkState() != (isActive(step) ? Qt::Checked : Qt::Unchecked))
            return false;
    }
    return m_stepList->count() > 0;
}

bool BeforeTavoPage::eventFilter(QObject* watched, QEvent* event) {
    // Space and Return on a step do what a click does (the list's own keys would only select it).
    if (m_stepList && watched == m_stepList && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool press =
            key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (press && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            m_stepList->currentRow() >= 0) {
            if (!key->isAutoRepeat())
                toggleStep(m_stepList->currentRow());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BeforeTavoPage::renderPage() {
    // Every showing loads the plan again (back from the study, the check-in, a theme switch): what
    // shows the same is kept, so that the control the learner is on stays (a screen reader heard
    // 开始学习 twice on each return from the study); a part that changed hands the focus to its redrawn
    // twin. The steps list is compared by its rows.
    // The check-in replaced 开始学习: the learner hears that it was made (the focus goes to the control
    // before, which does not tell it).
    const bool offeredStart =
        m_part && m_part->findChild<QWidget*>(QStringLiteral("before_tavo_start_learn_btn")) != nullptr;
    QWidget* built = buildContent();
    if (m_part) {
        m_part = kit::redrawParts(m_part, built, QStringLiteral("before_tavo_study_steps"));
    } else {
        m_contentLayout->addWidget(built);
        m_part = built;
    }
    m_stepList = m_part->findChild<QListWidget*>(QStringLiteral("before_tavo_study_steps"));
    renderStudySteps();
    m_stack->setCurrentIndex(1);
    if (offeredStart && m_part->findChild<QWidget*>(QStringLiteral("before_tavo_daka_done")))
        kit::announce(m_announcer, QStringLiteral("今日已打卡"));
}

QWidget* BeforeTavoPage::buildContent() {
    auto* part = new QWidget;
    auto* box = new QVBoxLayout(part);
    box->setContentsMargins(16, 12, 16, 16);
    box->setSpacing(12);
    m_stepList = nullptr;

    // Study steps
    QFrame* steps = kit::card(part);
    steps->layout()->addWidget(kit::label(QStringLiteral("学习方式"), kit::Role::title, steps));
    m_stepList = new QListWidget(steps);
    m_stepList->setObjectName(QStringLiteral("before_tavo_study_steps"));
    m_stepList->setAccessibleName(QStringLiteral("学习方式"));
    m_stepList->setDragDropMode(QAbstractItemView::InternalMove);
    m_stepList->setDefaultDropAction(Qt::MoveAction);
    m_stepList->setFrameShape(QFrame::NoFrame);
    m_stepList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stepList->installEventFilter(this);
    connect(m_stepList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { toggleStep(m_stepList->row(item)); });
    // A screen reader's Toggle on a step does what a click does (Qt's own would only select the row).
    kit::RowAccess access;
    access.activate = [this](int row) { toggleStep(row); };
    kit::makeRowsAccessible(m_stepList, access);
    connect(
        m_stepList->model(), &QAbstractItemModel::rowsMoved, this,
        [this](const QModelIndex&, int start, int, const QModelIndex&, int row) { onRowsMoved(start, row); });
    steps->layout()->addWidget(m_stepList);
    renderStudySteps();
    box->addWidget(steps);

    // Overview
    QFrame* overview = kit::card(part);
    overview->layout()->addWidget(kit::label(QStringLiteral("今日学习概览"), kit::Role::title, overview));
    auto* tiles = new QGridLayout;
    tiles->setSpacing(10);
    auto tile = [&](const QString& key, int value, const QString& caption, int which, bool large) {
        auto* b = kit::button(QString::number(value) + QLatin1Char('\n') + caption, kit::Variant::secondary,
                              key, overview);
        b->setAccessibleName(caption + QLatin1Char(' ') + QString::number(value));
        b->setMinimumHeight(large ? 96 : 64);
        b->setProperty("tile", large ? "large" : "small");
        connect(b, &QPushButton::clicked, this, [this, which] {
            runDetached(BeforeTavoFlow::openList(QPointer<BeforeTavoPage>(this), which),
                        QStringLiteral("打开词表"));
        });
        return b;
    };
    tiles->addWidget(tile(QStringLiteral("before_tavo_today_words"), m_total.value_or(0),
                          QStringLiteral("今日单词"), 0, true),
                     0, 0, 1, 2);
    tiles->addWidget(tile(QStringLiteral("before_tavo_new_words"), m_newWords.value_or(0),
                          QStringLiteral("新词"), 1, false),
                     1, 0);
    tiles->addWidget(tile(QStringLiteral("before_tavo_old_words"), m_reviewWords.value_or(0),
                          QStringLiteral("旧词"), 2, false),
                     1, 1);
    static_cast<QVBoxLayout*>(overview->layout())->addLayout(tiles);
    box->addWidget(overview);

    auto startButton = [this, part](const QString& text, const QString& key) {
        auto* b = kit::button(text, kit::Variant::primary, key, part);
        kit::setIcon(b, QStringLiteral("play"), &AppColors::onFill, 16);
        b->setMinimumHeight(window() && window()->width() > 600 ? 56 : 46);
        connect(b, &QPushButton::clicked, this, [this] {
            runDetached(BeforeTavoFlow::start(QPointer<BeforeTavoPage>(this)), QStringLiteral("开始学习"));
        });
        return b;
    };
    if (m_planResult && m_planResult->success) {
        if (m_hasDakaToday) {
            auto* done = kit::label(QStringLiteral("✓ 今日已打卡"), kit::Role::success, part);
            done->setObjectName(QStringLiteral("before_tavo_daka_done"));
            done->setAlignment(Qt::AlignCenter);
            box->addWidget(done);
        } else {
            box->addWidget(
                startButton(QStringLiteral("开始学习"), QStringLiteral("before_tavo_start_learn_btn")));
        }
    } else if (m_planResult && m_planResult->code == QLatin1String("LEXVO-0012")) {
        QFrame* warn = kit::card(part);
        warn->setObjectName(QStringLiteral("before_tavo_short_panel"));
        warn->layout()->addWidget(kit::label(QStringLiteral("⚠ 没有取到足够单词"), kit::Role::error, warn));
        auto* row = new QHBoxLayout;
        auto* choose = kit::button(QStringLiteral("选择词书"), kit::Variant::secondary,
                                   QStringLiteral("before_tavo_select_book_btn"), warn);
        connect(choose, &QPushButton::clicked, this, [this] {
            runDetached(BeforeTavoFlow::selectBook(QPointer<BeforeTavoPage>(this)),
                        QStringLiteral("选择词书"));
        });
        row->addWidget(choose);
        const int total = m_total.value_or(0);
        const int perDay = m_user ? m_user->wordsPerDay.value_or(0) : 0;
        if (total > 0 && total < perDay)
            row->addWidget(
                startButton(QStringLiteral("继续学习"), QStringLiteral("before_tavo_continue_btn")));
        static_cast<QVBoxLayout*>(warn->layout())->addLayout(row);
        box->addWidget(warn);
    }
    box->addStretch();
    return part;
}
