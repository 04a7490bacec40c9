#include "ui/profile/SelectBookPage.h"

#include "common/Async.h"
#include "common/Navigator.h"
#include "ui/AppTheme.h"
#include "ui/kit/Kit.h"
#include "ui/profile/DictDownloadDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}
} // namespace

SelectBookPage::SelectBookPage(QWidget* parent)
    : QWidget(parent)
    , m_model(BookChoiceModel::create()) {
    setObjectName(qs("select_book_page"));
    setAccessibleName(qs("选词书"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(AppTheme::createGradientAppBar(qs("选词书"), nullptr, this));

    auto* holder = new QWidget(this);
    m_stack = new QStackedLayout(holder);
    m_loadingView = new QWidget(holder);
    {
        auto* l = new QVBoxLayout(m_loadingView);
        l->addStretch(1);
        QProgressBar* busy = kit::busyIndicator(qs("正在加载词书"), m_loadingView);
        busy->setFixedWidth(160);
        l->addWidget(busy, 0, Qt::AlignCenter);
        l->addWidget(kit::label(qs("正在加载词书..."), kit::Role::muted, m_loadingView), 0, Qt::AlignCenter);
        l->addStretch(1);
    }
    m_emptyView = new QWidget(holder);
    {
        auto* l = new QVBoxLayout(m_emptyView);
        l->addStretch(1);
        auto* icon = kit::label(qs("☷"), kit::Role::headline, m_emptyView);
        icon->setAccessibleName(qs("书架"));
        l->addWidget(icon, 0, Qt::AlignCenter);
        l->addWidget(kit::label(qs("没有可用的词书"), kit::Role::title, m_emptyView), 0, Qt::AlignCenter);
        l->addWidget(kit::label(qs("请检查网络连接后重试"), kit::Role::muted, m_emptyView), 0,
                     Qt::AlignCenter);
        auto* retry =
            kit::button(qs("⟳ 重试"), kit::Variant::primary, qs("select_book_retry_btn"), m_emptyView);
        connect(retry, &QPushButton::clicked, this, &SelectBookPage::loadData);
        l->addWidget(retry, 0, Qt::AlignCenter);
        l->addStretch(1);
    }
    m_tabs = new QTabWidget(holder);
    m_tabs->setObjectName(qs("select_book_tabs"));
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setDocumentMode(true);
    kit::focusOnClick(m_tabs->tabBar());
    m_stack->addWidget(m_loadingView);
    m_stack->addWidget(m_emptyView);
    m_stack->addWidget(m_tabs);
    outer->addWidget(holder, 1);

    m_confirmBar = new QWidget(this);
    auto* bar = new QHBoxLayout(m_confirmBar);
    bar->setContentsMargins(16, 10, 16, 12);
    m_confirm = kit::button(QString(), kit::Variant::primary, qs("select_book_confirm_btn"), m_confirmBar);
    m_confirm->setMinimumHeight(40);
    connect(m_confirm, &QPushButton::clicked, this, &SelectBookPage::save);
    bar->addWidget(m_confirm);
    outer->addWidget(m_confirmBar);

    QPointer<SelectBookPage> self(this);
    m_model->setDownloadDialogOpener([self](QList<DictVo> dicts) -> QCoro::Task<QList<DictVo>> {
        QWidget* parent = self ? self->window() : nullptr;
        co_return co_await DictDownloadDialog::run(parent, dicts);
    });
    connect(m_model.get(), &BookChoiceModel::changed, this, &SelectBookPage::rebuild);
    rebuild();
    QTimer::singleShot(0, this, &SelectBookPage::loadData);
}

SelectBookPage::~SelectBookPage() {
    m_model->unmount();
}

void SelectBookPage::loadData() {
    runDetached(
        [](QPointer<SelectBookPage> page, std::shared_ptr<BookChoiceModel> model) -> QCoro::Task<> {
            const bool loggedIn = co_await model->loadData();
            if (!loggedIn && page)
                if (Navigator* n = Navigator::instance())
                    n->pushReplacementNamed(Routes::emailLogin);
        }(QPointer<SelectBookPage>(this), m_model),
        qs("加载词书"));
}

void SelectBookPage::save() {
    if (m_saving)
        return;
    // 确定 stays enabled while the choice saves (presses are ignored meanwhile): disabled with the focus
    // on it, Qt passed the focus to 返回, and a learner's second Return left the page unsaved.
    m_saving = true;
    m_confirm->setAccessibleDescription(qs("保存中"));
    runDetached(
        [](QPointer<SelectBookPage> page, std::shared_ptr<BookChoiceModel> model) -> QCoro::Task<> {
            const bool saved = co_await model->save();
            if (!page)
                co_return;
            page->m_saving = false;
            page->m_confirm->setAccessibleDescription(QString());
            if (saved)
                if (Navigator* n = Navigator::instance())
                    if (n->currentRoute() == Routes::selectBook)
                        n->pop();
        }(QPointer<SelectBookPage>(this), m_model),
        qs("保存词书选择"));
}

namespace {
// What the tabs are built from: the groups and their books, not which of them are ticked.
QStringList layoutKey(const QList<DictGroupVo>& groups) {
    QStringList key;
    for (const DictGroupVo& g : groups) {
        key << QStringLiteral("#") + g.name;
        for (const DictVo& d : g.dicts.value_or(std::vector<DictVo>()))
            key << d.id + QLatin1Char('|') + d.shortName.value_or(d.name.value_or(QString())) +
                       QLatin1Char('|') + QString::number(d.wordCount.value_or(0));
    }
    return key;
}
} // namespace

void SelectBookPage::rebuild() {
    const BookChoiceModel& m = *m_model;
    if (m.isLoading()) {
        m_stack->setCurrentWidget(m_loadingView);
    } else if (m.dictGroups().isEmpty()) {
        m_stack->setCurrentWidget(m_emptyView);
    } else {
        // A tick changes the ticked card and the counts; the tabs, their places and the cards stay.
        const QStringList key = layoutKey(m.dictGroups());
        if (key != m_layoutKey || m_tabs->count() != m.dictGroups().size()) {
            const int current = m_tabs->currentIndex();
            while (m_tabs->count() > 0) {
                QWidget* page = m_tabs->widget(0);
                m_tabs->removeTab(0);
                page->deleteLater();
            }
            m_cards.clear();
            for (const DictGroupVo& g : m.dictGroups())
                m_tabs->addTab(buildTab(g), g.name);
            if (current >= 0 && current < m_tabs->count())
                m_tabs->setCurrentIndex(current);
            m_layoutKey = key;
        }
        for (int i = 0; i < m.dictGroups().size(); ++i) {
            const DictGroupVo& g = m.dictGroups()[i];
            const int n = m.getSelectedDictsOfGroup(g).size();
            m_tabs->setTabText(i, n >= 1 ? g.name + qs("(%1)").arg(n) : g.name);
        }
        for (const BookCard& c : std::as_const(m_cards))
            showTicked(c, m.isDictSelected(c.book));
        m_stack->setCurrentWidget(m_tabs);
    }
    m_confirm->setText(qs("✓ 确定 (%1)").arg(m.confirmCount()));
    m_confirmBar->setVisible(m.hasChanges() && !m.isLoading());
}

// Tab goes through the page's controls in reading order (top to bottom, left to right). Left to the
// window's focus chain it went from the shown tab's last card back to the tab bar, and the confirm bar,
// shown once a book is ticked, was never reached: the tab pages are made after it, and a tab widget
// keeps its own order among its pages.
bool SelectBookPage::focusNextPrevChild(bool next) {
    // A tab's page hiding with the focus on one of its books (Ctrl+Tab) asks for the next control here
    // first; the tab widget then puts the focus on the incoming page. Moved here, it passed 返回 on its
    // way, and a screen reader said so.
    QWidget* focus = QApplication::focusWidget();
    if (focus && m_tabs->isVisibleTo(this) && m_tabs->isAncestorOf(focus) && !focus->isVisibleTo(this))
        return true;
    QList<QWidget*> stops;
    for (QWidget* w : findChildren<QWidget*>())
        if (kit::tabReaches(w, this))
            stops << w;
    if (stops.isEmpty())
        return QWidget::focusNextPrevChild(next);
    std::stable_sort(stops.begin(), stops.end(), [this](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(this, QPoint(0, 0));
        const QPoint pb = b->mapTo(this, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    qsizetype at = stops.indexOf(focus);
    if (at < 0)
        at = next ? -1 : 0;
    const qsizetype count = stops.size();
    QWidget* target = stops[((at + (next ? 1 : -1)) % count + count) % count];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void SelectBookPage::showTicked(const BookCard& c, bool selected) {
    c.card->setChecked(selected);
    c.card->setAccessibleDescription(c.count + (selected ? qs("，已选择") : QString()));
    c.mark->setText(selected ? qs("✔") : qs("○"));
    kit::setRole(c.mark, selected ? kit::Role::success : kit::Role::title);
    c.tag->setVisible(selected);
}

QWidget* SelectBookPage::buildTab(const DictGroupVo& group) {
    auto* scroll = kit::scrollArea();
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);
    const std::vector<DictVo> books = group.dicts.value_or(std::vector<DictVo>());
    if (books.empty()) {
        layout->addStretch(1);
        layout->addWidget(kit::label(qs("☷"), kit::Role::headline, content), 0, Qt::AlignCenter);
        layout->addWidget(kit::label(qs("暂无词书"), kit::Role::muted, content), 0, Qt::AlignCenter);
        layout->addStretch(1);
    }
    for (const DictVo& book : books) {
        const QString name = book.shortName.value_or(book.name.value_or(book.id));
        BookCard c;
        c.book = book;
        c.count = qs("%1 词").arg(book.wordCount.value_or(0));
        c.card = kit::cardButton(name, qs("select_book_item_") + book.id, content);
        c.card->setCheckable(true);
        auto* row = new QHBoxLayout;
        static_cast<QVBoxLayout*>(c.card->layout())->addLayout(row);
        c.mark = kit::cardLabel(qs("○"), kit::Role::title, c.card);
        // Ticked or not, the mark takes the same room: the name stays where it is.
        c.mark->setFixedWidth(24);
        c.mark->setAlignment(Qt::AlignCenter);
        row->addWidget(c.mark);
        auto* texts = new QVBoxLayout;
        texts->addWidget(kit::cardLabel(name, kit::Role::title, c.card));
        texts->addWidget(kit::cardLabel(c.count, kit::Role::muted, c.card));
        row->addLayout(texts, 1);
        c.tag = kit::pill(qs("已选择"), kit::Tone::info, c.card);
        c.tag->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(c.tag);
        c.card->setMinimumHeight(64);
        // The model says whether the book is ticked; the button's own toggle only asks it.
        connect(c.card, &QPushButton::clicked, this,
                [this, book] { m_model->toggleDictSelectedStatus(book); });
        layout->addWidget(c.card);
        showTicked(c, m_model->isDictSelected(book));
        m_cards << c;
    }
    layout->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}
