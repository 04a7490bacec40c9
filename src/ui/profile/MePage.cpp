/*
 * Draws the learner's own tab from a ProfileModel: whenever the model signals a change, rebuild()
 * builds a complete new content tree and lets kit::redrawParts() bring it together with the one on
 * show. The book list takes its own path: loadBooks() reads the cards, fillBooks() compares them
 * with those on show, and showBooksPart() swaps them. Changes made on a DictCard are kept in
 * m_cardRows, so that a load with the older row does not undo them on screen. The section builders
 * need a ready model, which rebuild() checks first. Coroutines that return to a widget hold it by
 * QPointer and check it after waiting.
 */
#include "ui/profile/MePage.h"

#include "account/UserBo.h"
#include "common/AppError.h"
#include "common/Async.h"
#include "common/DarkMode.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "ui/AppTheme.h"
#include "ui/Router.h"
#include "ui/kit/Kit.h"
#include "ui/profile/DbViewPage.h"
#include "ui/profile/DictDownloadDialog.h"
#include "ui/profile/ProfileScreens.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroSignal>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// fromRgba() keeps the alpha byte, which QColor's constructor from a plain number ignores.
QColor argb(quint32 v) {
    return QColor::fromRgba(v);
}

// A titled section: a card with its title on top.
QFrame* section(const QString& title, QWidget* parent) {
    QFrame* card = kit::card(parent);
    card->layout()->addWidget(kit::label(title, kit::Role::title, card));
    return card;
}

// The cast is not checked: the widget must already have a QVBoxLayout, as bareColumn() gives it. A
// null or different layout would make the calls on the result undefined.
QVBoxLayout* vbox(QWidget* w) {
    return static_cast<QVBoxLayout*>(w->layout());
}

// A column without margins of its own, for a part swapped whole.
QVBoxLayout* bareColumn(QWidget* w) {
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

} // namespace

// ---- avatar ----------------------------------------------------------------------------------------

namespace {

// A round avatar with the learner's initial.
class Avatar : public QWidget {
public:
    Avatar(QString initial, QWidget* parent)
        : QWidget(parent)
        , m_initial(std::move(initial)) {
        setAccessibleName(qs("头像"));
        // The initial is painted and appears in no child label, so the property is where other
        // code can read what the widget shows. DakaGrid and ProgressRing below do the same.
        setProperty("welkoLook", m_initial);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(AppTheme::brandColor));
        // One pixel is left free on each side so that the smoothed edge of the circle is not cut
        // off by the widget's border.
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        QFont f = font();
        // Two fifths of the height: 24 pixels for an avatar of 60 and 32 for one of 80.
        f.setPixelSize(height() * 2 / 5);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, m_initial);
    }

private:
    QString m_initial;
};

} // namespace

// ---- 30-day grid ------------------------------------------------------------------------------------

DakaGrid::DakaGrid(QStringList states, QWidget* parent)
    : QWidget(parent)
    , m_states(std::move(states)) {
    setObjectName(qs("me_daka_grid"));
    setProperty("welkoLook", m_states.join(QLatin1Char(',')));
    // The states run from the oldest day to today, so the last entry answers for today. An empty
    // list gives a count of 0 and today as not done.
    int dakaed = 0;
    for (const QString& s : m_states)
        if (s == QStringLiteral("DAKAED"))
            ++dakaed;
    setAccessibleName(qs("最近30天打卡记录：已打卡 %1 天，今天%2")
                          .arg(dakaed)
                          .arg(!m_states.isEmpty() && m_states.last() == QStringLiteral("DAKAED")
                                   ? qs("已打卡")
                                   : qs("未打卡")));
    // With this flag a layout asks heightForWidth(), which keeps the cells twice as wide as they
    // are high whatever width the tab has.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize DakaGrid::sizeHint() const {
    return {320, heightForWidth(320)};
}

// Three rows of ten cells, with 2 pixels of gap for each. A width of 320 gives cells 30 wide and
// 15 high, and a height of 3 * (15 + 2) = 51. It must use the same measures as cellRect(), or the
// last row would not fit.
int DakaGrid::heightForWidth(int width) const {
    const double cell = (width - 20) / 10.0;
    return static_cast<int>(3 * (cell / 2 + 2));
}

// Index 0 is the top left cell and ten cells make a row. At a width of 320, index 13 is row 1,
// column 3: its left edge is 3 * 32 + 1 = 97 and its top 17 + 1 = 18, with a size of 30 by 15.
QRect DakaGrid::cellRect(int index) const {
    const double cw = (width() - 20) / 10.0;
    const double ch = cw / 2;
    const double rowWidth = 10 * (cw + 2);
    const double left = (width() - rowWidth) / 2;
    const int row = index / 10;
    const int col = index % 10;
    return QRectF(left + col * (cw + 2) + 1, row * (ch + 2) + 1, cw, ch).toRect();
}

void DakaGrid::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    small.setPointSize(8);
    p.setFont(small);
    // Thirty cells are drawn whatever the length of the list: value() gives an empty string past
    // its end, and such a cell takes the colour that dakaStatusColor() has for that.
    for (int i = 0; i < 30; ++i) {
        const QString state = m_states.value(i);
        const QRect r = cellRect(i);
        p.setPen(Qt::NoPen);
        p.setBrush(argb(Profile::dakaStatusColor(state)));
        p.drawRoundedRect(r, 3, 3);
        // Cell 29 is the last one and stands for today, cell 28 for yesterday; the other cells
        // carry no text.
        const QString text = i == 29 ? qs("今天") : i == 28 ? qs("昨天") : QString();
        if (!text.isEmpty()) {
            p.setPen(AppTheme::readableOn(argb(Profile::dakaStatusColor(state)),
                                          palette().color(QPalette::Window)));
            p.drawText(r, Qt::AlignCenter, text);
        }
    }
}

// ---- progress ring ----------------------------------------------------------------------------------

ProgressRing::ProgressRing(double fraction, int percent, QWidget* parent)
    : QWidget(parent)
    , m_fraction(fraction)
    , m_percent(percent) {
    setFixedSize(58, 58);
    setAccessibleName(qs("学习进度 %1%").arg(percent));
    setProperty("welkoLook", fraction);
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is 4 wide and drawn half outside this rectangle, so the ring reaches from 2 to 56
    // and stays inside the fixed 58 pixels.
    const QRectF r(4, 4, 50, 50);
    QPen track(palette().color(QPalette::Mid), 4);
    p.setPen(track);
    p.drawEllipse(r);
    QPen arc(QColor::fromRgba(AppTheme::brandColor), 4);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // A fraction above 1 draws one full circle and a negative one none. The percent printed in the
    // middle is a separate value and is not limited here.
    const double f = std::clamp(m_fraction, 0.0, 1.0);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. Starting
    // at 90 degrees puts the beginning at the top, and the minus sign turns it clockwise: a
    // fraction of 0.25 spans -1440, a quarter to the right.
    p.drawArc(r, 90 * 16, -static_cast<int>(f * 360 * 16));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r, Qt::AlignCenter, qs("%1%").arg(m_percent));
}

