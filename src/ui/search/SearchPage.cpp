/*
 * Runs the word search screen: typed text goes to the search session, whose callbacks bring back
 * either results or a failure. Both callbacks store the text they answer, refill the list model
 * and let updateEmptyState choose between the result list and the empty state. The delegate
 * measures and paints each row as a card, using the model's roles. The search button takes a
 * separate way: it asks the back end for the exact text and leaves the list alone. Both ways end
 * in openDetail, which pushes the word's page without waiting for it to close.
 */
#include "ui/search/SearchPage.h"

#include "api/RestClient.h"
#include "common/Async.h"
#include "common/DarkMode.h"
#include "common/ErrorHandler.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "db/GlobalUser.h"
#include "search/LocalWordCache.h"
#include "search/SearchSession.h"
#include "ui/AppTheme.h"
#include "ui/GradientAppBar.h"
#include "ui/kit/Kit.h"
#include "ui/words/WordDetailPageArgs.h"

#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Holds the tallest control of the bar, the 48-pixel search button, with its margins: 16 + 48 + 16
// = 80.
constexpr int barHeight = 88;

// The title bar of this screen: the brand gradient behind the back arrow and the search field.
class SearchBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colours are read anew at each paint, so a repaint is enough to follow a change in
    // AppTheme::colors().
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, AppTheme::colors().brandStart);
        gradient.setColorAt(1, AppTheme::colors().brandEnd);
        p.fillRect(rect(), gradient);
    }
};

// The detail is opened even over another detail (duplicates are not suppressed).
QCoro::Task<> pushDetail(WordDetailPageArgs args) {
    Navigator* navigator = Navigator::instance();
    if (!navigator)
        co_return;
    // The route and the arguments are locals of the coroutine, so they stay alive until the
    // awaited push has finished.
    const QString route = Routes::wordDetail;
    const RouteArgs routeArgs = args;
    co_await navigator->pushNamedAllowingDuplicate(route, routeArgs);
}

