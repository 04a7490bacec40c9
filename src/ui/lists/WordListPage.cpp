/*
 * Builds and runs the screen that shows one list of words as rows and lets the learner browse,
 * recite or write them out. Rows come page by page from a words provider into a model that holds
 * one contiguous window of the list; the window's start, baseIndex, turns a row number into a
 * position in the whole list. Buttons, scrolling and deletions ask for pages through doQuery,
 * which lets one load run at a time, and loadAPageOfWords merges each answer. The bookmark doubles
 * as the selected row. Coroutines outlive their callers, so they hold a copy of m_alive and check
 * it after a wait.
 */
#include "ui/lists/WordListPage.h"

#include "common/AppClock.h"
#include "common/Async.h"
#include "common/DarkMode.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/Navigator.h"
#include "common/Util.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "ui/GradientAppBar.h"
#include "ui/IndexPageArgs.h"
#include "ui/Router.h"
#include "ui/kit/Kit.h"
#include "ui/lists/WordRowDelegate.h"
#include "words/AudioPlayer.h"
#include "words/SoundUtil.h"
#include "words/Speech.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QString qs(const char* text) {
    return QString::fromUtf8(text);
}

// Runs after the layout of the next event-loop turn, so that new rows are laid out before a scroll.
void afterNextFrame(QObject* context, std::function<void()> f, int delayMs = 0) {
    // The timer is tied to the context object, so the callback is dropped if that object is
    // destroyed first. With the default delay of 0 it runs once control is back in the event loop.
    QTimer::singleShot(delayMs, context, std::move(f));
}

// The dimmed first-use guide over the screen; a tap outside its card closes it. While it shows it
// holds the keyboard as a dialog would: Return, Space and Esc close it (on its "不再显示" button,
// Return and Space press that), Tab stays within it, the desktop's back closes it rather than the
// screen, and the focus goes back where it was when it closes.
class GuideLayer : public QWidget {
public:
    // The callback is what closes the guide; the layer does not hide or delete itself. The parent
    // is watched through an event filter because the request to go back is delivered to the screen
    // and not to this layer.
    GuideLayer(QWidget* parent, std::function<void()> onOutside)
        : QWidget(parent)
        , m_onOutside(std::move(onOutside)) {
        setObjectName(QStringLiteral("word_list_guide"));
        setAccessibleName(QStringLiteral("新手提示"));
        setAccessibleDescription(QStringLiteral("按回车、空格或 Esc 关闭"));
        setFocusPolicy(Qt::StrongFocus);
        parent->installEventFilter(this);
    }
    // Both pointers are filled in by buildGuide after construction, which is why the handlers
    // below test them for null before use. The layer's child tree owns the widgets.
    QWidget* card = nullptr;
    QPushButton* never = nullptr;
    QPoint arrowTip;

    // The old focus has to be read before setFocus, otherwise the layer would remember itself. It
    // is kept in a QPointer, which turns null if that widget is deleted while the guide is up.
    void showAndTakeFocus() {
        m_returnFocus = QApplication::focusWidget();
        show();
        raise();
        setFocus(Qt::PopupFocusReason);
    }
    // Before it goes: the focus returns to where the learner had it (else to the screen).
    void giveFocusBack() {
        // If the focus has already moved to something outside the guide, it is left there. Only a
        // focus that sits on the layer or inside it is handed back.
        if (!hasFocus() && !isAncestorOf(QApplication::focusWidget()))
            return;
        QWidget* back = m_returnFocus && m_returnFocus->isVisible() && !isAncestorOf(m_returnFocus)
                            ? m_returnFocus.data()
                            : parentWidget();
        back->setFocus(Qt::OtherFocusReason);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(0, 0, 0, 178));
        // The arrow points up at the study-mode menu.
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        const QPoint tip = arrowTip;
        // The tip is the top of the arrow: a shaft runs 30 pixels down from it and two short
        // strokes form the head. buildGuide puts the card 32 pixels below the same point, so the
        // shaft ends just above the card.
        p.drawLine(tip + QPoint(0, 30), tip);
        p.drawLine(tip, tip + QPoint(-8, 10));
        p.drawLine(tip, tip + QPoint(8, 10));
        // The dotted frame marks the keyboard focus on the guide itself, not on its button. It
        // depends on the update calls in the two focus handlers below, since the frame must appear
        // and vanish with the focus.
        if (hasFocus()) {
            p.setPen(QPen(Qt::white, 2, Qt::DotLine));
            p.drawRect(card ? card->geometry().adjusted(-4, -4, 3, 3) : rect().adjusted(1, 1, -2, -2));
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        // The card is a direct child, so its geometry and the event position share the layer's
        // coordinates. A press on the card's blank area arrives here too and is swallowed without
        // closing the guide.
        if (card && card->geometry().contains(e->position().toPoint()))
            return;
        m_onOutside();
    }
    // Keys the button below did not take come here too (a push button outside a dialog ignores Return).
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (never && never->hasFocus())
                never->click();
            else
                m_onOutside();
            return;
        case Qt::Key_Escape:
            m_onOutside();
            return;
        default:
            QWidget::keyPressEvent(e);
        }
    }
    void focusInEvent(QFocusEvent* e) override {
        QWidget::focusInEvent(e);
        update();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QWidget::focusOutEvent(e);
        update();
    }
    // Tab goes between the guide and its button, never to the controls under the veil.
    bool focusNextPrevChild(bool) override {
        // With two stops in the ring the direction does not matter, so the argument is ignored.
        // Returning true tells Qt that the focus change is done, which keeps it from looking for
        // the next widget outside the layer.
        if (never && hasFocus())
            never->setFocus(Qt::TabFocusReason);
        else
            setFocus(Qt::TabFocusReason);
        return true;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning true stops the event before the screen sees it, and accept marks it as handled
        // for the sender. Once the guide is hidden the same request passes through untouched.
        if (watched == parentWidget() && event->type() == BackRequest::eventType() && isVisible()) {
            event->accept();
            m_onOutside();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onOutside;
    QPointer<QWidget> m_returnFocus;
};
} // namespace

// ---- model ----------------------------------------------------------------------------------------------

int WordListModel::rowCount(const QModelIndex& parent) const {
    // A list model has no children, so a valid parent must report 0 rows; only the invisible root
    // has the words under it.
    return parent.isValid() ? 0 : int(words.size());
}

// Serves just the plain text and the text for screen readers. The spoken number is the place in
// the whole list, counted from 1: with baseIndex 20, row 3 is read as 24. The spelling and the
// meaning are filled in by one arg call, so a percent sign with a digit inside the spelling is not
// taken for a placeholder.
QVariant WordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(words.size()))
        return {};
    const WordWrapper& row = words[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.word->spell;
    case Qt::AccessibleTextRole:
        return QStringLiteral("%1. %2 %3")
            .arg(baseIndex + index.row() + 1)
            .arg(row.word->spell, row.word->getMeaningStr());
    default:
        return {};
    }
}

