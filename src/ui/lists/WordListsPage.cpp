/*
 * Shows the learner's word lists as a column of cards under a title band and opens a list when its
 * card is tapped. Each show event starts a load as a detached coroutine; on success it stores the
 * lists and rebuilds the cards, on failure the screen stays as it was. A click passes on the
 * list's name, not its place, and the page to open is chosen by that name. A shared flag, cleared
 * in the destructor, tells a late load that the page is gone.
 */
#include "ui/lists/WordListsPage.h"

#include "common/Async.h"
#include "common/DarkMode.h"
#include "common/Global.h"
#include "db/GlobalUser.h"
#include "ui/AppTheme.h"
#include "ui/kit/Kit.h"
#include "words/WordBo.h"
#include "words/WordListProviders.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QString qs(const char* text) {
    return QString::fromUtf8(text);
}

// The index is the list's place in the loaded order. A negative one, or one past the seven glyphs,
// gets the plain ☰, so an eighth list still draws something.
QString iconOf(int index) {
    // Glyphs every installed face has (no colour-emoji font on a plain desktop).
    static const QStringList icons{qs("✖"), qs("新"), qs("复"), qs("今"), qs("学"), qs("本"), qs("✔")};
    return index >= 0 && index < icons.size() ? icons[index] : qs("☰");
}

// The overview's band: a blue gradient with its title and subtitle.
class Header : public QWidget {
public:
    explicit Header(QWidget* parent)
        : QWidget(parent) {
        kit::markSpanning(this);
        setFixedHeight(88);
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(20, 12, 20, 12);
        auto* title = kit::label(qs("词表管理"), kit::Role::onBrand, this);
        QFont f = title->font();
        f.setPixelSize(22);
        f.setBold(true);
        title->setFont(f);
        v->addWidget(title);
        v->addWidget(kit::label(qs("复习巩固你的学习成果"), kit::Role::onBrand, this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, AppTheme::colors().brandStart);
        g.setColorAt(1, AppTheme::colors().brandEnd);
        p.fillRect(rect(), g);
    }
};
} // namespace

// ---- card -----------------------------------------------------------------------------------------------