// A magnifier drawn in `color` (no emoji font is needed), crossed out for "nothing found"; on a
// rounded brand-gradient pad for the search button.
QIcon magnifierIcon(const QColor& color, bool crossed, bool onPad) {
    // The shapes below are placed on a fixed canvas of 96 by 96; the icon is scaled to the size
    // its button sets.
    QPixmap pixmap(96, 96);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (onPad) {
        QLinearGradient gradient(QPointF(0, 0), QPointF(96, 96));
        gradient.setColorAt(0, AppTheme::colors().brandStart);
        gradient.setColorAt(1, AppTheme::colors().brandEnd);
        QPainterPath pad;
        pad.addRoundedRect(QRectF(4, 4, 88, 88), 22, 22);
        p.fillPath(pad, gradient);
        // Shrinks what is drawn next to 60 percent around the centre (48, 48), so that the glyph
        // stays inside the pad. The handle's end at 80 lands at 48 + 32 * 0.6 = 67.2, and the pen
        // of 9 becomes 5.4 wide. The pad is filled before this and keeps its full size.
        p.translate(48, 48);
        p.scale(0.6, 0.6);
        p.translate(-48, -48);
    }
    p.setPen(QPen(color, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawEllipse(QPointF(42, 42), 24, 24);
    p.drawLine(QPointF(60, 60), QPointF(80, 80));
    if (crossed)
        p.drawLine(QPointF(14, 14), QPointF(82, 82));
    return QIcon(pixmap);
}

QFont pixelFont(const QFont& base, int pixels, bool bold = false) {
    QFont f = base;
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Distances shared by sizeHint and paint. The height is computed in one and used up in the other,
// so a distance added to one of them has to be added to the other, or the meaning is cut off or
// leaves a gap.
struct CardGeometry {
    static constexpr int outer = 8;  // around the card
    static constexpr int inner = 14; // inside the card
    static constexpr int gap = 10;   // between the spelling line and the meaning box
    static constexpr int box = 10;   // inside the meaning box
};

} // namespace

// ---------------------------------------------------------------------------------------------------

void SearchResultsModel::setWords(QList<WordVo> words) {
    // The reset makes the view drop its current row and selection, so no index into the old list
    // stays in use after the words are replaced.
    beginResetModel();
    m_words = std::move(words);
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_words.size());
}

// Takes the first text that is both present and not empty, in the order general, American,
// British; an empty general one therefore does not hide an American one. Without any, the result
// is empty and paint draws no chip.
QString SearchResultsModel::phoneticOf(const WordVo& word) {
    for (const std::optional<QString>* text :
         {&word.pronounce, &word.americaPronounce, &word.britishPronounce})
        if (*text && !(*text)->isEmpty())
            return **text;
    return {};
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_words.size())
        return {};
    const WordVo& word = m_words[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return word.spell;
    case phoneticRole:
        return phoneticOf(word);
    case meaningRole:
        return word.getMeaningStr();
    case Qt::AccessibleTextRole: {
        QStringList parts{word.spell};
        const QString phonetic = phoneticOf(word);
        if (!phonetic.isEmpty())
            parts << phonetic;
        // Meanings on several lines are joined into one, so that the whole card is read as a
        // single line of text.
        parts << word.getMeaningStr().replace(QLatin1Char('\n'), QLatin1Char(' '));
        return parts.join(QLatin1Char(' '));
    }
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral("点击查看单词详情");
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------------------------------

QSize WordCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The card is as wide as the view's visible area; without a view 360 stands in for it.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width = view ? view->viewport()->width() : 360;
    // The width left for the meaning after the margins on both sides: 360 - 2 * (8 + 14 + 10) =
    // 296. It has to match the box that paint draws into, or the text wraps differently there. The
    // floor of 40 keeps a very narrow view from giving a zero or negative width.
    const int textWidth =
        std::max(40, width - 2 * (CardGeometry::outer + CardGeometry::inner + CardGeometry::box));
    const QFontMetrics spellMetrics(pixelFont(option.font, 22, true));
    const QFontMetrics meaningMetrics(pixelFont(option.font, 14));
    const QString meaning = index.data(SearchResultsModel::meaningRole).toString();
    // An empty meaning still takes one line, so its box does not collapse. The 100000 is only a
    // height the wrapped text will not reach.
    const int meaningHeight =
        meaning.isEmpty()
            ? meaningMetrics.height()
            : meaningMetrics.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, meaning).height();
    // The fixed distances add up to 16 + 28 + 10 + 20 = 74. With a spelling line of 26 and a
    // meaning of 17 the row is 117 high.
    const int height = 2 * CardGeometry::outer + 2 * CardGeometry::inner + spellMetrics.height() +
                       CardGeometry::gap + 2 * CardGeometry::box + meaningHeight;
    return {width, height};
}

void WordCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    // The painter is shared by all rows, so opacity, pen and font are put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(m_opacity);
    // Cards drawn while the screen fades in rise into place.
    const int shift = static_cast<int>((1.0 - m_opacity) * 20);
    // The shift moves the card without resizing it: 20 pixels down at opacity 0, 10 at 0.5, none
    // at 1. The row's own rectangle stays the same, so the list is not laid out again during the
    // fade.
    const QRect card = option.rect.adjusted(CardGeometry::outer, CardGeometry::outer + shift,
                                            -CardGeometry::outer, -CardGeometry::outer + shift);
    const QPalette& pal = option.palette;
    const QColor brand = QColor::fromRgba(AppTheme::brandColor);
    const bool focused = option.state & (QStyle::State_Selected | QStyle::State_HasFocus);

    QPainterPath cardPath;
    cardPath.addRoundedRect(card, 12, 12);
    painter->fillPath(cardPath, pal.color(QPalette::Base));
    painter->setPen(QPen(focused ? brand : pal.color(QPalette::Midlight), focused ? 2 : 1));
    painter->drawPath(cardPath);

    const QRect inside =
        card.adjusted(CardGeometry::inner, CardGeometry::inner, -CardGeometry::inner, -CardGeometry::inner);
    const QFont spellFont = pixelFont(option.font, 22, true);
    const QFontMetrics spellMetrics(spellFont);
    const QString spell = index.data(Qt::DisplayRole).toString();
    painter->setFont(spellFont);
    painter->setPen(brand);
    // The shortened text is kept because the phonetic chip is placed after what is really drawn,
    // not after the full spelling.
    const QString shownSpell = spellMetrics.elidedText(spell, Qt::ElideRight, inside.width());
    painter->drawText(QRect(inside.left(), inside.top(), inside.width(), spellMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, shownSpell);

    const QString phonetic = index.data(SearchResultsModel::phoneticRole).toString();
    if (!phonetic.isEmpty()) {
        const QFont chipFont = pixelFont(option.font, 13);
        const QFontMetrics chipMetrics(chipFont);
        // The chip starts 12 pixels after the spelling and may not pass the card's inner edge. A
        // phonetic text of 60 asks for a chip of 88, of which 76 remain for the text after 6
        // pixels of padding on each side.
        const int left = inside.left() + spellMetrics.horizontalAdvance(shownSpell) + 12;
        // Phonetic symbols often come from a fallback font, measured a little short: some slack.
        const int chipWidth = std::min(chipMetrics.horizontalAdvance(phonetic) + 28, inside.right() - left);
        // A long spelling can use up the line and make the remaining width small or even negative;
        // the chip is then left out.
        if (chipWidth > 24) {
            // Centres the chip, 6 pixels taller than its text, on the spelling line.
            const QRect chip(left, inside.top() + (spellMetrics.height() - chipMetrics.height() - 6) / 2,
                             chipWidth, chipMetrics.height() + 6);
            QPainterPath chipPath;
            chipPath.addRoundedRect(chip, chip.height() / 2.0, chip.height() / 2.0);
            QColor chipColor = brand;
            chipColor.setAlpha(36);
            painter->fillPath(chipPath, chipColor);
            painter->setFont(chipFont);
            painter->setPen(pal.color(QPalette::Text));
            painter->drawText(chip.adjusted(6, 0, -6, 0), Qt::AlignCenter,
                              chipMetrics.elidedText(phonetic, Qt::ElideRight, chip.width() - 12));
        }
    }

    // The box takes all that is left below the spelling line. The + 1 is needed because
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height. In the
    // example of sizeHint, 73 inner pixels leave 73 - 26 - 10 = 37 for the box, and 17 for its
    // text.
    const QRect box(inside.left(), inside.top() + spellMetrics.height() + CardGeometry::gap, inside.width(),
                    inside.bottom() - (inside.top() + spellMetrics.height() + CardGeometry::gap) + 1);
    QPainterPath boxPath;
    boxPath.addRoundedRect(box, 8, 8);
    painter->fillPath(boxPath, pal.color(QPalette::AlternateBase));
    painter->setPen(pal.color(QPalette::Midlight));
    painter->drawPath(boxPath);
    painter->setFont(pixelFont(option.font, 14));
    painter->setPen(pal.color(QPalette::Text));
    painter->drawText(
        box.adjusted(CardGeometry::box, CardGeometry::box, -CardGeometry::box, -CardGeometry::box),
        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
        index.data(SearchResultsModel::meaningRole).toString());
    painter->restore();
}

// ---------------------------------------------------------------------------------------------------