// ---- word-book card ---------------------------------------------------------------------------------

DictCard::DictCard(LearningDict learningDict, Dict dict, QWidget* parent)
    : QFrame(parent)
    , m_current(std::move(learningDict))
    , m_dict(std::move(dict)) {
    setProperty("card", true);
    setObjectName(qs("me_learning_dict_") + m_dict.id);
    // The book's name is the card's: a screen reader says it as the focus enters the card, before the
    // control (every card has its own 优先取词, 查看单词 and 删除, alike to a listener without it).
    setAccessibleName(Profile::withoutDict(m_dict.name));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(14, 12, 14, 10);
    rebuild();
    // The word count of this book is read separately. The card is already drawn with a total of 0
    // and is drawn again when the number comes.
    if (isRawBook()) {
        QPointer<DictCard> self(this);
        const QString id = m_dict.id;
        // The lambda captures nothing and gets its values as parameters: parameters are copied
        // into the coroutine's frame, whereas captures stay in the lambda object, which is gone
        // once this statement ends. The other coroutines started this way in the cards and the tab
        // follow the same rule.
        runDetached(
            [](QPointer<DictCard> card, QString dictId) -> QCoro::Task<> {
                const qint64 n = co_await ProfileModel::rawBookWordCount(dictId);
                if (!card)
                    co_return;
                card->m_actualWordCount = n;
                card->rebuild();
            }(self, id),
            qs("获取生词本单词数量"));
    }
}

// Recognised by its name alone. The answer decides where the word total comes from, what the
// remove button says, and whether it clears the book or deletes it.
bool DictCard::isRawBook() const {
    return m_dict.name == Profile::rawDictName;
}

// Builds the card's content again from m_current, m_dict and m_actualWordCount, so these must be
// up to date before the call. The card itself, its layout and its signals stay.
void DictCard::rebuild() {
    // The focus on one of the card's buttons (优先取词 just ticked) goes to its redrawn twin; deleted
    // with the old content, it went nowhere.
    QWidget* old = m_content;
    m_content = new QWidget;
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Until the count has been read, value_or(0) stands in for it. Other books use the count
    // stored with them.
    const qint64 total = isRawBook() ? m_actualWordCount.value_or(0) : m_dict.wordCount;
    const qint64 position = m_current.currentWordSeq.value_or(0);
    const Profile::CardProgress progress = Profile::cardProgress(position, total);
    auto* top = new QHBoxLayout;
    top->addWidget(new ProgressRing(progress.fraction, progress.percent, m_content));
    auto* texts = new QVBoxLayout;
    const QString name = Profile::withoutDict(m_dict.name);
    auto* title = kit::label(name, kit::Role::title, m_content);
    // With no minimum and an ignored size hint, a long title cannot widen the card; the tooltip
    // still gives the name in full.
    title->setMinimumWidth(0);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setToolTip(name);
    texts->addWidget(title);
    texts->addWidget(kit::label(qs("%1 / %2").arg(position).arg(total), kit::Role::subtitle, m_content));
    top->addLayout(texts, 1);
    layout->addLayout(top);

    auto* actions = new QHBoxLayout;
    auto* priority = new QCheckBox(qs("优先取词"), m_content);
    priority->setObjectName(qs("me_dict_priority_") + m_dict.id);
    priority->setChecked(m_current.isPrivileged);
    // clicked follows a press and not setChecked(), so drawing the stored state on the box does
    // not save it again.
    connect(priority, &QCheckBox::clicked, this, [this] { togglePriority(); });
    auto* view =
        kit::button(qs("☰ 查看单词"), kit::Variant::text, qs("me_dict_view_") + m_dict.id, m_content);
    connect(view, &QPushButton::clicked, this, [this] { viewWords(); });
    auto* remove = kit::button(isRawBook() ? qs("✖ 清空") : qs("✖ 删除"), kit::Variant::text,
                               qs("me_dict_remove_") + m_dict.id, m_content);
    kit::setVariant(remove, kit::Variant::danger);
    connect(remove, &QPushButton::clicked, this, [this] { clearOrDelete(); });
    actions->addWidget(priority, 1, Qt::AlignCenter);
    actions->addWidget(view, 1, Qt::AlignCenter);
    actions->addWidget(remove, 1, Qt::AlignCenter);
    layout->addLayout(actions);
    // The first call comes from the constructor and has nothing to replace, so the content goes
    // into the layout; later calls swap it in place.
    if (old)
        kit::replacePart(old, m_content);
    else
        m_layout->addWidget(m_content);
}

// Sends a copy of the row as it is now to the model, which answers with the changed row, or with
// nothing if it was not saved. The card takes over the new row before it tells the tab, where
// booksPart() records it for later loads.
void DictCard::togglePriority() {
    runDetached(
        [](QPointer<DictCard> card, LearningDict row) -> QCoro::Task<> {
            const std::optional<LearningDict> changed = co_await ProfileModel::togglePrivileged(row);
            if (!card)
                co_return;
            if (changed) {
                card->m_current = *changed;
                Q_EMIT card->rowChanged(*changed);
            }
            // The box the learner ticked already shows what was saved: it stays, and a screen reader
            // is not told a twin of it ("not checked", then "优先取词 check box not checked"). Not saved,
            // the card shows again what is stored.
            auto* priority = card->findChild<QCheckBox*>(qs("me_dict_priority_") + card->m_dict.id);
            if (!changed || !priority || priority->isChecked() != card->m_current.isPrivileged)
                card->rebuild();
        }(QPointer<DictCard>(this), m_current),
        qs("切换优先取词"));
}

// Opens the word list and emits changed once that call has ended, to which the tab answers with a
// reload. If opening fails, a toast says so and no reload is asked for.
void DictCard::viewWords() {
    runDetached(
        [](QPointer<DictCard> card, QString dictId) -> QCoro::Task<> {
            std::exception_ptr failure;
            try {
                co_await ProfileLists::toDictWordsListPage(dictId, false);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                ToastUtil::error(qs("无法打开词书"));
                co_return;
            }
            if (card)
                Q_EMIT card->changed();
        }(QPointer<DictCard>(this), m_dict.id),
        qs("查看词书单词"));
}