WordListCard::WordListCard(WordList list, int index, QWidget* parent)
    : QAbstractButton(parent)
    , m_list(std::move(list))
    , m_index(index) {
    setObjectName(QStringLiteral("word_list_card_%1").arg(index));
    setText(m_list.name);
    setAccessibleName(m_list.name + QStringLiteral(" ") + QString::number(m_list.wordCount) + qs(" 个单词"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize WordListCard::sizeHint() const {
    return QSize(320, 84);
}

// An index outside the theme's tones, negative ones included, falls back to tone 3, so the table
// must hold at least four entries.
std::pair<QColor, QColor> WordListCard::gradientColorsByIndex(int index) {
    const auto& tones = AppTheme::colors().listTones;
    // Past the seven lists of the overview: green.
    return index >= 0 && index < int(tones.size()) ? tones[size_t(index)] : tones[3];
}

void WordListCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto [a, b] = gradientColorsByIndex(m_index);
    // The bottom inset is larger to leave room for the shadow, the same shape moved down by 3. In
    // a widget 84 high the body spans 4 to 78 and the shadow ends at 81, still inside.
    const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -6);
    QPainterPath shadow;
    shadow.addRoundedRect(r.translated(0, 3), 14, 14);
    QColor s = a;
    s.setAlpha(60);
    p.fillPath(shadow, s);
    QPainterPath path;
    path.addRoundedRect(r, 14, 14);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillPath(path, g);
    // The ring is only stroked: the painter still has its default empty brush, so the gradient
    // beneath stays visible.
    if (hasFocus()) {
        p.setPen(QPen(Qt::white, 2, Qt::DotLine));
        p.drawPath(path);
    }
    p.setPen(Qt::white);
    QFont icon = font();
    icon.setPixelSize(26);
    p.setFont(icon);
    p.drawText(QRectF(r.left() + 14, r.top(), 40, r.height()), Qt::AlignCenter, iconOf(m_index));
    QFont name = font();
    name.setPixelSize(18);
    name.setBold(true);
    p.setFont(name);
    // The text starts 66 in, past the icon's 14 + 40 and a gap of 12, and stops 44 before the
    // right edge, clear of the arrow's box at 40. In a widget 320 wide the body has 312 and the
    // text 202.
    p.drawText(QRectF(r.left() + 66, r.top() + 12, r.width() - 110, 28), Qt::AlignLeft | Qt::AlignVCenter,
               m_list.name);
    QFont count = font();
    count.setPixelSize(14);
    p.setFont(count);
    p.drawText(QRectF(r.left() + 66, r.top() + 40, r.width() - 110, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(m_list.wordCount) + qs(" 个单词"));
    QFont arrow = font();
    arrow.setPixelSize(20);
    p.setFont(arrow);
    p.drawText(QRectF(r.right() - 40, r.top(), 30, r.height()), Qt::AlignCenter, qs("›"));
}

// ---- page -----------------------------------------------------------------------------------------------

WordListsPage::WordListsPage(QWidget* parent)
    : QWidget(parent)
    , m_cards(new QWidget)
    , m_cardsLayout(new QVBoxLayout(m_cards))
    , m_alive(std::make_shared<bool>(true)) {
    setObjectName(QStringLiteral("word_lists_page"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(new Header(this));
    auto* scroll = kit::scrollArea(this);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* inner = new QWidget(scroll);
    auto* iv = new QVBoxLayout(inner);
    iv->setContentsMargins(16, 12, 16, 12);
    m_loading = new QWidget(inner);
    m_loading->setFixedHeight(200);
    auto* lv = new QVBoxLayout(m_loading);
    // Nothing else of the screen takes the keys until the lists come: the bar does once the wait lasts
    // (they were nowhere), and the first list's card takes them from it.
    QProgressBar* spinner = kit::busyIndicator(qs("正在加载词表"), m_loading);
    spinner->setObjectName(QStringLiteral("word_lists_loading"));
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    auto* text = kit::label(qs("正在加载词表..."), kit::Role::muted, m_loading);
    text->setAlignment(Qt::AlignCenter);
    lv->addWidget(spinner, 0, Qt::AlignHCenter);
    lv->addWidget(text);
    iv->addWidget(m_loading);
    // m_cards was made without a parent in the initializer list, before inner existed; from here
    // on inner owns it.
    m_cards->setParent(inner);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(8);
    iv->addWidget(m_cards);
    iv->addStretch();
    scroll->setWidget(inner);
    v->addWidget(scroll, 1);
}

// A load may still be waiting when the page goes. Its coroutine shares ownership of the flag, so
// the flag can be read after the page is destroyed.
WordListsPage::~WordListsPage() {
    *m_alive = false;
}

void WordListsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every time the screen shows (first time, back from a list, back to the tab) the counts are fresh.
    m_shownOnce = true;
    runDetached(loadData(), qs("加载词表"));
}

QCoro::Task<> WordListsPage::loadData() {
    // This copy lives in the coroutine's frame. After the wait it must be tested before any member
    // is touched, since reading m_alive itself would already go through the page.
    std::shared_ptr<bool> alive = m_alive;
    const Result<std::vector<WordList>> r = co_await WordBo::instance().getWordLists();
    if (!*alive || !r.success || !r.data)
        co_return; // a failure keeps what was shown before
    ++m_loads;
    m_wordLists = *r.data;
    // Set before render(), which hides the loading block by it. An empty but successful answer
    // counts as loaded too and leaves no cards.
    m_isLoaded = true;
    render();
}

void WordListsPage::render() {
    // The bar that waited with the keys hands them to the first list, before it hides: hidden with
    // them, Qt passed them on to whatever came next in the window, here nothing.
    QWidget* focus = window()->focusWidget();
    // Worked out before the old cards are deleted, because the focused widget may be one of them
    // and its pointer must not be used after that.
    const bool waitedWithTheKeys = focus && m_loading->isAncestorOf(focus);
    // takeAt hands over the layout item, and deleting the item does not delete its widget, so both
    // are freed here.
    while (QLayoutItem* item = m_cardsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* first = nullptr;
    for (size_t i = 0; i < m_wordLists.size(); ++i) {
        auto* card = new WordListCard(m_wordLists[i], int(i), m_cards);
        // The handler keeps its own copy of the name, as the next successful load replaces
        // m_wordLists.
        const QString name = m_wordLists[i].name;
        connect(card, &QAbstractButton::clicked, this, [this, name] { openList(name); });
        m_cardsLayout->addWidget(card);
        if (!first)
            first = card;
    }
    if (waitedWithTheKeys && first)
        first->setFocus(Qt::OtherFocusReason);
    m_loading->setVisible(!m_isLoaded);
}

void WordListsPage::openList(const QString& name) {
    runDetached(open(name), qs("打开词表"));
}

// The name is taken by value, because the coroutine may outlast the string its caller holds by
// reference. It uses no member of the page, so it needs no alive flag.
QCoro::Task<> WordListsPage::open(QString name) {
    const std::optional<User> user = Global::getLoggedInUser();
    // Today's lists offer their row action before the day's study and after it, not while it runs.
    const bool flag = user && user->isTodayLearningStarted ? user->isTodayLearningFinished : true;
    // The names must equal those of the loaded lists character for character; a name that matches
    // no branch opens nothing.
    if (name == qs("今日错词"))
        co_await WordListOpeners::toWrongWordsListPage();
    else if (name == qs("今日新词"))
        co_await WordListOpeners::toTodayNewWordsListPage(flag);
    else if (name == qs("今日旧词"))
        co_await WordListOpeners::toTodayOldWordsListPage(flag);
    else if (name == qs("今日单词"))
        co_await WordListOpeners::toTodayWordsListPage(flag);
    else if (name == qs("学习中"))
        co_await WordListOpeners::toLearningWordsListPage();
    else if (name == qs("已掌握"))
        co_await WordListOpeners::toMasteredWordsListPage();
    else if (name == qs("生词本")) {
        std::optional<DictVo> raw;
        // Only the lookup is guarded: its failure is logged and leaves raw empty, so the tap opens
        // nothing. An error while opening the page below is not caught here.
        try {
            raw = co_await WordBo::instance().getRawWordDict();
        } catch (...) {
            Global::logger().w(qs("⚠️ 没有生词本: ") + errorText(std::current_exception()));
        }
        if (raw)
            co_await WordListOpeners::toDictWordsListPage(raw->id, true);
    }
}
