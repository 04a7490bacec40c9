#include "ui/words/SentenceText.h"

#include "common/Async.h"
#include "common/DarkMode.h"
#include "common/ErrorHandler.h"
#include "common/ToastUtil.h"
#include "ui/AppTheme.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/Kit.h"
#include "words/SoundUtil.h"
#include "words/WordBo.h"
#include "words/WordLookup.h"
#include "words/WordText.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The room between a word's box and its letters, where the keys' frame (2 pixels, drawn inside the
// box) is drawn with air before the letters: beside them, and under the line (its descenders reach its
// foot); over them the font's ascent leaves room enough. It is there with or without the focus, so the
// letters never move when the focus comes and goes. The frame was drawn over the letters' edges, and the
// word was hard to read.
constexpr int wordRoomBeside = 3;
constexpr int wordRoomBelow = 4;

// One word of running text: drawn as text (teal when highlighted, underlined under the mouse), sized to
// the word, and a real button for keyboards and screen readers.
class WordButton : public QPushButton {
public:
    WordButton(const QString& word, bool highlighted, QWidget* parent)
        : QPushButton(parent)
        , m_word(word) {
        setText(QString(word).replace(QLatin1Char('&'), QStringLiteral("&&")));
        setAccessibleName(word);
        setProperty("accent", highlighted);
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
        setAttribute(Qt::WA_Hover);
        // A sentence is one Tab stop (its word last reached); the arrows go from word to word.
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return QSize(overhangLeft() + fm.horizontalAdvance(m_word) + overhangRight() + 2 * wordRoomBeside,
                     fm.height() + wordRoomBelow);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void focusInEvent(QFocusEvent* event) override {
        if (auto* sentence = qobject_cast<EnglishSpanText*>(parentWidget()))
            sentence->makeTabStop(this);
        QPushButton::focusInEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        auto* sentence = qobject_cast<EnglishSpanText*>(parentWidget());
        if (sentence && event->modifiers() == Qt::NoModifier && sentence->moveFrom(this, event->key()))
            return;
        QPushButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont f = font();
        f.setUnderline(underMouse());
        p.setFont(f);
        // The button's own palette carries the push-button colours of the style sheet; running text
        // takes the colour of the text around it.
        const QWidget* around = parentWidget() ? parentWidget() : this;
        p.setPen(property("accent").toBool() ? AppTheme::colors().highlight
                                             : around->palette().color(QPalette::WindowText));
        p.drawText(QRect(wordRoomBeside + overhangLeft(), 0, width(), QFontMetrics(f).height()),
                   Qt::AlignLeft | Qt::AlignTop, m_word);
        // The keys' frame, as every control's (a 1-pixel dotted ring was hard to find in a sentence).
        if (hasFocus()) {
            p.setPen(QPen(AppTheme::colors().focusRing, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

private:
    // How far the first and the last letter reach out of the word's advance (the hook of a "j"): the
    // room is counted from the ink.
    int overhangLeft() const {
        return m_word.isEmpty() ? 0 : std::max(0, -QFontMetrics(font()).leftBearing(m_word.front()));
    }
    int overhangRight() const {
        return m_word.isEmpty() ? 0 : std::max(0, -QFontMetrics(font()).rightBearing(m_word.back()));
    }

    QString m_word;
};

QCoro::Task<> lookUp(QPointer<EnglishSpanText> self, QString token) {
    SearchWordResult result;
    std::exception_ptr failure;
    try {
        result = co_await Util::searchWordWithVariants(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ErrorHandler::handleError(failure, QStringLiteral("查词: ") + token, true,
                                  QStringLiteral("查词失败，请稍后重试"));
        if (self)
            Q_EMIT self->lookupFinished(token, false);
        co_return;
    }
    if (!self || !self->isVisible())
        co_return;
    if (!result.word) {
        ToastUtil::info(QStringLiteral("查不到单词: ") + token);
        Q_EMIT self->lookupFinished(token, false);
        co_return;
    }
    runDetached(SoundUtil::playPronounceSound(*result.word), QStringLiteral("播放单词发音"));
    LookupPopup::open(self, result, self->pressedWord());
    Q_EMIT self->lookupFinished(token, true);
}
} // namespace

// --- the English sentence ------------------------------------------------------------------------

EnglishSpanText::EnglishSpanText(const QString& sentence, const QString& spell, bool ignoreTargetWordTap,
                                 QFont::Weight weight, QWidget* parent)
    : QWidget(parent)
    , m_spell(spell)
    , m_ignoreTarget(ignoreTargetWordTap) {
    // The words' room for their frames takes the place of the spacing between them: the sentence keeps
    // its line spacing and the gaps between its words.
    auto* flow = new kit::FlowLayout(this, 0, 0);
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(weight);
    const int space =
        std::max(0, QFontMetrics(font).horizontalAdvance(QLatin1Char(' ')) + 2 - 2 * wordRoomBeside);
    for (const Util::SentenceToken& token : Util::englishSentenceTokens(sentence, spell)) {
        m_plain += token.text + (token.spaceAfter ? QStringLiteral(" ") : QString());
        if (token.punctuation) {
            QLabel* mark = kit::label(token.text, kit::Role::body, this);
            mark->setFont(font);
            flow->addWidget(mark);
            continue;
        }
        auto* word = new WordButton(token.text, token.highlighted, this);
        word->setFont(font);
        const QString text = token.text;
        connect(word, &QPushButton::clicked, this, [this, text, word] {
            m_pressed = word;
            makeTabStop(word); // where the focus comes back to when its popup closes
            tap(text);
        });
        m_words << word;
        flow->addWidget(word);
        if (token.spaceAfter)
            flow->addItem(new QSpacerItem(space, 1, QSizePolicy::Fixed, QSizePolicy::Minimum));
    }
    if (!m_words.isEmpty())
        m_words.first()->setFocusPolicy(Qt::TabFocus);
    setAccessibleName(m_plain);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList EnglishSpanText::highlightedWords() const {
    QStringList out;
    for (const QPushButton* b : m_words)
        if (b->property("accent").toBool())
            out << b->accessibleName();
    return out;
}

QPushButton* EnglishSpanText::wordButton(const QString& token) const {
    for (QPushButton* b : m_words)
        if (b->accessibleName() == token)
            return b;
    return nullptr;
}

void EnglishSpanText::makeTabStop(QPushButton* word) {
    for (QPushButton* b : std::as_const(m_words))
        b->setFocusPolicy(b == word ? Qt::TabFocus : Qt::NoFocus);
}

bool EnglishSpanText::moveFrom(QPushButton* word, int key) {
    const qsizetype at = m_words.indexOf(word);
    if (at < 0)
        return false;
    qsizetype to = at;
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        to = std::max<qsizetype>(at - 1, 0);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        to = std::min<qsizetype>(at + 1, m_words.size() - 1);
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = m_words.size() - 1;
        break;
    default:
        return false;
    }
    m_words[to]->setFocus(Qt::OtherFocusReason);
    return true;
}

int EnglishSpanText::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}

void EnglishSpanText::tap(const QString& token) {
    if (m_ignoreTarget && Util::isFormOfWord(token, m_spell))
        return;
    runDetached(lookUp(QPointer<EnglishSpanText>(this), token), QStringLiteral("查词"));
}

// --- the Chinese translation ---------------------------------------------------------------------

namespace {
QTextDocument* chineseDocument(const ChineseSpanText* label, const QList<bool>& highlighted, int width) {
    auto* doc = new QTextDocument;
    doc->setDocumentMargin(0);
    doc->setDefaultFont(label->font());
    doc->setPlainText(label->text());
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    QTextCursor cursor(doc);
    QTextBlockFormat block;
    block.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(block);
    const QColor base = AppTheme::colors().muted;
    QTextCharFormat normal;
    normal.setForeground(base);
    cursor.mergeCharFormat(normal);
    QTextCharFormat marked;
    marked.setForeground(AppTheme::colors().highlight);
    for (int i = 0; i < highlighted.size(); ++i) {
        if (!highlighted[i])
            continue;
        QTextCursor c(doc);
        c.setPosition(i);
        c.setPosition(i + 1, QTextCursor::KeepAnchor);
        c.mergeCharFormat(marked);
    }
    doc->setTextWidth(width);
    return doc;
}
} // namespace

ChineseSpanText::ChineseSpanText(const QString& text, QWidget* parent)
    : QLabel(parent) {
    const Util::ChineseSpan span = Util::chineseSpan(text);
    setTextFormat(Qt::PlainText);
    setText(span.text);
    setWordWrap(true);
    m_highlighted = span.highlighted;
    QFont f = font();
    f.setFamily(QStringLiteral("NotoSansSC"));
    f.setPixelSize(14);
    setFont(f);
    connect(&DarkMode::instance(), &DarkMode::changed, this, [this] { update(); });
}

int ChineseSpanText::heightForWidth(int width) const {
    std::unique_ptr<QTextDocument> doc(chineseDocument(this, m_highlighted, width));
    return int(std::ceil(doc->size().height()));
}

QSize ChineseSpanText::sizeHint() const {
    const int width = std::max(100, QLabel::sizeHint().width());
    return QSize(width, heightForWidth(width));
}

QSize ChineseSpanText::minimumSizeHint() const {
    return QSize(40, heightForWidth(200));
}

void ChineseSpanText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    std::unique_ptr<QTextDocument> doc(chineseDocument(this, m_highlighted, contentsRect().width()));
    doc->drawContents(&painter);
}

EnglishSpanText* Util::makeEnglishSpanText(const QString& sentence, const QString& spell, QWidget* context,
                                           bool ignoreTargetWordTap, QFont::Weight weight) {
    return new EnglishSpanText(sentence, spell, ignoreTargetWordTap, weight, context);
}

ChineseSpanText* Util::makeChineseSpanText(const QString& text, QWidget* context) {
    return new ChineseSpanText(text, context);
}

// --- the look-up popup ---------------------------------------------------------------------------

namespace {
QString phoneticOf(const WordVo& w) {
    for (const auto* p : {&w.pronounce, &w.americaPronounce, &w.britishPronounce})
        if (*p && !(*p)->isEmpty())
            return **p;
    return {};
}

QCoro::Task<> rawWordAction(QPointer<LookupPopup> popup, bool inBook, QString spell, QString wordId) {
    bool ok = false;
    QString message;
    if (inBook) {
        const Result<std::monostate> r = co_await WordBo::instance().deleteRawWord(wordId);
        ok = r.success;
        message = ok ? QStringLiteral("移出成功") : r.msg.value_or(QStringLiteral("移出失败"));
    } else {
        const Result<DictWordVo> r = co_await WordBo::instance().addRawWord(spell);
        ok = r.success;
        message = ok ? QStringLiteral("添加成功") : r.msg.value_or(QStringLiteral("添加失败"));
    }
    if (!popup)
        co_return;
    if (ok)
        ToastUtil::info(message);
    else
        ToastUtil::error(message);
    Q_EMIT popup->rawWordActionFinished(ok);
}
} // namespace

LookupPopup* LookupPopup::open(QWidget* anchor, const SearchWordResult& result, QWidget* opener) {
    QWidget* window = anchor ? anchor->window() : nullptr;
    if (!window || !result.word)
        return nullptr;
    auto* popup = new LookupPopup(window, result);
    popup->m_opener = opener && opener->window() == window
                          ? kit::FocusMark{opener, opener->objectName(), window}
                          : kit::markFocus(window);
    // It belongs to the page that opened it: a page popped or covered (by keys the popup passed on, or
    // a card that moved on) takes it away, not left over the next one.
    popup->m_anchor = anchor;
    anchor->installEventFilter(popup);
    connect(anchor, &QObject::destroyed, popup, &QWidget::close);
    // A control of the covered page that takes the focus (a screen reader pressed it: a mouse meets
    // the dimmed barrier first) leaves the popup behind: it closes, the focus staying on that control.
    connect(qApp, &QApplication::focusChanged, popup, [popup](QWidget*, QWidget* now) {
        if (now && now->window() == popup->window() && now != popup && !popup->isAncestorOf(now) &&
            !kit::isFocusLayer(now))
            popup->close();
    });
    popup->show();
    popup->raise();
    popup->setFocus();
    popup->placePanel(true);
    return popup;
}

LookupPopup::LookupPopup(QWidget* window, const SearchWordResult& result)
    : QWidget(window)
    , m_result(result) {
    setObjectName(QStringLiteral("word_lookup_popup"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);
    const WordVo& word = *m_result.word;

    m_panel = kit::card(this);
    m_panel->setObjectName(QStringLiteral("word_lookup_panel"));
    m_panel->setAccessibleName(QStringLiteral("查词结果: ") + word.spell);
    // The popup takes the keys (Esc closes it) and the focus as it opens: named as its panel, so that a
    // screen reader says what opened rather than nothing.
    setAccessibleName(m_panel->accessibleName());
    auto* box = qobject_cast<QVBoxLayout*>(m_panel->layout());

    auto* top = new QHBoxLayout;
    QLabel* spell = kit::label(word.spell, kit::Role::title, m_panel);
    spell->setObjectName(QStringLiteral("lookup_spell"));
    spell->setProperty("accent", true);
    QFont big = spell->font();
    big.setPixelSize(22);
    big.setBold(true);
    spell->setFont(big);
    top->addWidget(spell, 1);
    const QString phonetic = phoneticOf(word);
    auto* chip = new QToolButton(m_panel);
    chip->setObjectName(QStringLiteral("lookup_pronounce_chip"));
    chip->setText(QLatin1Char('[') + phonetic + QLatin1Char(']'));
    chip->setIcon(kit::speakerIcon(2, palette().color(QPalette::WindowText)));
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chip->setLayoutDirection(Qt::RightToLeft); // the speaker after the phonetic
    chip->setAccessibleName(QStringLiteral("再听一遍发音"));
    chip->setProperty("variant", QStringLiteral("icon"));
    chip->setCursor(Qt::PointingHandCursor);
    QFont chipFont = chip->font();
    chipFont.setFamilies({QStringLiteral("NotoSans"), QStringLiteral("Noto Sans")});
    chipFont.setPixelSize(15);
    chip->setFont(chipFont);
    const WordVo copy = word;
    connect(chip, &QToolButton::clicked, this, [copy] {
        runDetached(SoundUtil::playPronounceSound2(copy, SoundUtil::pronouncePlayer()),
                    QStringLiteral("播放单词发音"));
    });
    top->addWidget(chip);
    box->addLayout(top);

    auto* divider = new QFrame(m_panel);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    box->addWidget(divider);

    auto* meanings = new QWidget;
    auto* rows = new QVBoxLayout(meanings);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    for (const MeaningItemVo& item :
         Util::mergeMeaningItems(word.meaningItems.value_or(std::vector<MeaningItemVo>{}))) {
        auto* row = new QHBoxLayout;
        QLabel* pos = kit::label(item.ciXing.value_or(QString()), kit::Role::chip);
        pos->setFixedWidth(40);
        pos->setAlignment(Qt::AlignCenter);
        row->addWidget(pos, 0, Qt::AlignTop);
        QLabel* meaning = kit::label(item.meaning.value_or(QString()));
        meaning->setWordWrap(true);
        QFont f = meaning->font();
        f.setPixelSize(13);
        meaning->setFont(f);
        row->addWidget(meaning, 1);
        rows->addLayout(row);
    }
    rows->addStretch();
    auto* scroll = kit::scrollArea(m_panel);
    scroll->setWidget(meanings);
    box->addWidget(scroll, 1);

    const bool inBook = m_result.isInRawWordDict.value_or(false);
    m_rawButton = kit::button(inBook ? QStringLiteral("移出生词本") : QStringLiteral("加入生词本"),
                              inBook ? kit::Variant::danger : kit::Variant::primary,
                              QStringLiteral("lookup_raw_word_button"), m_panel);
    connect(m_rawButton, &QPushButton::clicked, this, &LookupPopup::onRawWordButton);
    auto* foot = kit::buttonRow();
    foot->addWidget(m_rawButton);
    box->addLayout(foot);
}

QString LookupPopup::spell() const {
    return m_result.word ? m_result.word->spell : QString();
}

void LookupPopup::onRawWordButton() {
    if (m_busy || !m_result.word)
        return;
    m_busy = true;
    // A disabled button hands its focus on, to whatever lies behind the popup, and Esc would go there
    // with it: the popup keeps the focus while busy and gives it back to the button afterwards.
    const bool hadFocus = window()->focusWidget() == m_rawButton;
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    m_rawButton->setEnabled(false);
    const bool inBook = m_result.isInRawWordDict.value_or(false);
    QPointer<LookupPopup> self(this);
    connect(
        this, &LookupPopup::rawWordActionFinished, this,
        [this, hadFocus] {
            m_busy = false;
            m_rawButton->setEnabled(true);
            if (hadFocus && window()->focusWidget() == this)
                m_rawButton->setFocus(Qt::OtherFocusReason);
        },
        Qt::SingleShotConnection);
    runDetached(rawWordAction(self, inBook, m_result.word->spell, m_result.word->id.value_or(QString())),
                QStringLiteral("生词本"));
}

void LookupPopup::placePanel(bool animate) {
    const int width = this->width();
    const int height = std::clamp(m_panel->sizeHint().height(), 120, 280);
    const QRect target(0, this->height() - height, width, height);
    if (!animate) {
        m_panel->setGeometry(target);
        return;
    }
    m_panel->setGeometry(target.translated(0, height));
    auto* slide = new QPropertyAnimation(m_panel, "geometry", this);
    slide->setDuration(200);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setEndValue(target);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void LookupPopup::mousePressEvent(QMouseEvent* event) {
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close();
}

void LookupPopup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

// Closed by Esc or a click beside it, the focus goes back to what opened it (a word of the sentence),
// not to the page under it.
void LookupPopup::closeEvent(QCloseEvent* event) {
    // Only while it has the focus, and to an opener still shown: a popup closed because its page went
    // leaves the focus to the page shown then.
    const QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == this || isAncestorOf(focus)) && m_opener.widget && m_opener.widget->isVisible())
        kit::returnFocus(m_opener);
    QWidget::closeEvent(event);
}

bool LookupPopup::focusNextPrevChild(bool next) {
    QList<QWidget*> stops{this};
    for (QWidget* w : findChildren<QWidget*>())
        if (kit::tabReaches(w))
            stops << w;
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    const qsizetype count = stops.size();
    QWidget* to = stops[at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count];
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void LookupPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 90));
}

bool LookupPopup::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_anchor && event->type() == QEvent::Hide) {
        QTimer::singleShot(0, this, &QWidget::close);
        return QWidget::eventFilter(watched, event);
    }
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placePanel(false);
    }
    return QWidget::eventFilter(watched, event);
}