// Clearing and deleting end differently. A cleared book keeps its card, which redraws itself and
// reports the new row through rowChanged; a deleted one emits changed, and the reload that follows
// brings the list without it. The row, the book and the kind are copies from the moment of the
// press, so they do not depend on the card while the question is open.
void DictCard::clearOrDelete() {
    runDetached(
        [](QPointer<DictCard> card, LearningDict row, Dict dict, bool raw) -> QCoro::Task<> {
            const QString text = raw ? qs("确实要清空\"") + dict.name + qs("\"中的单词?")
                                     : qs("确实要删除词书(") + Profile::withoutDict(dict.name) + qs(")?");
            const QString title = qs("确认");
            const QString yes = qs("是");
            const QString no = qs("否");
            const bool confirmed = co_await kit::confirm(card, title, text, yes, no, true);
            if (!confirmed || !card)
                co_return;
            std::exception_ptr failure;
            try {
                if (raw) {
                    const LearningDict fresh = co_await ProfileModel::clearRawBook(row);
                    if (card) {
                        // The new row and the count of 0 are both set before rebuild(), which
                        // reads them to draw the figures and the ring.
                        card->m_current = fresh;
                        card->m_actualWordCount = 0;
                        Q_EMIT card->rowChanged(fresh);
                        card->rebuild();
                    }
                } else {
                    co_await ProfileModel::deleteLearningBook(row);
                    if (card)
                        Q_EMIT card->changed();
                }
            } catch (...) {
                failure = std::current_exception();
            }
            // Reported even when the card has been destroyed meanwhile, because the handler needs
            // nothing from it.
            if (failure)
                ErrorHandler::handleError(failure, raw ? qs("清空生词本") : qs("删除词书"), true);
        }(QPointer<DictCard>(this), m_current, m_dict, isRawBook()),
        qs("删除或清空词书"));
}

// ---- the tab ----------------------------------------------------------------------------------------