SearchPage::SearchPage(QWidget* parent)
    : QWidget(parent)
    , m_model(new SearchResultsModel(this))
    , m_delegate(new WordCardDelegate(this))
    , m_back(GradientAppBar::createBackButton())
    , m_field(kit::field(QStringLiteral("查词输入框"), QStringLiteral("search_field")))
    , m_searchButton(kit::iconButton(QString(), QStringLiteral("在线查词"), QStringLiteral("search_button")))
    , m_body(new QStackedWidget)
    , m_list(new QListView)
    , m_empty(new QWidget)
    , m_emptyIcon(
          kit::iconButton(QString(), QStringLiteral("输入查询内容"), QStringLiteral("search_empty_icon")))
    , m_emptyText(kit::label(startText, kit::Role::title))
    , m_emptyHint(kit::label(tryText, kit::Role::muted))
    , m_fade(new QVariantAnimation(this)) {
    // The widgets made above without a parent get one below, when they are added to a layout or to
    // m_body; from then on they are deleted with the page.
    setObjectName(QStringLiteral("search_page"));
    setAccessibleName(QStringLiteral("查词"));

    // Must exist before textChanged is connected, since onSearchTextChanged uses it unchecked. The
    // callbacks work directly on the page and its widgets.
    m_session = std::make_unique<SearchSession>(
        [](QString text) { return LocalWordCache::instance().fuzzySearchWord(std::move(text)); },
        [this](const QString& text, const QList<WordVo>& results) { showResults(text, results); },
        [this](const QString& text) { showFailure(text); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new SearchBar(this);
    bar->setObjectName(QStringLiteral("search_bar"));
    kit::markSpanning(bar);
    bar->setFixedHeight(barHeight);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 16, 16, 16);
    barLayout->setSpacing(8);
    m_back->setObjectName(QStringLiteral("search_back"));
    barLayout->addWidget(m_back);
    m_field->setPlaceholderText(hintText);
    m_field->setClearButtonEnabled(true);
    m_field->setFont(pixelFont(m_field->font(), 16));
    m_field->setMinimumHeight(44);
    kit::setVariant(m_field, kit::Variant::onBrand); // its focus frame stands out from the bar
    barLayout->addWidget(m_field, 1);
    m_searchButton->setIcon(magnifierIcon(Qt::white, false, true));
    m_searchButton->setIconSize(QSize(40, 40));
    m_searchButton->setFixedSize(48, 48);
    m_searchButton->setAutoRaise(true);
    kit::setVariant(m_searchButton, kit::Variant::onBrand); // it shows the focus as the bar's other buttons
    barLayout->addWidget(m_searchButton);
    layout->addWidget(bar);

    m_list->setObjectName(QStringLiteral("search_results"));
    m_list->setAccessibleName(QStringLiteral("查词结果"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    // scrollToTop animates the scroll bar's value; counted in pixels the list glides, counted in
    // items it would jump from card to card.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A card's height depends on the width its meaning wraps in, so the rows are laid out again
    // when the view is resized.
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMouseTracking(true);
    // Return on a row is handled in eventFilter, next to the mouse's clicked signal further down.
    m_list->installEventFilter(this);
    m_body->addWidget(m_list);

    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(24, 0, 24, 0);
    emptyLayout->addStretch(1);
    m_empty->setObjectName(QStringLiteral("search_empty_state"));
    m_emptyIcon->setIconSize(QSize(72, 72));
    m_emptyIcon->setFixedSize(96, 96);
    m_emptyIcon->setAutoRaise(true);
    emptyLayout->addWidget(m_emptyIcon, 0, Qt::AlignHCenter);
    m_emptyText->setObjectName(QStringLiteral("search_empty_text"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyText);
    QFrame* hintBox = kit::card(m_empty);
    hintBox->setObjectName(QStringLiteral("search_empty_hint"));
    hintBox->layout()->addWidget(m_emptyHint);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(hintBox, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(2);
    m_body->addWidget(m_empty);
    layout->addWidget(m_body, 1);

    // The screen fades in once, when it opens: the cards rise into place, the empty state slides up.
    auto* emptyOpacity = new QGraphicsOpacityEffect(m_empty);
    m_empty->setGraphicsEffect(emptyOpacity);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(400);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this, emptyOpacity, emptyLayout](const QVariant& v) {
                const double value = v.toDouble();
                // Opacity runs ahead of the movement: it is full once the eased value reaches
                // 0.75, while the margin below goes on shrinking to the end. At 0.3 it is 0.4.
                emptyOpacity->setOpacity(std::min(1.0, value * 4.0 / 3.0));
                // The top margin falls from 36 pixels at the start, through 18 at 0.5, to 0, which
                // slides the content up.
                emptyLayout->setContentsMargins(24, static_cast<int>((1.0 - value) * 0.3 * 120), 24, 0);
                m_delegate->setOpacity(std::min(1.0, value * 4.0 / 3.0));
                // The delegate is not a widget and cannot repaint itself; the list has to be told
                // to draw its cards with the new opacity.
                m_list->viewport()->update();
            });
    // At full opacity the effect changes nothing, and switching it off spares the detour of
    // drawing through it. As the effect is also the receiver, the connection ends with it.
    connect(m_fade, &QVariantAnimation::finished, emptyOpacity,
            [emptyOpacity] { emptyOpacity->setEnabled(false); });
    m_fade->start();

    connect(m_field, &QLineEdit::textChanged, this, &SearchPage::onSearchTextChanged);
    connect(m_searchButton, &QToolButton::clicked, this,
            [this] { runDetached(searchBackEnd(), QStringLiteral("在线查词")); });
    connect(m_emptyIcon, &QToolButton::clicked, this, [this] { m_field->setFocus(Qt::OtherFocusReason); });
    // The empty state's picture is drawn in the theme's colour: redrawn once the other theme is on.
    connect(
        &DarkMode::instance(), &DarkMode::changed, this, [this] { updateEmptyState(); },
        Qt::QueuedConnection);
    // Words from the list are opened with needReQueryWord set, here and for the Return key in
    // eventFilter.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && index.row() < m_model->words().size())
            openDetail(m_model->words()[index.row()], true);
    });
    // The list was added to m_body first and would be its current page; this call brings up the
    // start text instead.
    updateEmptyState();
    // Focus given to the page itself goes to the input field.
    setFocusProxy(m_field);
}

// Defined here, where SearchSession is a complete type, as deleting it requires.
SearchPage::~SearchPage() = default;

bool SearchPage::isSearching() const {
    return m_session->isSearching();
}

// Gives the visible text of the empty state, with the hint on a second line if its box is shown,
// and an empty string while the list is up. isVisibleTo asks only about the widgets below m_empty,
// so the answer is the same before the window is shown.
QString SearchPage::emptyStateText() const {
    if (m_body->currentWidget() != m_empty)
        return {};
    return m_emptyHint->isVisibleTo(m_empty) ? m_emptyText->text() + QLatin1Char('\n') + m_emptyHint->text()
                                             : m_emptyText->text();
}

void SearchPage::showEvent(QShowEvent* event) {
    // Opened as "/search" the screen can go back; as a tab of the home screen it cannot.
    const bool canGoBack = property("welkoRoute").isValid();
    // Without the arrow the field would sit at the 4-pixel margin meant for it, so the left margin
    // grows to 16.
    m_back->setVisible(canGoBack);
    if (QLayout* barLayout = m_back->parentWidget()->layout())
        barLayout->setContentsMargins(canGoBack ? 4 : 16, 16, 16, 16);
    QWidget::showEvent(event);
    // Whoever opens the search means to type: the field takes the keyboard, after the tab bar's
    // click has finished moving focus. Shown again (a word's page popped back to), the focus goes back
    // to what opened that page, the result row.
    if (property("welkoShownBefore").toBool())
        return;
    // Set on the first showing only, so later showings return above and leave the focus where it
    // is.
    setProperty("welkoShownBefore", true);
    QTimer::singleShot(0, m_field, [field = QPointer<QLineEdit>(m_field)] {
        if (field && field->isVisible())
            field->setFocus(Qt::OtherFocusReason);
    });
}

bool SearchPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex current = m_list->currentIndex();
        // Without a current row the key goes on to the list's own handling. When a row is opened,
        // true ends the event here, so that the list does not act on the same key press.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
            openDetail(m_model->words()[current.row()], true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SearchPage::onSearchTextChanged(const QString& text) {
    // The session starts the work for the new text; the call after it shows the searching text at
    // once if no words are listed.
    m_session->onSearchTextChanged(text);
    updateEmptyState();
}

void SearchPage::showResults(const QString& text, const QList<WordVo>& results) {
    // Both texts have to be set before updateEmptyState, which compares them with the field.
    // Clearing m_failedText lets an empty result read as not found instead of failed.
    m_shownText = text;
    m_failedText.clear();
    m_model->setWords(results);
    updateEmptyState();
    scrollToTop();
    Q_EMIT resultsShown(text);
}

void SearchPage::showFailure(const QString& text) {
    // Results of an earlier text would read as this text's: the failure is shown instead.
    m_shownText = text;
    m_failedText = text;
    // resultsShown is not emitted for a failure, and with no words there is nothing to scroll.
    m_model->setWords({});
    updateEmptyState();
}

void SearchPage::updateEmptyState() {
    // Words already listed stay up while a further search runs, so typing on does not make the
    // screen flicker between list and empty state.
    if (!m_model->words().isEmpty()) {
        m_body->setCurrentWidget(m_list);
        return;
    }
    const QString text = m_field->text().trimmed();
    const bool blank = text.isEmpty();
    // The field has text that no answer has come for yet. With "ca" answered and "cat" typed this
    // is true, until showResults or showFailure stores "cat".
    const bool waiting = !blank && text != m_shownText;
    m_emptyIcon->setIcon(magnifierIcon(AppTheme::colors().muted, !blank, false));
    const bool failed = !blank && !waiting && text == m_failedText;
    // The order of the tests matters: a blank field wins over everything, a pending search over an
    // old outcome, and not found is what remains when the answer for this very text was an empty
    // list.
    m_emptyText->setText(blank ? startText : waiting ? searchingText : failed ? failedText : notFoundText);
    m_emptyHint->setText(failed ? retryText : tryText);
    // Hides the card around the hint, not just the label, so that no empty frame is left. It shows
    // only after an answer without words.
    m_emptyHint->parentWidget()->setVisible(!blank && !waiting);
    m_body->setCurrentWidget(m_empty);
}

void SearchPage::scrollToTop() {
    if (m_model->words().isEmpty())
        return;
    // Runs on by itself after this method returns: the list owns it, and it deletes itself when it
    // stops. It starts from the present position, so a list already at the top does not move.
    auto* scroll = new QVariantAnimation(m_list);
    scroll->setStartValue(m_list->verticalScrollBar()->value());
    scroll->setEndValue(0);
    scroll->setDuration(300);
    scroll->setEasingCurve(QEasingCurve::OutCubic);
    connect(scroll, &QVariantAnimation::valueChanged, m_list,
            [list = m_list](const QVariant& v) { list->verticalScrollBar()->setValue(v.toInt()); });
    scroll->start(QAbstractAnimation::DeleteWhenStopped);
}

// Returns at once, while the pushed page may stay open for long. Rows of the list pass true for
// needReQueryWord; a word just fetched by searchBackEnd passes false.
void SearchPage::openDetail(const WordVo& word, bool needReQueryWord) {
    WordDetailPageArgs args;
    args.word = word;
    args.needReQueryWord = needReQueryWord;
    args.isThisAnswerWrong = false;
    runDetached(pushDetail(std::move(args)), QStringLiteral("打开单词详情"));
}

QCoro::Task<> SearchPage::searchBackEnd() {
    const QString text = m_field->text();
    // Trimming serves only this test for a blank field; the request and the message below use the
    // text as typed.
    if (text.trimmed().isEmpty())
        co_return;
    // Without a logged-in user the request goes out with an empty id.
    const QString userId = Global::loggedInUser ? Global::loggedInUser->id : QString();
    // After the try block just one of the two is set. The return in the failure branch is
    // therefore what allows reply to be used below without a check.
    std::optional<SearchWordResult> reply;
    std::exception_ptr failure;
    try {
        reply = co_await Api::client().searchWord(text, userId);
    } catch (...) {
        failure = std::current_exception();
    }
    // The screen may be gone by now: nothing below touches it.
    if (failure) {
        ErrorHandler::handleNetworkError(failure, QStringLiteral("/searchWord.do"));
        co_return;
    }
    // A reply without a word is a normal answer, not an error of the network: the user is told
    // that the word does not exist.
    if (!reply->word) {
        ToastUtil::error(QStringLiteral("单词 ") + text + QStringLiteral(" 不存在"));
        co_return;
    }
    openDetail(*reply->word, false);
}