// Replaces the whole window. The rows and their base change between the same begin and end calls,
// so a view that reads the model afterwards sees numbers that belong to the new rows.
void WordListModel::resetRows(std::vector<WordWrapper> rows, int base) {
    beginResetModel();
    words = std::move(rows);
    baseIndex = base;
    endResetModel();
}

// Adds rows above the window and lowers baseIndex by their count, so that rows already present
// keep their position in the list. With base 40 and 20 new rows the base becomes 20, and the old
// row 0 is now row 20, still position 40. This holds only if the new rows directly precede the
// window.
void WordListModel::insertFront(std::vector<WordWrapper> rows) {
    if (rows.empty())
        return;
    beginInsertRows({}, 0, int(rows.size()) - 1);
    baseIndex -= int(rows.size());
    words.insert(words.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

void WordListModel::append(std::vector<WordWrapper> rows) {
    if (rows.empty())
        return;
    // The last row number is inclusive: 20 present rows and 5 new ones announce rows 20 to 24. An
    // empty batch has to return earlier because it would announce a range whose end lies before
    // its start.
    beginInsertRows({}, int(words.size()), int(words.size() + rows.size()) - 1);
    words.insert(words.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

// Takes out the row but leaves baseIndex alone, as the window still starts at the same position.
// Later words each move up by one, which the caller has to reflect in the total and the bookmark.
void WordListModel::removeAt(int index) {
    if (index < 0 || index >= int(words.size()))
        return;
    beginRemoveRows({}, index, index);
    words.erase(words.begin() + index);
    endRemoveRows();
}

void WordListModel::refreshRow(int index) {
    if (index >= 0 && index < int(words.size()))
        Q_EMIT dataChanged(this->index(index), this->index(index));
}

void WordListModel::refreshAll() {
    if (!words.empty()) {
        // Heights change with the mode: a layout change makes the view measure the rows again.
        Q_EMIT layoutAboutToBeChanged();
        Q_EMIT layoutChanged();
    }
}

// ---- page -----------------------------------------------------------------------------------------------

WordListPage::WordListPage(const RouteArgs& args, QWidget* parent)
    : QWidget(parent)
    , m_alive(std::make_shared<bool>(true))
    , m_model(new WordListModel(this))
    , m_delegate(new WordRowDelegate(this))
    , m_stack(new QStackedWidget(this))
    , m_deferTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("word_list_page"));
    // One shot per wait: doQuery starts this timer when a request comes too soon after the last
    // one. If a load is running when it fires, the request stays in m_pending and the end of that
    // load picks it up. The request is copied and cleared first because doQuery may store a new
    // one.
    m_deferTimer->setSingleShot(true);
    connect(m_deferTimer, &QTimer::timeout, this, [this] {
        if (m_pending && !m_isLoading) {
            const Query q = *m_pending;
            m_pending.reset();
            doQuery(q, true);
        }
    });
    m_audioPlayer = AudioPlayer::create();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stack);

    // The loading view, shown until the first load ends: nothing else here takes the keys until the
    // first rows come, its bar does once the wait lasts.
    m_stack->addWidget(kit::busyPart(qs("正在加载单词"), QStringLiteral("word_list_loading"),
                                     qs("正在加载单词..."), m_stack));

    // Without usable arguments the page stays on its loading view while checkArgs sends the
    // learner elsewhere. None of the widgets made by buildLoadedView exist then, nor does m_asr,
    // and that is why several methods and the destructor test for them.
    m_hasArgs = checkArgs(args);
    if (!m_hasArgs)
        return;
    buildLoadedView();
    // The speaking modes keep a recogniser; on the desktop it only answers that it is not supported.
    m_asr = std::make_unique<Asr>();
    runDetached(m_asr->initAsr(), qs("初始化语音识别"));
    runDetached(loadData(), qs("加载单词列表"));
    checkAndShowGuide();
}

// Clearing the shared flag is what tells suspended coroutines that the page is gone; they keep
// their own reference to it, so it can still be read after the page's memory is freed.
WordListPage::~WordListPage() {
    *m_alive = false;
    if (m_asr) {
        runDetached(m_asr->stopAsr(), qs("停止语音识别"));
        m_asr->dispose();
    }
    // The player outlives a sound that is still ending; it is released a moment later.
    std::shared_ptr<AudioPlayer> player = m_audioPlayer;
    // This timer has no context object, so it fires although the page no longer exists; the
    // captured shared pointer keeps the player alive until then. Exceptions are caught here
    // because Qt does not support them leaving a handler called from the event loop.
    QTimer::singleShot(100, [player] {
        try {
            player->release();
        } catch (...) {
            Global::logger().w(qs("⚠️ 释放播放器失败"));
        }
    });
}

// The pointer form of any_cast yields null for a foreign type instead of throwing, so a wrong
// argument and a missing provider end the same way. The navigation is put off to the next
// event-loop turn, because this runs inside the constructor of the page that is being opened.
bool WordListPage::checkArgs(const RouteArgs& args) {
    const auto* a = std::any_cast<WordListPageArgs>(&args);
    if (!a || !a->wordsProvider || !a->bookMarkProvider) {
        QTimer::singleShot(0, [] {
            if (Navigator* n = Navigator::instance()) {
                IndexPageArgs index;
                index.buttonIndex = 4;
                n->pushNamed(Routes::index, index);
            }
        });
        return false;
    }
    m_args = *a;
    return true;
}

// Creates the view that replaces the loading view and adds it to the stack as its second page.
// loadData switches to index 1, so the busy view has to be added before this one. The widgets are
// made once; later methods show, hide or relabel them.
void WordListPage::buildLoadedView() {
    auto* page = new QWidget(m_stack);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* bar = new GradientAppBar(m_args.appBarTitle, nullptr, page);
    m_titleLabel = bar->findChild<QLabel*>(QStringLiteral("app_bar_title"));
    auto* barLayout = static_cast<QHBoxLayout*>(bar->layout());
    auto makeMark = [bar](const QString& text, const QString& key, const QString& name) {
        auto* b = kit::iconButton(text, name, key, bar);
        kit::setVariant(b, kit::Variant::onBrand);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setMinimumWidth(40);
        b->setMinimumHeight(44);
        return b;
    };
    auto* start = makeMark(qs("S"), qs("word_list_start_btn"), qs("跳到开头"));
    m_bookMarkButton = makeMark(qs("书签"), qs("word_list_bookmark_btn"), qs("跳到书签"));
    auto* end = makeMark(qs("E"), qs("word_list_end_btn"), qs("跳到末尾"));
    m_menuButton = makeMark(qs("⋮"), qs("word_list_menu_btn"), qs("学习模式"));
    barLayout->addWidget(start);
    barLayout->addWidget(m_bookMarkButton);
    barLayout->addWidget(end);
    barLayout->addWidget(m_menuButton);
    connect(start, &QToolButton::clicked, this, [this] { pressStart(); });
    connect(m_bookMarkButton, &QToolButton::clicked, this, [this] { pressBookMark(); });
    connect(end, &QToolButton::clicked, this, [this] { pressEnd(); });
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        // Built afresh each time, the current mode checked.
        QMenu* menu = kit::popupMenu(this, QStringLiteral("word_list_menu"));
        auto add = [&](const QString& text, std::function<void()> f, bool current) {
            kit::menuItem(menu, text, this, std::move(f), true, current);
        };
        add(
            qs("浏览"), [this] { setStudyMode(WordListStudyMode::list); },
            m_studyMode == WordListStudyMode::list);
        add(
            qs("随身听"), [this] { openWalkman(); }, false);
        if (PlatformUtils::isAsrSupported()) {
            add(
                qs("背中文"), [this] { setStudyMode(WordListStudyMode::speakChinese); },
                m_studyMode == WordListStudyMode::speakChinese);
            add(
                qs("背英文"), [this] { setStudyMode(WordListStudyMode::speakEnglish); },
                m_studyMode == WordListStudyMode::speakEnglish);
        }
        add(
            qs("默写"), [this] { setStudyMode(WordListStudyMode::dictation); },
            m_studyMode == WordListStudyMode::dictation);
        menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    v->addWidget(bar);

    m_list = new QListView(page);
    m_list->setObjectName(QStringLiteral("word_list_view"));
    m_list->setAccessibleName(qs("单词列表"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(false);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The row's action is also a menu item (right click, menu key): reachable without a pointer.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The request carries viewport coordinates, which is what indexAt expects and why the menu
    // position is mapped from the viewport as well. A click below the last row gives an invalid
    // index and opens no menu.
    connect(m_list, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_list->indexAt(at);
        if (!index.isValid())
            return;
        // The row itself, not its number: rows come and go above it while the menu shows.
        const QPersistentModelIndex row(index);
        QMenu* menu = kit::popupMenu(this, QStringLiteral("word_list_row_menu"));
        kit::menuItem(menu, qs("选择并朗读"), this, [this, row] {
            if (row.isValid())
                tapRow(row.row());
        });
        if (m_args.showDelBtn)
            kit::menuItem(menu, WordRowDelegate::actionLabel(m_args.appBarTitle), this, [this, row] {
                if (row.isValid())
                    onDelBtnPressed(row.row());
            });
        menu->popup(m_list->viewport()->mapToGlobal(at));
    });
    // From the keyboard: the arrows move between rows, Return or Space does what a tap does, Delete
    // runs the row's action (掌握, 删除 and 重学 each take the word out of this list). A screen reader
    // reaches the same through the rows' items and their action buttons.
    m_list->installEventFilter(this);
    kit::RowAccess access;
    access.activate = [this](int row) { tapRow(row); };
    // Asked for again whenever the row's actions are needed, so it checks the row against the rows
    // present at that moment. If the view has no rectangle for the row, the action is still
    // offered with an empty one.
    access.actionsOf = [this](int row) {
        QList<kit::RowAction> actions;
        if (!m_args.showDelBtn || row < 0 || row >= int(m_model->words.size()))
            return actions;
        const QRect rowRect = m_list->visualRect(m_model->index(row));
        actions.append({WordRowDelegate::actionLabel(m_args.appBarTitle),
                        rowRect.isValid() ? WordRowDelegate::actionRect(rowRect) : QRect(),
                        [this, row] { onDelBtnPressed(row); }});
        return actions;
    };
    kit::makeRowsAccessible(m_list, access);
    // A held press is the phone's long press: it reads the row out in the speaking modes, for a
    // logged-in learner, and does nothing else (the release after it is no tap).
    kit::onHeldPress(
        m_list->viewport(),
        [this](QPoint at) {
            const QModelIndex index = m_list->indexAt(at);
            const bool speaking = m_studyMode == WordListStudyMode::speakChinese ||
                                  m_studyMode == WordListStudyMode::speakEnglish;
            if (index.isValid() && speaking && Global::loggedInUser)
                runDetached(onWordPressed(index.row(), true), qs("选择单词"));
        },
        false);
    // The scroll bar reports its absolute value, while onScrolled needs the direction. The
    // difference to the last value gives it: from 300 to 340 is +40, downwards. Code that scrolls
    // the list itself sets m_lastScrollValue afterwards, so the next user scroll is measured from
    // the right place.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        const int delta = value - m_lastScrollValue;
        m_lastScrollValue = value;
        onScrolled(delta);
    });
    v->addWidget(m_list, 1);
    // The list's own buttons sit in a strip under it, never over a row: a row is a control from edge
    // to edge (a tap selects it, its tile masters it).
    m_floatBar = new QWidget(page);
    m_floatBar->setObjectName(QStringLiteral("word_list_float_bar"));
    auto* floatRow = new QHBoxLayout(m_floatBar);
    floatRow->setContentsMargins(8, 4, 16, 4);
    floatRow->addStretch(1);
    m_settingsButton = kit::iconButton(qs("⚙"), qs("模式设置"), qs("word_list_settings_btn"), m_floatBar);
    m_settingsButton->hide();
    connect(m_settingsButton, &QToolButton::clicked, this, [this] { showSettingsDialog(); });
    floatRow->addWidget(m_settingsButton);
    m_toTopButton = kit::iconButton(qs("↑"), qs("回到顶部"), qs("word_list_to_top_btn"), m_floatBar);
    m_toTopButton->hide();
    connect(m_toTopButton, &QToolButton::clicked, this, [this] { pressToTop(); });
    floatRow->addWidget(m_toTopButton);
    m_floatBar->hide();
    v->addWidget(m_floatBar);
    m_emptyView = kit::label(qs("列表中没有单词"), kit::Role::subtitle, page);
    m_emptyView->setObjectName(QStringLiteral("word_list_empty"));
    m_emptyView->setAlignment(Qt::AlignCenter);
    m_emptyView->hide();
    v->addWidget(m_emptyView, 1);
    connect(&DarkMode::instance(), &DarkMode::changed, m_list, [this] { m_list->viewport()->update(); });

    m_failedView = new QWidget(page);
    auto* fl = new QHBoxLayout(m_failedView);
    fl->addWidget(kit::label(qs("加载失败"), kit::Role::error, m_failedView));
    auto* retry = kit::button(qs("重试"), kit::Variant::secondary, qs("word_list_retry_btn"), m_failedView);
    // Runs the whole first load again, bookmark included. A failed first page leaves this strip on
    // the loaded view, so it has to be hidden before the new attempt.
    connect(retry, &QPushButton::clicked, this, [this] {
        m_failedView->hide();
        runDetached(loadData(), qs("加载单词列表"));
    });
    fl->addWidget(retry);
    fl->addStretch();
    m_failedView->hide();
    v->addWidget(m_failedView);

    // The caller may supply a factory for one more widget under the list. The factory may also
    // return null, in which case nothing is added.
    if (m_args.extraButton) {
        if (QWidget* extra = m_args.extraButton(page))
            v->addWidget(extra);
    }

    m_stack->addWidget(page);
}

void WordListPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_guide)
        m_guide->setGeometry(rect());
}

// The strip of the list's buttons shows while one of them does.
void WordListPage::placeFloatingButtons() {
    // The test uses isHidden and not isVisible: a child of a hidden strip is never visible, even
    // after its own show call. With isVisible the strip could not come back once it had been
    // hidden.
    if (m_floatBar)
        m_floatBar->setVisible(!m_toTopButton->isHidden() || !m_settingsButton->isHidden());
}

// Watches the list for focus and keys. Returning false lets the list handle the event as usual, so
// only keys that were acted on return true.
bool WordListPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_list)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) {
        // The keyboard starts on a row in sight: the bookmark's, else the first one shown.
        const QModelIndex current = m_list->currentIndex();
        const bool inSight =
            current.isValid() && m_list->viewport()->rect().intersects(m_list->visualRect(current));
        if (!inSight) {
            const int bm = getBookMarkUiPosition();
            const bool bmInSight =
                bm >= 0 && bm < int(m_model->words.size()) &&
                m_list->viewport()->rect().intersects(m_list->visualRect(m_model->index(bm)));
            const int row = bmInSight ? bm : firstVisibleRow();
            if (row >= 0)
                m_list->selectionModel()->setCurrentIndex(m_model->index(row), QItemSelectionModel::NoUpdate);
        }
        return false;
    }
    // Keys the row's own input (dictation) leaves unused come up here too: they are not the list's.
    if (event->type() != QEvent::KeyPress || !m_list->hasFocus())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const QModelIndex current = m_list->currentIndex();
    // The keypad flag is masked out so that Enter on the number pad counts as a plain key. With
    // Ctrl, Shift or another modifier held, the key goes on to the list.
    if (!current.isValid() || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        tapRow(current.row());
        return true;
    case Qt::Key_Delete:
        if (!m_args.showDelBtn)
            return false;
        onDelBtnPressed(current.row());
        return true;
    default:
        return false;
    }
}

void WordListPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Home)
        pressStart();
    else if (event->key() == Qt::Key_End)
        pressEnd();
    else
        QWidget::keyPressEvent(event);
}

// Turns the bookmark's position in the whole list into a row of the loaded window: position 25
// with base 20 is row 5, while position 18 lies above the window and gives -1. There is no upper
// check, so the result may lie past the last loaded row; callers compare it with the number of
// rows.
int WordListPage::getBookMarkUiPosition() const {
    if (!m_bookMark)
        return -1;
    const int d = m_bookMark->position - m_model->baseIndex;
    return d < 0 ? -1 : d;
}

bool WordListPage::showGuide() const {
    return m_guide && m_guide->isVisible();
}

// A list known to be empty says so instead of showing a blank page.
void WordListPage::updateEmptyView() {
    if (!m_emptyView || !m_list)
        return;
    // A total of 0 must have come from an answered query, so a list that is still loading or whose
    // first load failed does not claim to be empty. The list and the empty label swap places
    // because both stretch to fill the page.
    const bool empty = m_dataLoaded && m_total == 0 && m_model->words.empty() && !m_loadFailed;
    m_emptyView->setVisible(empty);
    m_list->setVisible(!empty);
}

void WordListPage::updateTitle() {
    updateEmptyView();
    if (m_titleLabel)
        m_titleLabel->setText(m_args.appBarTitle + QStringLiteral(" (%1)").arg(m_total));
    if (m_bookMarkButton) {
        if (m_bookMark) {
            // Positions count from 0 and learners from 1, so a bookmark at position 46 shows as
            // 47.
            m_bookMarkButton->setText(QString::number(m_bookMark->position + 1));
            m_bookMarkButton->setAccessibleName(qs("跳到书签 %1").arg(m_bookMark->position + 1));
        } else {
            m_bookMarkButton->setText(qs("书签\n无效"));
            m_bookMarkButton->setAccessibleName(qs("书签无效"));
            kit::setAlert(m_bookMarkButton, true);
        }
        if (m_bookMark)
            kit::setAlert(m_bookMarkButton, false);
    }
}

// ---- loading --------------------------------------------------------------------------------------------

QCoro::Task<> WordListPage::loadData() {
    std::shared_ptr<bool> alive = m_alive;
    m_loadFailed = false;
    const std::optional<BookMarkVo> stored = co_await m_args.bookMarkProvider->getBookMark();
    if (!*alive)
        co_return;
    m_bookMark = stored;
    int found = -1;
    if (m_bookMark) {
        const QString spell = m_bookMark->spell;
        found = co_await m_args.wordsProvider->getWordIndex(spell);
        if (!*alive)
            co_return;
    }
    // Covers both no bookmark and a bookmark whose word is no longer found. The window then starts
    // at position 0 and no scroll follows the load.
    if (found < 0) {
        m_model->resetRows({}, 0);
        m_afterLoad = AfterLoad::none;
    } else {
        // The bookmark is its word: where the word stands now, not where it stood when it was saved.
        m_bookMark->position = found;
        // Integer division rounds down to the start of a page. If pageSize were 20, a word found
        // at 47 gives 47 / 20 * 20 = 40, so the first load brings positions 40 to 59 and the
        // bookmark is row 7.
        m_model->resetRows({}, found / pageSize * pageSize);
        m_afterLoad = AfterLoad::bookMark;
    }
    // The first page: awaited, so the loading view stays until the rows are there.
    m_isLoading = true;
    m_lastQueryTime = AppClock::now();
    co_await loadAPageOfWords(Query{true, m_model->baseIndex, pageSize, false});
    if (!*alive)
        co_return;
    // scrollToWord refuses to work before this is set. The scroll to the bookmark was scheduled by
    // afterLoad for a later event-loop turn, so it finds the flag set and the list on show. The
    // title is refreshed once more because the empty label also depends on this flag.
    m_dataLoaded = true;
    m_stack->setCurrentIndex(1);
    updateTitle();
}

// The gate that loads after the first one pass through. It settles the start position, drops
// requests that can bring nothing new, parks those that come too early, and hands the rest to
// runQuery. The deferred flag marks a request that has already waited and skips the throttle.
void WordListPage::doQuery(Query q, bool deferred) {
    // A load at an end of the loaded rows starts from wherever that end is when it runs.
    if (q.edge > 0)
        q.fromIndex = m_model->baseIndex + int(m_model->words.size());
    else if (q.edge < 0) {
        if (m_model->baseIndex < 1)
            return;
        q.fromIndex = m_model->baseIndex - pageSize;
    }
    // Near the start of the list a page upwards may reach below 0. If pageSize were 20 and the
    // base 5, the start would be -15 and becomes 0; the answer then overlaps 15 loaded rows, which
    // loadAPageOfWords filters out.
    if (q.fromIndex < 0)
        q.fromIndex = 0;
    if (m_isScrollingToTop)
        return;
    // A query that arrives while another runs, or inside the throttle window, is kept and run later:
    // the newest one wins, none is lost (a start/end/bookmark press never leaves the list empty, a
    // scroll to an edge during a load still loads the next page).
    if (m_isLoading) {
        m_pending = q;
        return;
    }
    // Stops a load past the end: base 40 with 20 rows asks for position 60, and a total of 60 has
    // none. The next test covers a window that already holds the complete list. A request with
    // clear set skips both, because its rows are to be fetched anew.
    if (!q.clear && m_total >= 0 && q.fromIndex >= m_total)
        return;
    if (!q.clear && !m_model->words.empty() && int(m_model->words.size()) >= m_total)
        return;
    if (m_lastQueryTime && !deferred) {
        const qint64 since = m_lastQueryTime->msecsTo(AppClock::now());
        // The timer waits only for the rest of the window: if throttleMs were 500 and 120 ms had
        // passed, it would run for 380. A negative difference, after the clock was set back, does
        // not hold the request up.
        if (since >= 0 && since < throttleMs) {
            m_pending = q;
            m_deferTimer->start(int(throttleMs - since));
            return;
        }
    }
    runQuery(q);
}