MePage::MePage(QWidget* parent)
    : QWidget(parent)
    , m_model(ProfileModel::create()) {
    setObjectName(qs("me_page"));
    setAccessibleName(qs("我的"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* noBack = new QWidget;
    noBack->setFixedWidth(48); // as wide as the refresh control, so that the title stays centred
    QWidget* bar = AppTheme::createGradientAppBar(qs("我的"), noBack, this);
    // A tab's title bar: no way back, the title centred.
    if (auto* title = bar->findChild<QLabel*>(qs("app_bar_title")))
        title->setAlignment(Qt::AlignCenter);
    // A failed load asks the learner to refresh: here is where (F5 presses it too). It rests while a
    // load it started runs: a press meanwhile does nothing. It stays enabled, as a disabled control
    // with the focus would hand the focus on to a filler of the tab.
    auto* refresh = kit::appBarRefreshButton(qs("me_refresh_btn"), bar);
    connect(refresh, &QToolButton::clicked, this, [this, refresh] {
        if (refresh->property("welkoLoading").toBool())
            return;
        refresh->setProperty("welkoLoading", true);
        refresh->setAccessibleDescription(qs("加载中"));
        // The coroutine shares ownership of the model, so the load can run to its end after the
        // tab is gone; the button is held weakly and checked before it is touched.
        runDetached(
            [](std::shared_ptr<ProfileModel> model, QPointer<QToolButton> button) -> QCoro::Task<> {
                co_await model->loadData();
                if (button) {
                    button->setProperty("welkoLoading", false);
                    button->setAccessibleDescription(QString());
                }
            }(m_model, QPointer<QToolButton>(refresh)),
            qs("刷新我的页面"));
    });
    bar->layout()->addWidget(refresh);
    outer->addWidget(bar);
    auto* holder = new QWidget(this);
    m_stack = new QStackedLayout(holder);
    // The stack has two pages, the busy indicator and the scroll area. rebuild() shows the first
    // until the model is ready.
    m_loading = new QWidget(holder);
    auto* loadingLayout = new QVBoxLayout(m_loading);
    QProgressBar* busy = kit::busyIndicator(qs("加载中"), m_loading);
    busy->setFixedWidth(160);
    busy->setObjectName(qs("me_loading"));
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(busy, 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    m_scroll = kit::scrollArea(holder);
    // A scroll bar that is always there keeps the content's width the same whether the content is
    // long or short, so parts whose height follows from their width, such as the grid of days, do
    // not change size when the length does.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The content is swapped under a holder that stays, so that the old content is still there, with
    // the focus, while the new one comes.
    auto* contentHolder = new QWidget;
    auto* contentLayout = new QVBoxLayout(contentHolder);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidget(contentHolder);
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_scroll);
    outer->addWidget(holder, 1);
    QScrollBar* vertical = m_scroll->verticalScrollBar();
    // New content gets its full height only when it is laid out. Each change of the range is
    // therefore a new chance to return to the place that waits in m_pendingScroll.
    connect(vertical, &QScrollBar::rangeChanged, this, [this] { restoreScroll(); });
    // The learner's own scrolling wins over a place still waiting to come back.
    connect(vertical, &QScrollBar::actionTriggered, this, [this] { m_pendingScroll.reset(); });

    // The model is shared with running coroutines and may outlive the tab, so the opener holds the
    // tab weakly. With the tab gone the download dialog opens without a parent.
    QPointer<MePage> self(this);
    m_model->setDownloadDialogOpener([self](QList<DictVo> dicts) -> QCoro::Task<> {
        QWidget* parent = self ? self->window() : nullptr;
        co_await DictDownloadDialog::run(parent, dicts);
    });
    connect(m_model.get(), &ProfileModel::changed, this, &MePage::rebuild);
    // Called before anything has been loaded, so that the tab has its colours and shows the busy
    // indicator from the start.
    rebuild();
    // The first load runs after the first frame.
    QTimer::singleShot(0, this, [this] { reload(); });
}

// Coroutines may still own a share of the model, so letting go of m_model does not necessarily
// destroy it; unmount() tells it that the tab has gone.
MePage::~MePage() {
    m_model->unmount();
}

// Starts a load and returns at once. Code that must continue after the load awaits reloadNow()
// instead.
void MePage::reload() {
    runDetached(reloadNow(), qs("加载我的页面"));
}

QCoro::Task<> MePage::reloadNow() {
    // The copy lives in the coroutine's frame and keeps the model alive if the tab is destroyed
    // during the load. No member of the tab is read after the wait.
    std::shared_ptr<ProfileModel> model = m_model;
    co_await model->loadData();
}

// Runs on every change the model signals, so several times in one load. It must cope with a model
// that is not ready, with no content yet, and with content that the learner is using at that
// moment.
void MePage::rebuild() {
    // Set before the check below, so the loading view has the right background for day or night
    // too.
    QPalette pal = palette();
    pal.setColor(QPalette::Window,
                 m_model->isDarkMode() ? QColor(0x12, 0x12, 0x12) : QColor(0xF2, 0xF3, 0xF5));
    setPalette(pal);
    if (!m_model->isReady()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    // A load redraws the tab after each of its steps: content that shows what the tab shows already is
    // kept, so that the learner's control stays (a screen reader heard the focus pass through the
    // window several times on each return from 选择词书), and of content that changed only the sections
    // that changed are swapped (a figure changed in 统计 leaves a book card's control as it was). A
    // control in a swapped section hands the focus to its redrawn twin. The book list is compared by
    // its rows.
    QWidget* built = buildContent();
    // The first content goes straight into the holder. From then on redrawParts() decides between
    // the old tree and the new one: when it returns m_content itself the place in the scroll area
    // is untouched, and any other result needs that place restored.
    if (!m_content) {
        m_scroll->widget()->layout()->addWidget(built);
        m_content = built;
    } else {
        // Content swapped whole starts at the top; the place the learner was at comes back once the
        // content is laid out again, which for a tab hidden under another screen is when it shows
        // again. A second redraw before that keeps the place of the first.
        const int scroll = m_pendingScroll.value_or(m_scroll->verticalScrollBar()->value());
        if (QWidget* shown = kit::redrawParts(m_content, built, qs("me_book_cards")); shown != m_content) {
            m_content = shown;
            m_pendingScroll = scroll;
        }
    }
    // The list shows the rows shown last (or reads): its part is the one a load compares with.
    if (QWidget* list = m_content->findChild<QWidget*>(qs("me_book_cards")))
        m_booksPart = list->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // m_booksPart is set by now, and has to be: fillBooks() compares the cards it gets with that
    // part, and would redraw the list if it still named a part of the former content.
    m_stack->setCurrentWidget(m_scroll);
    // Every redraw reads the books again, including one caused by something else. Unchanged rows
    // cost no redraw, as fillBooks() then returns early.
    loadBooks();
    restoreScroll();
}

// Goes back to the remembered place once the content is tall enough, and otherwise leaves it
// waiting. With 800 remembered and a maximum of 300 nothing happens; when the maximum grows to
// 1200 the bar moves to 800.
void MePage::restoreScroll() {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    if (!m_pendingScroll || bar->maximum() < *m_pendingScroll)
        return;
    const int target = *m_pendingScroll;
    // Cleared before the bar moves, so that a call arriving here again through the bar's signals
    // finds nothing left to do.
    m_pendingScroll.reset();
    bar->setValue(target);
}

// Creates a complete tree without a parent on every call and touches nothing on show. rebuild()
// hands it to the scroll area or to redrawParts().
QWidget* MePage::buildContent() {
    auto* content = new QWidget;
    content->setObjectName(qs("me_content"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 12, 16, 0);
    layout->setSpacing(12);
    layout->addWidget(buildHeader());
    layout->addWidget(buildSettings());
    layout->addWidget(buildNightMode());
    layout->addWidget(buildStats());
    layout->addWidget(buildDakaStats());
    layout->addWidget(buildLast30Days());
    layout->addWidget(buildBooks());
    layout->addWidget(buildAccountMenu());
    layout->addSpacing(32);
    layout->addStretch(1);
    return content;
}

QWidget* MePage::buildHeader() {
    // Taken when the header is built: a later change of width shows with the next redraw. A width
    // of exactly 600 still counts as narrow.
    const bool wide = width() > 600;
    QFrame* card = kit::card();
    card->setObjectName(qs("me_header"));
    auto* row = new QHBoxLayout;
    const int avatarSize = wide ? 80 : 60;
    const QString displayName = Util::getNickNameOfUser(m_model->user());
    // The first character of the name is the initial; a learner without a name gets a face instead
    // of an empty circle.
    auto* avatar = new Avatar(displayName.isEmpty() ? qs("☺") : displayName.left(1), card);
    avatar->setFixedSize(avatarSize, avatarSize);
    row->addWidget(avatar);
    auto* names = new QVBoxLayout;
    auto* name = kit::label(displayName, kit::Role::title, card);
    name->setObjectName(qs("me_nick_name"));
    names->addWidget(name);
    // Dereferenced without a check here and in the sections below, which is why the content may be
    // built only after rebuild() has found the model ready.
    const StudyProgress& p = *m_model->studyProgress();
    auto* levelRow = new QHBoxLayout;
    auto* level = kit::pill(p.level.name.value_or(QString()), kit::Tone::info, card);
    level->setObjectName(qs("me_level"));
    levelRow->addWidget(level);
    levelRow->addStretch(1);
    names->addLayout(levelRow);
    row->addLayout(names, 1);
    auto* days = new QVBoxLayout;
    auto* learned = kit::label(qs("%1天").arg(p.learnedDays), kit::Role::headline, card);
    learned->setObjectName(qs("me_learned_days"));
    learned->setAlignment(Qt::AlignRight);
    days->addWidget(learned);
    const bool dakaed = m_model->isDakaedToday();
    auto* today = kit::pill(dakaed ? qs("✓ 今日已打卡") : qs("○ 今日未打卡"),
                            dakaed ? kit::Tone::success : kit::Tone::warning, card);
    today->setObjectName(qs("me_today_daka"));
    days->addWidget(today, 0, Qt::AlignRight);
    row->addLayout(days);
    vbox(card)->addLayout(row);
    return card;
}

QWidget* MePage::buildSettings() {
    QFrame* card = section(qs("学习设置"), nullptr);
    auto* row = new QHBoxLayout;
    auto* caption = kit::label(qs("今日单词"), kit::Role::body, card);
    auto* choice = new QComboBox(card);
    choice->setObjectName(qs("me_words_per_day"));
    choice->setAccessibleName(qs("今日单词"));
    caption->setBuddy(choice);
    QList<int> values = Profile::wordsPerDayChoices();
    // While the learner goes through the choice with the keys, it offers what it offered: a value from
    // elsewhere (26) dropped once another is chosen redrew the choice under the keys, and its twin told
    // the value chosen again. It goes with the next redraw after the focus has left.
    if (auto* shown = m_content ? m_content->findChild<QComboBox*>(qs("me_words_per_day")) : nullptr;
        shown && shown->window()->focusWidget() == shown)
        for (int i = 0; i < shown->count(); ++i)
            if (const int v = shown->itemData(i).toInt(); v > 0 && !values.contains(v))
                values << v;
    // Values carried over from the box on show were added at the end, so the list has to be put in
    // order again.
    std::sort(values.begin(), values.end());
    const int current = m_model->user() ? m_model->user()->wordsPerDay.value_or(0) : 0;
    // A stored value outside the choices is shown as it is, in its place among them.
    if (current > 0 && !values.contains(current)) {
        values << current;
        std::sort(values.begin(), values.end());
    }
    for (int v : values)
        choice->addItem(QString::number(v), v);
    // Without a learner or a stored number, current is 0. If that is not among the values,
    // indexOf() gives -1 and the box shows no selection.
    choice->setCurrentIndex(values.indexOf(current));
    // activated comes from the learner's choice and not from setCurrentIndex(), so filling the box
    // does not save anything.
    connect(choice, &QComboBox::activated, this, [this, choice](int index) {
        const int n = choice->itemData(index).toInt();
        std::shared_ptr<ProfileModel> model = m_model;
        runDetached(model->setWordsPerDay(n), qs("设置今日单词"));
    });
    row->addWidget(caption);
    row->addStretch(1);
    row->addWidget(choice);
    vbox(card)->addLayout(row);
    // Once today is done, a plain mark takes the place of the start button. The model decides this
    // at each redraw, so the two do not appear together.
    if (m_model->isDakaedToday()) {
        auto* done = kit::pill(qs("✓ 今日已打卡"), kit::Tone::success, card);
        done->setObjectName(qs("me_daka_done"));
        done->setMinimumHeight(34);
        vbox(card)->addWidget(done);
    } else {
        auto* start = kit::button(qs("▶ 开始学习"), kit::Variant::primary, qs("me_start_learn_btn"), card);
        connect(start, &QPushButton::clicked, this, [] {
            // Without a navigator the press does nothing; the other menu entries that open a route
            // check it the same way.
            if (Navigator* navigator = Navigator::instance())
                runDetached([](Navigator* n) -> QCoro::Task<> { co_await n->pushNamed(Routes::beforeTavo); }(
                                                 navigator),
                            qs("开始学习"));
        });
        vbox(card)->addWidget(start);
    }
    return card;
}

QWidget* MePage::buildNightMode() {
    QFrame* card = kit::card();
    auto* row = new QHBoxLayout;
    const bool dark = m_model->isDarkMode();
    auto* icon = kit::label(dark ? qs("☾") : qs("☀"), kit::Role::title, card);
    icon->setAccessibleName(dark ? qs("夜间") : qs("日间"));
    auto* caption = kit::label(qs("夜间模式"), kit::Role::body, card);
    auto* toggle = new QCheckBox(card);
    toggle->setObjectName(qs("me_dark_mode_switch"));
    toggle->setAccessibleName(qs("夜间模式"));
    caption->setBuddy(toggle);
    toggle->setChecked(dark);
    // Connected after setChecked(), because toggled also follows a change made by code: the other
    // way round, drawing the tab in night mode would call setDarkMode().
    connect(toggle, &QCheckBox::toggled, this, [this](bool on) { m_model->setDarkMode(on); });
    row->addWidget(icon);
    row->addWidget(caption, 1);
    row->addWidget(toggle);
    vbox(card)->addLayout(row);
    return card;
}

QWidget* MePage::buildStats() {
    const StudyProgress& p = *m_model->studyProgress();
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    struct Stat {
        QString icon, value, label, key;
        // An empty function marks a figure that opens nothing, and the loop below draws it as text
        // instead of a button.
        std::function<QCoro::Task<>()> open;
    };
    const QList<Stat> stats{
        {qs("★"), QString::number(p.totalScore), qs("积分"), qs("me_stat_score"), {}},
        {qs("♛"), Profile::rankText(p.rank), qs("排名"), qs("me_stat_rank"), {}},
        {qs("✔"), QString::number(p.masteredWordsCount), qs("已掌握"), qs("me_stat_mastered"),
         &ProfileLists::toMasteredWordsListPage},
        {qs("✎"), QString::number(p.learningWordsCount), qs("学习中"), qs("me_stat_learning"),
         &ProfileLists::toLearningWordsListPage},
    };
    // Two figures in a row: i / 2 is the row and i % 2 the column, so the third one (i = 2) starts
    // the second row.
    for (int i = 0; i < stats.size(); ++i) {
        const Stat& s = stats[i];
        if (!s.open) {
            // A figure that opens nothing is text, as 打卡统计's are: a reader called it a button that
            // did nothing when pressed.
            QFrame* cell = kit::card(box);
            auto* l = vbox(cell);
            l->setContentsMargins(14, 10, 14, 10);
            l->setSpacing(4);
            QLabel* value = kit::label(s.icon + QLatin1Char(' ') + s.value, kit::Role::title, cell);
            value->setObjectName(s.key);
            // A screen reader gets the label and the number, in place of the symbol in front of
            // the number.
            value->setAccessibleName(s.label + QLatin1Char(' ') + s.value);
            l->addWidget(value, 0, Qt::AlignCenter);
            l->addWidget(kit::label(s.label, kit::Role::muted, cell), 0, Qt::AlignCenter);
            cell->setMinimumHeight(70);
            grid->addWidget(cell, i / 2, i % 2);
            continue;
        }
        QPushButton* cell = kit::cardButton(s.label + QLatin1Char(' ') + s.value, s.key, box);
        auto* l = vbox(cell);
        l->addWidget(kit::cardLabel(s.icon + QLatin1Char(' ') + s.value, kit::Role::title, cell), 0,
                     Qt::AlignCenter);
        l->addWidget(kit::cardLabel(s.label, kit::Role::muted, cell), 0, Qt::AlignCenter);
        cell->setMinimumHeight(70);
        // Copied because s belongs to a list that is gone when this method returns, long before
        // the button is pressed.
        std::function<QCoro::Task<>()> open = s.open;
        connect(cell, &QPushButton::clicked, this, [this, open] {
            runDetached(
                [](QPointer<MePage> page, std::function<QCoro::Task<>()> opener) -> QCoro::Task<> {
                    // The focus given back as the list closes goes to the figure as the reload redraws
                    // it (a word removed there): given back first, the old figure was told, then its twin.
                    const kit::RedrawAwaited awaited(page);
                    // awaited stays in the coroutine's frame until the coroutine ends, so it
                    // covers the reload as well. For that reason reloadNow() is awaited here:
                    // reload() would return at once and end it before the redraw.
                    co_await opener();
                    if (page)
                        co_await page->reloadNow();
                }(QPointer<MePage>(this), open),
                qs("打开单词列表"));
        });
        grid->addWidget(cell, i / 2, i % 2);
    }
    return box;
}

QWidget* MePage::buildDakaStats() {
    const StudyProgress& p = *m_model->studyProgress();
    QFrame* card = section(qs("打卡统计"), nullptr);
    auto* row = new QHBoxLayout;
    const QList<std::tuple<QString, QString, QString, QString>> items{
        {qs("▦"), QString::number(p.dakaDayCount), qs("打卡天数"), qs("me_daka_days")},
        {qs("◔"), Profile::dakaRatioText(p.dakaRatio), qs("打卡率"), qs("me_daka_ratio")},
        {qs("❀"), QString::number(p.vumble), qs("Welko糖"), qs("me_vumble")},
    };
    for (const auto& [icon, value, label, key] : items) {
        auto* item = new QVBoxLayout;
        auto* v = kit::label(icon + QLatin1Char(' ') + value, kit::Role::title, card);
        v->setObjectName(key);
        // As with the figures above, the spoken name puts the label first and leaves out the
        // symbol.
        v->setAccessibleName(label + QLatin1Char(' ') + value);
        item->addWidget(v, 0, Qt::AlignCenter);
        item->addWidget(kit::label(label, kit::Role::muted, card), 0, Qt::AlignCenter);
        row->addLayout(item, 1);
    }
    vbox(card)->addLayout(row);
    return card;
}

QWidget* MePage::buildLast30Days() {
    QFrame* card = section(qs("最近30天打卡记录"), nullptr);
    vbox(card)->addWidget(new DakaGrid(*m_model->dayStatuses(), card));
    auto* legend = new QHBoxLayout;
    legend->addStretch(1);
    // The squares take their colours from the same function as the grid's cells, so the legend
    // stays right when a colour changes there.
    for (const auto& [state, text] : QList<std::pair<QString, QString>>{
             {qs("DAKAED"), qs("已打卡")}, {qs("STUDIED"), qs("未打卡")}, {qs("NOT_LOGIN"), qs("未学习")}}) {
        auto* square = new QLabel(card);
        square->setFixedSize(12, 12);
        // A plain label does not paint its background; without this the palette's colour would not
        // be seen.
        square->setAutoFillBackground(true);
        QPalette pal = square->palette();
        pal.setColor(QPalette::Window, argb(Profile::dakaStatusColor(state)));
        square->setPalette(pal);
        legend->addWidget(square);
        legend->addWidget(kit::label(text, kit::Role::muted, card));
        legend->addSpacing(10);
    }
    legend->addStretch(1);
    vbox(card)->addLayout(legend);
    return card;
}

// Builds the section with the cards that showed last, or with a busy indicator when there are none
// to show. It reads nothing itself: loadBooks() runs after the section is in place.
QWidget* MePage::buildBooks() {
    QFrame* card = section(qs("我的词书"), nullptr);
    card->setObjectName(qs("me_books"));
    auto* choose = kit::button(qs("＋ 选择词书"), kit::Variant::secondary, qs("me_select_book_btn"), card);
    connect(choose, &QPushButton::clicked, this, [this] { openRouteThenReload(Routes::selectBook); });
    vbox(card)->addWidget(choose);
    // The list holds one part at a time (reading, the cards, an error), swapped whole.
    auto* list = new QWidget(card);
    list->setObjectName(qs("me_book_cards"));
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    // The cards shown last until the load brings others: a control of theirs with the focus keeps it in
    // its twin when the tab redraws (a new part of the list, still reading, had none).
    if (m_booksShown) {
        // The loaded rows go along with the shown ones, so the cards of this part record their
        // changes against the same base as those they replace. rebuild() then finds the part on
        // show and stores it in m_booksPart.
        listLayout->addWidget(booksPart(m_booksBase, *m_booksShown));
    } else {
        auto* reading = new QWidget(list);
        bareColumn(reading);
        vbox(reading)->addWidget(kit::busyIndicator(qs("正在读取词书"), reading));
        listLayout->addWidget(reading);
    }
    vbox(card)->addWidget(list);
    return card;
}

// Reads the cards for the list that is on show now and brings either them or an error into it.
// Without content or without the list there is nothing to fill, and no read is started.
void MePage::loadBooks() {
    QWidget* list = m_content ? m_content->findChild<QWidget*>(qs("me_book_cards")) : nullptr;
    if (!list)
        return;
    runDetached(
        [](QPointer<MePage> page, QPointer<QWidget> section,
           std::shared_ptr<ProfileModel> model) -> QCoro::Task<> {
            std::exception_ptr failure;
            QList<LearningBookCard> cards;
            try {
                cards = co_await model->loadCards();
            } catch (...) {
                // The exception is only stored here and dealt with after the check below, so a tab
                // that has gone shows neither cards nor an error.
                failure = std::current_exception();
            }
            // The list may have been replaced by a redraw during the read. Its answer is then
            // dropped, and the new list is filled by the loadBooks() that the same redraw started.
            if (!page || !section)
                co_return;
            if (failure) {
                auto* error = new QWidget;
                bareColumn(error)->addWidget(
                    kit::label(qs("Error: ") + errorText(failure), kit::Role::error, error));
                // With std::nullopt no rows count as shown, so the next successful load draws its
                // cards even if they equal those from before the error.
                page->showBooksPart(section, error, {}, std::nullopt);
                co_return;
            }
            page->fillBooks(section, cards);
        }(QPointer<MePage>(this), QPointer<QWidget>(list), m_model),
        qs("读取我的词书"));
}

// Swaps the single part of the list and sets the three members that describe it, which must change
// together with the widget. For the rows shown, std::nullopt means that there are none to compare
// with, while an empty list means that the learner has no books and the note saying so is on show.
void MePage::showBooksPart(QWidget* section, QWidget* part, QList<LearningBookCard> bases,
                           std::optional<QList<LearningBookCard>> shows) {
    // An empty name matches any child, and the search stays among direct children, so this finds
    // the one part and not a widget inside a card.
    QWidget* shown = section->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (shown)
        kit::replacePart(shown, part);
    else
        section->layout()->addWidget(part);
    m_booksPart = part;
    m_booksBase = std::move(bases);
    m_booksShown = std::move(shows);
}

// Lays the changes made on the cards over the rows just loaded, and redraws the list only if the
// result differs from what is on show.
void MePage::fillBooks(QPointer<QWidget> section, QList<LearningBookCard> cards) {
    // A card's own change (priority, clearing) holds until a load brings another row.
    QList<LearningBookCard> shows = cards;
    for (LearningBookCard& c : shows) {
        // Each entry holds two rows: the one loaded when the card was built and the one the card
        // changed it to.
        const auto own = m_cardRows.find(c.dict.id);
        if (own == m_cardRows.end())
            continue;
        // Say row A was loaded and the learner's tick made it B. A load that still brings A shows
        // B; one that brings B, or some row C, has caught up or is newer, so the entry is dropped
        // and the loaded row is shown as it is.
        if (own->first == c.learningDict)
            c.learningDict = own->second;
        else
            m_cardRows.erase(own);
    }
    // The same rows as the cards that show: they stay, and so does the focus on one of their buttons.
    if (m_booksPart && m_booksPart->parentWidget() == section && m_booksShown &&
        m_booksShown->size() == shows.size() &&
        std::equal(shows.cbegin(), shows.cend(), m_booksShown->cbegin(),
                   [](const LearningBookCard& a, const LearningBookCard& b) {
                       // The book is compared as well as the learner's row, because the card also
                       // shows the name and the word count that come from the book.
                       return a.learningDict == b.learningDict && a.dict == b.dict;
                   }))
        return;
    // Both lists are passed on: the cards display the second one but must record their changes
    // against the rows as loaded, in the first.
    showBooksPart(section, booksPart(cards, shows), cards, shows);
}

// Makes the cards, or a note when there are no books, without putting them anywhere. Both lists
// are in the same order, entry i of each standing for the same book.
QWidget* MePage::booksPart(const QList<LearningBookCard>& bases, const QList<LearningBookCard>& shows) {
    auto* part = new QWidget;
    QVBoxLayout* partLayout = bareColumn(part);
    if (shows.isEmpty()) {
        auto* empty = kit::label(qs("暂无词书，点击上方按钮添加"), kit::Role::muted, part);
        empty->setObjectName(qs("me_books_empty"));
        empty->setAlignment(Qt::AlignCenter);
        partLayout->addWidget(empty);
        return part;
    }
    for (qsizetype i = 0; i < shows.size(); ++i) {
        auto* card = new DictCard(shows[i].learningDict, shows[i].dict, part);
        // The loaded row and not the shown one, since fillBooks() compares it with what loads
        // bring. If bases has no entry i, the shown row serves instead.
        const LearningDict base = bases.value(i, shows[i]).learningDict;
        // The base is captured once for the card's lifetime, so a second change replaces the entry
        // and still starts from the loaded row: first A to B, then A to C. The part is captured
        // too, so that a card of an older part does not write into the rows of the one on show.
        connect(card, &DictCard::rowChanged, this, [this, base, i, part](const LearningDict& changed) {
            m_cardRows.insert(base.dictId, {base, changed});
            // The card shows its own row now: a load that brings the same keeps the card.
            if (m_booksPart == part && m_booksShown && i < m_booksShown->size())
                (*m_booksShown)[i].learningDict = changed;
        });
        // After a deletion or a visit to the word list, the figures in other sections may differ
        // as well, so the whole tab is loaded again and not just the list.
        connect(card, &DictCard::changed, this, [this] { reload(); });
        partLayout->addWidget(card);
    }
    return part;
}

// Each row of the menu is described by a Row and drawn by one loop. The badge on the feedback row
// is the one special case, recognised by its key.
QWidget* MePage::buildAccountMenu() {
    QFrame* card = section(qs("账户管理"), nullptr);
    struct Row {
        QString icon, title, key;
        bool red;
        std::function<void()> action;
    };
    const QList<Row> rows{
        {qs("☺"), qs("个人信息"), qs("me_menu_profile"), false, [this] { showUpdateUserInfoDlg(); }},
        {qs("✉"), qs("意见建议"), qs("me_menu_feedback"), false,
         [] {
             if (Navigator* n = Navigator::instance())
                 runDetached([](Navigator* nav) -> QCoro::Task<> { co_await nav->pushNamed(Routes::msg); }(n),
                             qs("意见建议"));
         }},
        {qs("⇄"), qs("切换账号"), qs("me_menu_switch"), false,
         [] {
             if (Navigator* n = Navigator::instance())
                 runDetached(
                     [](Navigator* nav) -> QCoro::Task<> { co_await nav->pushNamed(Routes::emailLogin); }(n),
                     qs("切换账号"));
         }},
        {qs("☷"), qs("数据库查看器"), qs("me_menu_db_view"), false, [this] { openDbViewPage(); }},
        {qs("⌫"), qs("清空本地数据"), qs("me_menu_wipe"), true, [this] { showWipeLocalDataDialog(); }},
        {qs("✖"), qs("注销账号"), qs("me_menu_unregister"), true, [this] { showUnRegisterDlg(); }},
    };
    const Profile::Badge badge = Profile::msgBadge(m_model->msgCount(), m_model->unreadMsgCount());
    for (const Row& r : rows) {
        QString name = r.title;
        const bool feedback = r.key == qs("me_menu_feedback");
        if (feedback && badge.shown)
            name += badge.red ? qs("，%1 条未读").arg(badge.value) : qs("，共 %1 条").arg(badge.value);
        // The count is part of the button's name, since the badge is a separate label inside it. A
        // red badge with 3 reads as three unread messages, and any other shown badge as a total.
        QPushButton* item = kit::cardButton(name, r.key, card);
        item->setMinimumHeight(46);
        auto* line = new QHBoxLayout;
        vbox(item)->addLayout(line);
        auto* icon = kit::cardLabel(r.icon, kit::Role::body, item);
        auto* title = kit::cardLabel(r.title, r.red ? kit::Role::error : kit::Role::body, item);
        line->addWidget(icon);
        line->addWidget(title, 1);
        if (feedback && badge.shown) {
            // The badge takes the place of the arrow at the end of the row, and its number is the
            // one spoken in the name above.
            auto* pill = kit::pill(QString::number(badge.value),
                                   badge.red ? kit::Tone::danger : kit::Tone::neutral, item);
            pill->setObjectName(qs("me_msg_badge"));
            // Lets a click on the badge fall through to the row's button; otherwise the label
            // would be the one to receive it.
            pill->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(pill);
        } else {
            line->addWidget(kit::cardLabel(qs("›"), kit::Role::muted, item));
        }
        // r refers into a local list, so the action is copied to be there when the row is pressed.
        const std::function<void()> action = r.action;
        connect(item, &QPushButton::clicked, this, [action] { action(); });
        vbox(card)->addWidget(item);
    }
    return card;
}

// Waits for the route's push to end and then reloads the tab, provided that it still exists. The
// route is passed to the coroutine by value, because the reference may not last as long as the
// wait.
void MePage::openRouteThenReload(const QString& route) {
    Navigator* navigator = Navigator::instance();
    if (!navigator)
        return;
    runDetached(
        [](QPointer<MePage> page, Navigator* nav, QString r) -> QCoro::Task<> {
            co_await nav->pushNamed(r);
            if (page)
                page->reload();
        }(QPointer<MePage>(this), navigator, route),
        qs("打开") + route);
}

// ---- dialogs ----------------------------------------------------------------------------------------

void MePage::showUpdateUserInfoDlg() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(qs("me_profile_dialog"));
    // open() returns while the dialog is still on screen, so no code here is left to delete it; it
    // does that itself when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(qs("修改个人信息"));
    dialog->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->addWidget(kit::label(qs("☺ 修改个人信息"), kit::Role::title, dialog));
    struct Field {
        QString caption, key;
        QString value;
        bool hidden;
    };
    // Each opening starts from the learner as stored and empty passwords: what a closed dialog held
    // (a password typed and cancelled, an e-mail cleared before a refused save) is gone with it, so a
    // later save cannot carry it along unseen.
    const QList<Field> fields{{qs("邮箱地址"), qs("me_profile_email"), m_model->presetEmail(), false},
                              {qs("昵称"), qs("me_profile_nick"), m_model->presetNickName(), false},
                              {qs("新密码"), qs("me_profile_password"), QString(), true},
                              {qs("确认新密码"), qs("me_profile_password2"), QString(), true}};
    // Filled in the order of the fields above, and the save handler below goes by position: 0 is
    // the e-mail, 1 the nickname, 2 the password and 3 its confirmation. A new field in between
    // would shift them.
    QList<QLineEdit*> edits;
    for (const Field& f : fields) {
        auto* caption = kit::label(f.caption, kit::Role::body, dialog);
        auto* edit = kit::field(f.caption, f.key, dialog);
        edit->setText(f.value);
        if (f.hidden)
            edit->setEchoMode(QLineEdit::Password);
        caption->setBuddy(edit);
        layout->addWidget(caption);
        layout->addWidget(edit);
        edits << edit;
    }
    auto* row = kit::buttonRow();
    auto* cancel = kit::button(qs("取消"), kit::Variant::secondary, qs("me_profile_cancel"), dialog);
    auto* save = kit::button(qs("保存"), kit::Variant::primary, qs("me_profile_save"), dialog);
    row->addWidget(cancel);
    row->addWidget(save);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // What the dialog shows is what is saved, also when a load brought a newer learner meanwhile.
    // A save under way takes no second press: its answer decides whether the dialog closes.
    auto saving = std::make_shared<bool>(false);
    // The dialog is the context of this connection, so it ends with the dialog. The tab is the
    // dialog's parent and lives at least as long, which makes the captured this valid here.
    connect(save, &QPushButton::clicked, dialog, [this, dialog, edits, saving] {
        if (*saving)
            return;
        const QString email = edits[0]->text();
        const QString nickName = edits[1]->text();
        const QString password = edits[2]->text();
        const QString confirmPassword = edits[3]->text();
        // What cannot be saved keeps the dialog open with everything typed, on the field to mend.
        const std::optional<UserBo::ProfileInputProblem> problem = UserBo::profileInputProblem(
            email, nickName, password, confirmPassword, m_model->presetEmail(), m_model->presetNickName());
        if (problem) {
            ToastUtil::error(problem->message);
            using Field = UserBo::ProfileInputProblem::Field;
            // A problem that concerns neither the e-mail nor the nickname puts the focus on the
            // first of the two password fields.
            QLineEdit* mend = problem->field == Field::email      ? edits[0]
                              : problem->field == Field::nickName ? edits[1]
                                                                  : edits[2];
            mend->setFocus(Qt::OtherFocusReason);
            return;
        }
        // The dialog stays open until the save has answered: a data file that refused it before
        // anything was written (another program holding it) leaves what was typed to be saved again.
        *saving = true;
        // The learner can cancel while the save runs, which deletes the dialog and this handler
        // with it. The coroutine therefore has its own share of the model and of the flag, copies
        // of the texts, and just a weak pointer to the dialog.
        std::shared_ptr<ProfileModel> model = m_model;
        runDetached(
            [](std::shared_ptr<ProfileModel> m, QPointer<QDialog> d, std::shared_ptr<bool> busy, QString e,
               QString n, QString p1, QString p2) -> QCoro::Task<> {
                const ProfileModel::ProfileSave outcome = co_await m->saveProfile(e, n, p1, p2);
                *busy = false;
                // The flag is already down at this point, so if nothing was written the dialog
                // stays and the next press on save is accepted.
                if (d && !outcome.nothingWritten)
                    d->accept();
            }(model, QPointer<QDialog>(dialog), saving, email, nickName, password, confirmPassword),
            qs("修改个人信息"));
    });
    dialog->open();
}

// Asks for a typed word before the account is removed. The dialog is closed before the removal
// starts, and the login page is opened only if the model reports success.
void MePage::showUnRegisterDlg() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(qs("me_unregister_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(qs("注销账号"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->setSpacing(10);
    layout->addWidget(kit::label(qs("⚠ 注销账号"), kit::Role::title, dialog));
    layout->addWidget(kit::label(qs("账号注销后，无法恢复!"), kit::Role::error, dialog));
    auto* lost =
        kit::label(qs("将永久删除：您在服务器上的账号、学习进度、打卡记录、积分与排名、生词本和词书选择，"
                      "以及本机保存的这些数据。"),
                   kit::Role::body, dialog);
    lost->setWordWrap(true);
    lost->setMinimumWidth(320);
    layout->addWidget(lost);
    auto* field = kit::field(qs("输入 okay 确认注销"), qs("me_unregister_field"), dialog);
    field->setPlaceholderText(qs("输入 okay 确认注销"));
    layout->addWidget(field);
    auto* row = kit::buttonRow();
    auto* cancel = kit::button(qs("取消"), kit::Variant::secondary, qs("me_unregister_cancel"), dialog);
    auto* confirm = kit::button(qs("注销"), kit::Variant::danger, qs("me_unregister_confirm"), dialog);
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, [this, dialog, field] {
        // Spaces around the word and capitals do not matter: " Okay " passes. Anything else gives
        // a message and leaves the dialog open with the text in it.
        if (field->text().trimmed().toLower() != qs("okay")) {
            ToastUtil::error(qs("请输入 'okay' 以确认注销"));
            return;
        }
        // Closing comes first, so the confirm button cannot be pressed a second time while the
        // removal runs. Nothing of the dialog is needed afterwards, as the coroutine gets only the
        // model.
        dialog->accept();
        std::shared_ptr<ProfileModel> model = m_model;
        runDetached(
            [](std::shared_ptr<ProfileModel> m) -> QCoro::Task<> {
                // False leaves the learner where they are; the login page is pushed only when the
                // account is gone.
                const bool gone = co_await m->unRegister();
                if (gone)
                    if (Navigator* n = Navigator::instance())
                        co_await n->pushNamed(Routes::emailLogin);
            }(model),
            qs("注销账号"));
    });
    dialog->open();
}

// One coroutine from the question to the end: a refusal leaves it before anything is touched. The
// model is passed separately from the tab, so the wipe does not depend on the tab once the learner
// has agreed.
void MePage::showWipeLocalDataDialog() {
    runDetached(
        [](QPointer<MePage> page, std::shared_ptr<ProfileModel> model) -> QCoro::Task<> {
            const QString title = qs("确认清空所有表");
            const QString text = qs("此操作将清空本地所有数据，应用将回到初始状态，是否继续？\n\n"
                                    "将删除本机的登录信息、学习进度、打卡记录、生词本和已下载的词书；"
                                    "尚未同步到服务器的学习记录将永久丢失。");
            const QString yes = qs("继续");
            const QString no = qs("取消");
            const bool confirmed = co_await kit::confirm(page, title, text, yes, no, true);
            if (!confirmed)
                co_return;
            // The way to the login page is taken only after the wipe reports success; otherwise
            // the learner stays on the present page.
            const bool wiped = co_await model->wipeLocalData();
            if (wiped)
                if (Navigator* n = Navigator::instance())
                    n->pushNamedAndRemoveAll(Routes::emailLogin);
        }(QPointer<MePage>(this), m_model),
        qs("清空本地数据"));
}

namespace {
// The router gets a function that makes the page, not the page itself, so the page and the first
// query its constructor starts come into being when that function is called.
QCoro::Task<> pushDbViewPage(Router* router) {
    std::function<QWidget*()> build = [] { return new DbViewPage; };
    co_await router->pushPage(std::move(build));
}
} // namespace

// Does nothing if the tab is not under a router.
void MePage::openDbViewPage() {
    // A page on the router like any other, left by its back arrow, Esc, Alt+Left or the mouse's back.
    if (Router* router = Router::of(this))
        runDetached(pushDbViewPage(router), qs("数据库查看器"));
}