void WordListPage::runQuery(Query q) {
    // The flag and the time are set before the coroutine starts, so that anything triggered by
    // clearing the rows or by the start of the load already sees a load in progress.
    m_isLoading = true;
    m_lastQueryTime = AppClock::now();
    if (q.clear)
        clearQueryResult();
    runDetached(loadAPageOfWords(q), qs("加载单词"));
}

// Empties the window but keeps its base; callers that jump elsewhere set baseIndex afterwards. The
// open editor is closed first, while its row still exists and m_editorRow still points at it.
void WordListPage::clearQueryResult() {
    if (m_editorRow >= 0) {
        m_list->closePersistentEditor(m_model->index(m_editorRow));
        m_editorRow = -1;
    }
    m_model->resetRows({}, m_model->baseIndex);
}

// Fetches one page and merges it into the window: as the whole content if there are no rows, in
// front if it starts before the base, otherwise at the end. Success and failure then take the same
// path, which clears m_isLoading, refreshes the title, scrolls, and starts a parked request.
QCoro::Task<> WordListPage::loadAPageOfWords(Query q) {
    std::shared_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        PagedResults<WordWrapper> page =
            co_await m_args.wordsProvider->getAPageOfWords(q.fromIndex, q.pageSize);
        if (!*alive)
            co_return;
        // m_editorRow is a bare row number that would point at another word once rows are put in
        // front. Closing the editor and setting -1 lets updateEditor, called from afterLoad, open
        // it again on the right row.
        if (m_editorRow >= 0) {
            m_list->closePersistentEditor(m_model->index(m_editorRow));
            m_editorRow = -1;
        }
        m_total = page.total;
        if (!page.items.empty()) {
            std::vector<WordWrapper> fresh;
            // Pages may overlap the window, so rows equal to a loaded one are skipped. The count
            // of new rows matters as well: with base 5 and an answer for positions 0 to 19, only 5
            // rows are left, and insertFront lowers the base by exactly 5 to 0.
            for (WordWrapper& row : page.items)
                if (std::find(m_model->words.begin(), m_model->words.end(), row) == m_model->words.end())
                    fresh.push_back(std::move(row));
            if (m_model->words.empty()) {
                m_model->resetRows(std::move(fresh), q.fromIndex);
            } else if (q.fromIndex < m_model->baseIndex) {
                // Rows above: keep the row at the top where it is on screen.
                const int top = firstVisibleRow();
                // Example: row 3 is at the top with its upper 12 pixels cut off, so the offset is
                // -12. After 20 rows come in front it is row 23; it is put at the top edge and the
                // bar moved on by 12, which cuts off the same part again. The forced layout gives
                // the new rows their sizes before the scroll is worked out.
                const int topOffset = top >= 0 ? m_list->visualRect(m_model->index(top)).top() : 0;
                const int n = int(fresh.size());
                m_model->insertFront(std::move(fresh));
                if (!q.scrollToEnd && top >= 0) {
                    m_list->doItemsLayout();
                    m_list->scrollTo(m_model->index(top + n), QAbstractItemView::PositionAtTop);
                    m_list->verticalScrollBar()->setValue(m_list->verticalScrollBar()->value() - topOffset);
                    m_lastScrollValue = m_list->verticalScrollBar()->value();
                }
            } else {
                m_model->append(std::move(fresh));
            }
            if (q.scrollToEnd)
                m_afterLoad = AfterLoad::end;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    // Cleared outside the try block so that a failed load frees the way for the next one too.
    m_isLoading = false;
    if (failure) {
        ErrorHandler::handleError(failure, qs("加载单词失败"), false);
        // The retry strip is for a list that has never been answered. If a later page fails, the
        // rows already loaded stay and scrolling to the edge asks again.
        if (m_model->words.empty() && m_total < 0) {
            m_loadFailed = true;
            m_failedView->show();
        }
    }
    updateTitle();
    afterLoad();
    // If the throttle timer is running, it will take the parked request itself. Otherwise nobody
    // else would, so it is started here, and it is cleared first because doQuery may park it
    // again.
    if (m_pending && !m_deferTimer->isActive()) {
        const Query next = *m_pending;
        m_pending.reset();
        doQuery(next, true);
    }
}

// Brings the editor in line with the new rows, then performs the scroll that was asked for when
// the load began. The wish is copied and reset at once, so that a load that follows can set its
// own without being overwritten.
void WordListPage::afterLoad() {
    updateEditor();
    const AfterLoad what = m_afterLoad;
    if (m_pending)
        return; // the list is refilled once more; scroll after that
    m_afterLoad = AfterLoad::none;
    afterNextFrame(this, [this, what] {
        if (m_model->words.empty())
            return;
        switch (what) {
        case AfterLoad::top:
            m_list->scrollToTop();
            break;
        case AfterLoad::end:
            m_list->scrollToBottom();
            break;
        case AfterLoad::bookMark: {
            const int i = getBookMarkUiPosition();
            if (i >= 0 && i < int(m_model->words.size()))
                scrollToWord(i, true);
            break;
        }
        case AfterLoad::none:
            break;
        }
        m_lastScrollValue = m_list->verticalScrollBar()->value();
    });
}

// Looks for the row under a point one pixel below the top edge, in the middle of the width. If no
// row is found there, row 0 stands in as long as there are rows; -1 means the list is empty or not
// built.
int WordListPage::firstVisibleRow() const {
    if (!m_list)
        return -1;
    const QModelIndex i = m_list->indexAt(QPoint(m_list->viewport()->width() / 2, 1));
    return i.isValid() ? i.row() : (m_model->words.empty() ? -1 : 0);
}

// Asks for the next page when the view comes within edgePx of an end and is moving towards it. The
// direction test keeps a scroll away from an edge from loading there. The button to the top
// appears beyond 500 pixels and goes below 500; at exactly 500 it stays as it is.
void WordListPage::onScrolled(int delta) {
    if (m_isScrollingToTop)
        return;
    QScrollBar* bar = m_list->verticalScrollBar();
    const int after = std::max(bar->maximum() - bar->value(), 0);
    const int before = std::max(bar->value() - bar->minimum(), 0);
    if (delta > 0 && after < edgePx)
        doQuery(Query{false, 0, pageSize, false, 1});
    else if (delta < 0 && before < edgePx && m_model->baseIndex >= 1)
        doQuery(Query{false, 0, pageSize, false, -1});
    if (before < 500 && m_showToTop) {
        m_showToTop = false;
        m_toTopButton->hide();
        placeFloatingButtons();
    } else if (before > 500 && !m_showToTop) {
        m_showToTop = true;
        m_toTopButton->show();
        placeFloatingButtons();
    }
}

// ---- buttons --------------------------------------------------------------------------------------------

void WordListPage::pressStart() {
    m_pending.reset();
    clearQueryResult();
    m_model->baseIndex = 0;
    m_afterLoad = AfterLoad::top;
    doQuery(Query{false, 0, jumpPageSize, false});
}

void WordListPage::pressEnd() {
    m_pending.reset();
    clearQueryResult();
    // The window is placed so that its last row is the last word: with 95 words and a jumpPageSize
    // of 20 it starts at 75. A list shorter than one jump page starts at 0.
    m_model->baseIndex = std::max(m_total - jumpPageSize, 0);
    m_afterLoad = AfterLoad::end;
    doQuery(Query{false, m_model->baseIndex, jumpPageSize, true});
}

void WordListPage::pressBookMark() {
    if (!m_bookMark)
        return;
    const int i = getBookMarkUiPosition();
    // A bookmark inside the loaded window needs only a scroll. Otherwise the window is dropped and
    // rebuilt from the start of the bookmark's page, with the scroll left to afterLoad.
    if (i >= 0 && i < int(m_model->words.size())) {
        jumpToBookMark();
        return;
    }
    m_pending.reset();
    clearQueryResult();
    m_model->baseIndex = m_bookMark->position / pageSize * pageSize;
    m_afterLoad = AfterLoad::bookMark;
    doQuery(Query{true, m_model->baseIndex, pageSize, false});
}

// Goes to the first loaded row, which is not the start of the list if the window begins later. For
// half a second onScrolled and doQuery ignore everything, so arriving at the top edge does not
// fetch the page above and move the rows again.
void WordListPage::pressToTop() {
    m_isScrollingToTop = true;
    m_list->scrollToTop();
    m_showToTop = false;
    m_toTopButton->hide();
    placeFloatingButtons();
    QTimer::singleShot(500, this, [this] { m_isScrollingToTop = false; });
}

void WordListPage::jumpToBookMark() {
    if (!m_bookMark)
        return;
    scrollToWord(getBookMarkUiPosition());
}

void WordListPage::scrollToWord(int index, bool force) {
    if (index < 0 || index >= int(m_model->words.size()) || !m_dataLoaded)
        return;
    const QRect r = m_list->visualRect(m_model->index(index));
    const int h = m_list->viewport()->height();
    // Without force, a row that is already partly in view and starts in the upper 55 percent stays
    // where it is. In a view 600 pixels high the limit is 330: a row at 300 is left alone, one at
    // 400 is brought to the top. An index of -1 from a missing bookmark was turned away above.
    if (!force && r.isValid() && r.bottom() >= 0 && r.top() <= h * 0.55)
        return;
    m_list->scrollTo(m_model->index(index), QAbstractItemView::PositionAtTop);
    m_lastScrollValue = m_list->verticalScrollBar()->value();
}

// ---- rows -----------------------------------------------------------------------------------------------

void WordListPage::saveBookMarkDetached(BookMarkVo vo) {
    std::shared_ptr<BookMarkProvider> provider = m_args.bookMarkProvider;
    // The coroutine gets what it needs as parameters, which are copied into its own frame. Lambda
    // captures would live in the local closure, which is gone when this function returns while the
    // save may still be waiting. It does not touch the page, so it can finish after the page has
    // closed. The other local flows follow the same pattern.
    auto save = [](std::shared_ptr<BookMarkProvider> p, BookMarkVo b) -> QCoro::Task<> {
        const bool ok = co_await p->saveBookMark(b);
        if (!ok)
            Global::logger().w(qs("⚠️ 书签保存失败: ") + b.toString());
    };
    runDetached(save(provider, vo), qs("保存书签"));
}

QCoro::Task<> WordListPage::pronounce(WordVo word) {
    co_await SoundUtil::playPronounceSound2(word, m_audioPlayer);
}

// Selects a row, which means moving the bookmark to it, saving that, and resetting the row's hints
// and answer. Pressing the row that is already bookmarked keeps its state and just plays the word.
// In the mode speakChinese the recogniser is stopped before the sound and started after it; in
// speakEnglish no sound is played.
QCoro::Task<> WordListPage::onWordPressed(int index, bool playSound) {
    std::shared_ptr<bool> alive = m_alive;
    if (index < 0 || index >= int(m_model->words.size()))
        co_return;
    const int position = m_model->baseIndex + index;
    if (!m_bookMark || m_bookMark->position != position) {
        // Read before m_bookMark changes. In dictation the row being left gets its full spelling
        // filled in and marked as shown, unless the learner's answer already matches it apart from
        // letter case.
        const int old = getBookMarkUiPosition();
        if (m_studyMode == WordListStudyMode::dictation && old >= 0 && old < int(m_model->words.size())) {
            WordWrapper& previous = m_model->words[size_t(old)];
            if (!Util::equalsIgnoreCase(previous.answerText, previous.word->spell)) {
                previous.answerText = previous.word->spell;
                previous.answerShown = true;
            }
        }
        BookMarkVo vo;
        vo.position = position;
        vo.spell = m_model->words[size_t(index)].word->spell;
        m_bookMark = vo;
        saveBookMarkDetached(vo);
        WordWrapper& row = m_model->words[size_t(index)];
        row.hintCount = 0;
        row.answerText.clear();
        row.answerShown = false;
        updateTitle();
        m_model->refreshAll();
        updateEditor();
    }
    if (m_studyMode == WordListStudyMode::speakChinese)
        co_await m_asr->stopAsr();
    if (playSound && m_studyMode != WordListStudyMode::speakEnglish && *alive) {
        const WordVo word = *m_model->words[size_t(index)].word;
        co_await pronounce(word);
    }
    if (*alive && m_studyMode == WordListStudyMode::speakChinese)
        co_await m_asr->startAsr();
}

// Keeps one editor open, on the bookmarked row, in dictation, and none in the other modes. It
// compares row numbers only, so code that moves or replaces rows must first close the editor and
// set m_editorRow to -1; otherwise an unchanged number would be taken for an unchanged word.
void WordListPage::updateEditor() {
    if (!m_list)
        return;
    const int wanted = m_studyMode == WordListStudyMode::dictation ? getBookMarkUiPosition() : -1;
    const int target = wanted >= 0 && wanted < int(m_model->words.size()) ? wanted : -1;
    if (m_editorRow == target)
        return;
    if (m_editorRow >= 0 && m_editorRow < int(m_model->words.size()))
        m_list->closePersistentEditor(m_model->index(m_editorRow));
    m_editorRow = target;
    if (target >= 0) {
        m_list->openPersistentEditor(m_model->index(target));
        if (auto* editor = m_list->indexWidget(m_model->index(target)))
            if (auto* input = editor->findChild<QLineEdit*>())
                input->setFocus();
    }
}

// Shared by pointer, keyboard, menu and screen reader. In dictation, a tap on a row other than the
// bookmarked one first waits for the sound of the old word; the bookmark moves only after that,
// and not if the page closed meanwhile.
void WordListPage::tapRow(int index) {
    if (index < 0 || index >= int(m_model->words.size()))
        return;
    if (m_studyMode == WordListStudyMode::dictation) {
        const int bm = getBookMarkUiPosition();
        if (bm >= 0 && bm < int(m_model->words.size()) && bm != index) {
            // The row left behind is pronounced and spelt out, the tapped row is selected silently.
            const WordVo previous = *m_model->words[size_t(bm)].word;
            std::shared_ptr<bool> alive = m_alive;
            auto flow = [](WordListPage* page, std::shared_ptr<bool> alive, WordVo w,
                           int i) -> QCoro::Task<> {
                co_await page->pronounce(w);
                if (*alive)
                    co_await page->onWordPressed(i, false);
            };
            runDetached(flow(this, alive, previous, index), qs("选择单词"));
            return;
        }
    }
    runDetached(onWordPressed(index, true), qs("选择单词"));
}

// Stores what was typed, recolours the input in place, and moves on once the text equals the
// spelling without regard to case. The input is updated directly, so the row does not need a
// refresh while the learner is typing in it.
void WordListPage::onAnswerChanged(int index, const QString& text) {
    if (index < 0 || index >= int(m_model->words.size()))
        return;
    WordWrapper& row = m_model->words[size_t(index)];
    row.answerText = text;
    if (m_editorRow == index)
        if (auto* editor = m_list->indexWidget(m_model->index(index)))
            if (auto* input = editor->findChild<QLineEdit*>())
                kit::setAnswerState(input, WordRowDelegate::answerStateOf(row));
    if (!Util::equalsIgnoreCase(text, row.word->spell))
        return;
    // Copied because the sound takes time and the row reference could dangle once rows are added
    // or removed.
    const WordVo word = *row.word;
    std::shared_ptr<bool> alive = m_alive;
    auto flow = [](WordListPage* page, std::shared_ptr<bool> alive, WordVo w, int i) -> QCoro::Task<> {
        co_await page->pronounce(w);
        if (*alive)
            page->jumpToNextWord(i, false);
    };
    // The flow starts from a fresh event-loop turn, not from within the text change. It ends by
    // selecting the next row, which closes the very input whose change led here.
    QTimer::singleShot(0, this, [this, alive, word, index, flow] {
        runDetached(flow(this, alive, word, index), qs("默写"));
    });
}

void WordListPage::jumpToNextWord(int index, bool playSound) {
    const int n = int(m_model->words.size());
    // With 20 rows, index 18 moves on to 19. From 19 dictation stops, while the other modes go
    // round to row 0 of the loaded window.
    if (index < n - 1) {
        runDetached(onWordPressed(index + 1, playSound), qs("下一个单词"));
        if (m_studyMode != WordListStudyMode::dictation)
            scrollToWord(index + 1);
        else
            scrollToWord(index + 1);
        return;
    }
    if (m_studyMode == WordListStudyMode::dictation || n == 0)
        return;
    runDetached(onWordPressed(0, playSound), qs("下一个单词"));
    scrollToWord(0);
}

void WordListPage::giveALittleHint(int index) {
    if (index < 0 || index >= int(m_model->words.size()))
        return;
    WordWrapper& row = m_model->words[size_t(index)];
    switch (m_studyMode) {
    case WordListStudyMode::dictation:
    case WordListStudyMode::speakEnglish:
        // In the modes where the learner produces the spelling, the count stops at its length: a
        // word of 4 letters takes at most 4 hints. In speakChinese it is not limited here, and
        // list mode gives no hints at all.
        if (row.hintCount < row.word->spell.size())
            ++row.hintCount;
        break;
    case WordListStudyMode::speakChinese:
        ++row.hintCount;
        break;
    case WordListStudyMode::list:
        return;
    }
    m_model->refreshRow(index);
}

void WordListPage::clearHint(int index) {
    if (index < 0 || index >= int(m_model->words.size()))
        return;
    m_model->words[size_t(index)].hintCount = 0;
    m_model->refreshRow(index);
}

// Runs the provider's action on the word and removes the row only if that succeeds. The row is
// copied up front, because the wait may see rows come, go or move.
void WordListPage::onDelBtnPressed(int index) {
    if (index < 0 || index >= int(m_model->words.size()))
        return;
    const WordWrapper row = m_model->words[size_t(index)];
    std::shared_ptr<bool> alive = m_alive;
    auto flow = [](WordListPage* page, std::shared_ptr<bool> alive, WordWrapper r) -> QCoro::Task<> {
        const bool ok = co_await page->m_args.wordsProvider->deleteWord(r);
        if (!ok || !*alive)
            co_return;
        // The row may have moved while the action ran: find it again by its word.
        auto& words = page->m_model->words;
        const auto it = std::find(words.begin(), words.end(), r);
        if (it == words.end())
            co_return;
        const int i = int(it - words.begin());
        if (page->m_editorRow >= 0) {
            page->m_list->closePersistentEditor(page->m_model->index(page->m_editorRow));
            page->m_editorRow = -1;
        }
        page->m_model->removeAt(i);
        page->m_total = std::max(page->m_total - 1, 0);
        const int base = page->m_model->baseIndex;
        // A word removed before the bookmark shifts it by one. With base 20, bookmark 25 and row 2
        // removed, 22 is below 25, so the position becomes 24; row 25 - 20 - 1 = 4 now holds the
        // same word as before. The second test requires the loaded rows to reach up to the
        // bookmark.
        if (page->m_bookMark && i + base < page->m_bookMark->position &&
            int(words.size()) + base >= page->m_bookMark->position) {
            BookMarkVo moved;
            moved.position = page->m_bookMark->position - 1;
            const int at = page->m_bookMark->position - base - 1;
            moved.spell =
                at >= 0 && at < int(words.size()) ? words[size_t(at)].word->spell : page->m_bookMark->spell;
            page->m_bookMark = moved;
            page->saveBookMarkDetached(moved);
        }
        page->updateTitle();
        page->updateEditor();
        // Tops the window up when it gets short. The words behind it have each moved up by one, so
        // base plus the remaining rows is the first position not yet loaded; doQuery drops the
        // request if the list ends there.
        if (int(words.size()) < pageSize)
            page->doQuery(Query{false, base + int(words.size()), pageSize, false});
    };
    runDetached(flow(this, alive, row), qs("单词操作"));
}

// ---- modes ----------------------------------------------------------------------------------------------

void WordListPage::setStudyMode(WordListStudyMode mode) {
    if (mode == WordListStudyMode::speakChinese || mode == WordListStudyMode::speakEnglish) {
        runDetached(m_asr->stopAsr(), qs("停止语音识别"));
        for (WordWrapper& row : m_model->words) {
            row.hintCount = 0;
            row.matchedParts.clear();
        }
        m_studyMode = mode;
        runDetached(m_asr->startAsr(), qs("开始语音识别"));
    } else {
        if (mode == WordListStudyMode::dictation)
            for (WordWrapper& row : m_model->words) {
                row.answerText.clear();
                row.answerShown = false;
                row.hintCount = 0;
            }
        m_studyMode = mode;
        runDetached(m_asr->stopAsr(), qs("停止语音识别"));
    }
    const bool speaking = mode == WordListStudyMode::speakChinese || mode == WordListStudyMode::speakEnglish;
    m_settingsButton->setVisible(speaking);
    placeFloatingButtons();
    // updateEditor alone would not be enough: choosing dictation while already in it gives the
    // same target row, and the old input would stay open although the stored answers were just
    // cleared.
    if (m_editorRow >= 0) {
        m_list->closePersistentEditor(m_model->index(m_editorRow));
        m_editorRow = -1;
    }
    m_model->refreshAll();
    updateEditor();
}

void WordListPage::openWalkman() {
    if (Navigator* n = Navigator::instance()) {
        WalkmanParams params;
        params.wordsProvider = m_args.wordsProvider;
        n->pushNamed(Routes::walkman, params);
    }
}

void WordListPage::showSettingsDialog() {
    if (m_studyMode != WordListStudyMode::speakChinese && m_studyMode != WordListStudyMode::speakEnglish)
        return;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("word_list_settings_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(m_studyMode == WordListStudyMode::speakEnglish ? qs("背英文模式设置")
                                                                          : qs("背中文模式设置"));
    auto* v = new QVBoxLayout(dialog);
    v->addWidget(kit::label(dialog->windowTitle(), kit::Role::title, dialog));
    auto* jump = new QCheckBox(qs("答对一个即可跳转"), dialog);
    jump->setChecked(false);
    // The switch holds no setting: it always shows off.
    connect(jump, &QCheckBox::toggled, jump, [jump](bool on) {
        if (on)
            jump->setChecked(false);
    });
    v->addWidget(jump);
    auto* row = kit::buttonRow();
    auto* close = kit::button(qs("关闭"), kit::Variant::primary, qs("word_list_settings_close_btn"), dialog);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(close);
    v->addLayout(row);
    // open returns at once and blocks only this window, so no nested event loop runs here; the
    // dialog deletes itself when it is closed.
    dialog->open();
}

// Each limit belongs to the band above it: 0.39 is red and 0.4 orange, 3 of 5 gives 0.6 and is
// blue grey, and only a full 1.0 turns green.
QColor WordListPage::progressColorFor(double ratio) {
    if (ratio < 0.4)
        return QColor::fromRgba(0xFFF44336); // red
    if (ratio < 0.6)
        return QColor::fromRgba(0xFFFF9800); // orange
    if (ratio < 0.8)
        return QColor::fromRgba(0xFF607D8B); // blue grey
    if (ratio < 1.0)
        return QColor::fromRgba(0xFF2196F3); // blue
    return QColor::fromRgba(0xFF4CAF50);     // green
}

// ---- first-use guide ------------------------------------------------------------------------------------

void WordListPage::checkAndShowGuide() {
    std::shared_ptr<bool> alive = m_alive;
    auto flow = [](WordListPage* page, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        const bool shown = co_await db().localParamsDao().getWordListGuideShown();
        if (shown || !*alive)
            co_return;
        // Half a second after the first frame, on a timer of the page: nothing waits past the page.
        QTimer::singleShot(500, page, [page] { page->buildGuide(); });
    };
    runDetached(flow(this, alive), qs("新手提示"));
}

// Assembles the guide on a layer as large as the page. The layer's pointers, its size and the
// arrow tip are set before it is shown, because painting and focus handling use them.
void WordListPage::buildGuide() {
    auto* layer = new GuideLayer(this, [this] { closeGuide(false); });
    auto* card = kit::card(layer);
    card->setObjectName(QStringLiteral("word_list_guide_card"));
    card->setMaximumWidth(280);
    auto* v = static_cast<QVBoxLayout*>(card->layout());
    v->addWidget(kit::label(qs("新手提示"), kit::Role::title, card));
    v->addWidget(kit::label(qs("这里有一些有趣的功能，你可以试试看:"), kit::Role::body, card));
    QStringList lines{qs("☰  词表浏览"), qs("♫  随身听")};
    if (PlatformUtils::isAsrSupported())
        lines << qs("◎  背中文") << qs("◎  背英文");
    lines << qs("✎  默写");
    for (const QString& line : lines)
        v->addWidget(kit::label(line, kit::Role::body, card));
    auto* never = kit::button(qs("不再显示"), kit::Variant::primary, qs("word_list_guide_never_btn"), card);
    connect(never, &QPushButton::clicked, this, [this] { closeGuide(true); });
    v->addWidget(never);
    layer->card = card;
    layer->never = never;
    layer->setGeometry(rect());
    // The arrow under the menu button when it is on screen, else at the top right.
    QPoint tip(width() - 24, 56 + 8);
    if (m_menuButton && m_menuButton->isVisible()) {
        const QRect r(m_menuButton->mapTo(this, QPoint(0, 0)), m_menuButton->size());
        tip = QPoint(r.center().x(), r.center().y() + 12);
    }
    layer->arrowTip = tip;
    card->adjustSize();
    // The card sits 16 pixels from the right edge: at a page width of 400 and a card width of 280
    // it starts at 104. On a page 290 wide that would be -6, so it starts at 8 instead. Its size
    // has to be adjusted before its width is used.
    card->move(std::max(width() - 16 - card->width(), 8), tip.y() + 32);
    m_guide = layer;
    layer->showAndTakeFocus();
}

void WordListPage::closeGuide(bool forever) {
    if (m_guide) {
        // The focus goes back before the layer is hidden, as hiding it would already take the
        // focus away. Deletion is left to the event loop because this is called from the layer's
        // own event handlers and from its button's click.
        static_cast<GuideLayer*>(m_guide)->giveFocusBack();
        m_guide->hide();
        m_guide->deleteLater();
        m_guide = nullptr;
    }
    if (forever) {
        // Only the button that turns the guide off for good stores the flag; any other way of
        // closing lets it come again. The coroutine uses nothing of the page and so can outlast
        // it.
        auto store = []() -> QCoro::Task<> { co_await db().localParamsDao().setWordListGuideShown(); };
        runDetached(store(), qs("保存新手提示"));
    }
}
