/*
 * Draws and measures the rows of a word list and turns clicks into calls on the page. Row data,
 * study mode and the bookmarked row are read from the page by row number; the delegate itself
 * keeps just the measured field height. sizeHint reserves a row's height, partsOf places the parts
 * within it and paint draws those that are set, so the first two must change together. In
 * dictation the bookmarked row is edited in a real input field, whose keystrokes go straight to
 * the page and not through the model.
 */
#include "ui/lists/WordRowDelegate.h"

#include "common/Util.h"
#include "ui/AppTheme.h"
#include "ui/kit/Kit.h"
#include "ui/lists/WordListPage.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>

namespace {
constexpr int badgeSize = 32;
constexpr int rightColumn = 60;
constexpr int minimumInputHeight = 36;
constexpr int answerPixelSize = 22;

QFont pixelFont(int px, int weight = QFont::Normal) {
    QFont f;
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// The first of the three that is set and not empty wins; with none, the empty result makes partsOf
// leave out the chip.
QString phoneticOf(const WordVo& w) {
    for (const std::optional<QString>* p : {&w.pronounce, &w.americaPronounce, &w.britishPronounce})
        if (*p && !(*p)->isEmpty())
            return **p;
    return {};
}

// Blank lines are dropped, so a word without a meaning gives an empty list; sizeHint and partsOf
// still count one line for it.
QStringList meaningLines(const WordVo& w) {
    QStringList lines = w.getMeaningStr().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}

// The dictation answer's colour, as the field's own (the theme's style sheet): right (green), filled
// in by the screen (blue), else red.
QColor answerColor(const WordWrapper& row) {
    const AppColors& c = AppTheme::colors();
    // Case is ignored, so Apple typed for apple is right. Whether the screen filled the answer in
    // matters only while the text matches; otherwise it is red like any wrong one.
    if (Util::equalsIgnoreCase(row.answerText, row.word->spell))
        return row.answerShown ? c.link : c.successText;
    return c.errorText;
}

// In the speak-Chinese mode only the first hinted characters of each meaning show.
QString maskedMeaning(const QString& line, int hint) {
    QString out;
    int shown = 0;
    for (const QChar c : line) {
        // Spaces, punctuation and digits pass through without using up the hint, while Latin
        // letters do count. With a hint of 2, "n. 苹果" becomes "n. 苹＿".
        if (c.isSpace() || c.isPunct() || c.isLetter() == false) {
            out += c;
            continue;
        }
        out += shown < hint ? c : QChar(0xFF3F);
        ++shown;
    }
    return out;
}

// The dictation input of the bookmark row with its hint buttons.
class DictationEditor : public QWidget {
public:
    DictationEditor(WordListPage* page, int row, QWidget* parent)
        : QWidget(parent) {
        setAutoFillBackground(false);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        input = kit::field(QStringLiteral("默写输入"), QStringLiteral("word_list_dictation_input"), this);
        input->setPlaceholderText(QStringLiteral("输入单词拼写"));
        // An input method must neither suggest, capitalise nor store the word, as that could give
        // the spelling away or alter it.
        input->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
        input->setFrame(false);
        auto* hint = kit::compactButton(QStringLiteral("提示"), QStringLiteral("提示"),
                                        QStringLiteral("word_list_hint_btn"), this);
        hint->setToolTip(QStringLiteral("提示一个字母"));
        auto* clear = kit::compactButton(QStringLiteral("清除"), QStringLiteral("清除提示"),
                                         QStringLiteral("word_list_clear_hint_btn"), this);
        layout->addWidget(input, 1);
        layout->addWidget(hint);
        layout->addWidget(clear);
        // textEdited reports typing but not setText, so filling the field in createEditor does not
        // come back to the page as an answer. The row number is fixed when the editor is made, so
        // the editor serves that row only.
        QObject::connect(input, &QLineEdit::textEdited, this,
                         [page, row](const QString& text) { page->onAnswerChanged(row, text); });
        QObject::connect(hint, &QToolButton::clicked, this, [page, row] { page->giveALittleHint(row); });
        QObject::connect(clear, &QToolButton::clicked, this, [page, row] { page->clearHint(row); });
    }
    QLineEdit* input;
};
} // namespace

WordRowDelegate::WordRowDelegate(WordListPage* page)
    : QStyledItemDelegate(page)
    , m_page(page) {}

// The title alone picks the action: the mastered list offers relearning, the titles in the table
// offer mastering, and any other title, an unknown one included, gets delete.
QString WordRowDelegate::actionLabel(const QString& title) {
    if (title == QStringLiteral("已掌握"))
        return QStringLiteral("重学");
    static const QStringList mastering{QStringLiteral("学习中"),   QStringLiteral("阶段复习"),
                                       QStringLiteral("今日错词"), QStringLiteral("今日新词"),
                                       QStringLiteral("今日旧词"), QStringLiteral("今日单词")};
    return mastering.contains(title) ? QStringLiteral("掌握") : QStringLiteral("删除");
}

QColor WordRowDelegate::actionColor(const QString& title) {
    const QString label = actionLabel(title);
    const AppColors& c = AppTheme::colors();
    if (label == QStringLiteral("重学"))
        return c.link;
    if (label == QStringLiteral("掌握"))
        return c.successText;
    return c.errorText;
}

// Painting, the click test and the editor's right edge share this rectangle, so the tile reacts
// where it is drawn. A 400 by 100 row at the origin has its card at x 8 to 391 and the tile at x
// 335 to 382, y 35 to 62.
QRect WordRowDelegate::actionRect(const QRect& rowRect) {
    const QRect r = rowRect.adjusted(8, 4, -8, -4);
    return QRect(r.right() - rightColumn + 4, r.center().y() - 14, rightColumn - 12, 28);
}

// Adds up the same steps that partsOf walks through; a height changed in only one of them makes
// parts overlap or leave the card. A list row with two meanings takes 16 + 26 + 42 + 8 = 92.
QSize WordRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto& words = m_page->words();
    if (index.row() < 0 || index.row() >= int(words.size()))
        return QStyledItemDelegate::sizeHint(option, index);
    const WordWrapper& row = words[size_t(index.row())];
    const WordListStudyMode mode = m_page->studyMode();
    const bool isBookMark = index.row() == m_page->getBookMarkUiPosition();
    int h = 16;
    if (mode == WordListStudyMode::list || mode == WordListStudyMode::speakChinese)
        h += 26;
    h += int(std::max<qsizetype>(meaningLines(*row.word).size(), 1)) * 21;
    // The bookmarked row needs 20 more for its hint line. With one meaning and a field 40 high it
    // comes to 16 + 21 + 20 + 44 + 8 = 109.
    if (mode == WordListStudyMode::dictation)
        h += (isBookMark ? 20 : 0) + answerFieldHeight() + 4;
    if (mode == WordListStudyMode::speakEnglish)
        h += 8 + 24;
    h += 8;
    // The left column sets a floor: 56 for the badge alone, 64 with the progress bar below it.
    const int minimum = 16 + badgeSize + (m_page->args().showWordProgress ? 8 : 0) + 8;
    return QSize(option.rect.width(), std::max(h, minimum));
}

// A rectangle left unset stays invalid, and paint skips the part by that test. A row out of range
// leaves them all unset.
WordRowDelegate::Parts WordRowDelegate::partsOf(const QRect& rowRect, int rowIndex) const {
    Parts parts;
    const auto& words = m_page->words();
    if (rowIndex < 0 || rowIndex >= int(words.size()))
        return parts;
    const WordWrapper& row = words[size_t(rowIndex)];
    const WordVo& word = *row.word;
    const WordListStudyMode mode = m_page->studyMode();
    const bool isBookMark = rowIndex == m_page->getBookMarkUiPosition();
    const WordListPageArgs& args = m_page->args();

    parts.card = rowRect.adjusted(8, 4, -8, -4);
    parts.badge = QRect(parts.card.left() + 10, parts.card.top() + 10, badgeSize, badgeSize);
    int right = parts.card.right() - 10;
    if (args.showDelBtn) {
        parts.action = actionRect(rowRect);
        right = parts.action.left() - 8;
    }
    const int left = parts.badge.right() + 12;
    int y = parts.card.top() + 8;
    const int width = std::max(right - left, 40);
    if (mode == WordListStudyMode::list || mode == WordListStudyMode::speakChinese) {
        const QFontMetrics fm(pixelFont(16, QFont::Medium));
        const int spellWidth = std::min(fm.horizontalAdvance(word.spell), width);
        parts.spell = QRect(left, y, spellWidth, 24);
        // The chip needs more than 40 left beside the spelling. In a column 300 wide, a spelling
        // of 80 and a chip text of 70 give a chip of 82 that starts 88 in; a spelling of 260 gives
        // none.
        if (!phoneticOf(word).isEmpty() && spellWidth + 40 < width) {
            const QFontMetrics cm(pixelFont(12));
            const QString chipText = QStringLiteral("[") + phoneticOf(word) + QStringLiteral("]");
            const int chipW = std::min(cm.horizontalAdvance(chipText) + 12, width - spellWidth - 8);
            parts.phonetic = QRect(left + spellWidth + 8, y + 3, chipW, 18);
        }
        y += 26;
    }
    for (qsizetype i = 0; i < std::max<qsizetype>(meaningLines(word).size(), 1); ++i) {
        parts.meanings << QRect(left, y, width, 21);
        y += 21;
    }
    if (mode == WordListStudyMode::dictation) {
        // The bookmarked row gets no answer rectangle, since the input field lies there; it shows
        // the hinted letters above the field instead.
        if (isBookMark) {
            parts.hint = QRect(left, y, width, 20);
            y += 20;
        } else {
            // The 4 taken off leave room for the underline, which paint draws 3 below the
            // rectangle.
            parts.answer = QRect(left, y, width, answerFieldHeight() - 4);
        }
    } else if (mode == WordListStudyMode::speakEnglish) {
        parts.prompt = QRect(left, y + 8, std::max(120, width / 2), 22);
    }
    return parts;
}

void WordRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto& words = m_page->words();
    if (index.row() < 0 || index.row() >= int(words.size()))
        return;
    const WordWrapper& row = words[size_t(index.row())];
    const WordVo& word = *row.word;
    const AppColors& colors = AppTheme::colors();
    const WordListStudyMode mode = m_page->studyMode();
    const bool isBookMark = index.row() == m_page->getBookMarkUiPosition();
    const WordListPageArgs& args = m_page->args();
    const Parts parts = partsOf(option.rect, index.row());

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Every text of a row lies on the card's own ground, in both themes: the colours are the theme's
    // text roles for that ground. The bookmarked row stands out by its border and badge.
    QPainterPath path;
    path.addRoundedRect(QRectF(parts.card), 10, 10);
    p->fillPath(path, colors.base);
    p->setPen(isBookMark ? QPen(colors.highlight, 2) : QPen(colors.outline, 1));
    p->drawPath(path);
    // The row the keys act on (Return, Space, Delete): a dashed ring inside the border.
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(parts.card).adjusted(3, 3, -3, -3), 8, 8);
        p->setPen(QPen(colors.link, 1.5, Qt::DashLine));
        p->drawPath(ring);
    }

    // Left column: position badge, progress bar.
    QPainterPath badgePath;
    badgePath.addRoundedRect(QRectF(parts.badge), 8, 8);
    p->fillPath(badgePath, isBookMark ? colors.bookmarkFill : colors.positionFill);
    p->setPen(colors.onFill);
    const int position = m_page->baseIndex() + index.row() + 1;
    // Four digits need the smaller font to fit the badge: with a base of 990, row 8 shows 999 at
    // 13 px and row 9 shows 1000 at 10 px.
    p->setFont(pixelFont(position >= 1000 ? 10 : 13, QFont::DemiBold));
    p->drawText(parts.badge, Qt::AlignCenter, QString::number(position));
    if (args.showWordProgress && args.wordProgressProvider) {
        double value = 0, maximum = 5;
        // An exception must not escape from a paint call into Qt. If the first call throws, 0 of 5
        // stands and the bar is empty; if only the second does, the value is set against 5.
        try {
            value = args.wordProgressProvider->getWordProgress(row.learningWord);
            maximum = args.wordProgressProvider->getWordProgressMax();
        } catch (...) {
        }
        // A maximum of 0 or less gives an empty bar and no division. 2 of 5 gives 0.4 and a fill
        // 12.8 wide; the width is clamped to the track, but the colour is chosen from the ratio as
        // it is.
        const double ratio = maximum > 0 ? value / maximum : 0;
        const QRectF track(parts.badge.left(), parts.badge.bottom() + 5, badgeSize, 4);
        QPainterPath t;
        t.addRoundedRect(track, 2, 2);
        p->fillPath(t, colors.outline);
        QPainterPath fill;
        fill.addRoundedRect(QRectF(track.left(), track.top(), track.width() * std::clamp(ratio, 0.0, 1.0), 4),
                            2, 2);
        p->fillPath(fill, WordListPage::progressColorFor(ratio));
    }

    // Right column: the action tile, outlined in its text's colour on the card's ground.
    if (parts.action.isValid()) {
        const QColor c = actionColor(args.appBarTitle);
        QPainterPath tp;
        tp.addRoundedRect(QRectF(parts.action), 6, 6);
        p->setPen(QPen(c, 1));
        p->drawPath(tp);
        p->setFont(pixelFont(12, QFont::Medium));
        p->drawText(parts.action, Qt::AlignCenter, actionLabel(args.appBarTitle));
    }

    // Main column.
    if (parts.spell.isValid()) {
        const QFont spellFont = pixelFont(16, QFont::Medium);
        p->setFont(spellFont);
        p->setPen(isBookMark ? colors.highlight : colors.onSurface);
        // Elided against the whole column (the spelling's own width is rounded down).
        const int column = parts.meanings.isEmpty() ? parts.spell.width() : parts.meanings.first().width();
        p->drawText(parts.spell, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(spellFont).elidedText(word.spell, Qt::ElideRight, column));
    }
    if (parts.phonetic.isValid()) {
        const QFont chipFont = pixelFont(12);
        const QString chipText = QStringLiteral("[") + phoneticOf(word) + QStringLiteral("]");
        QPainterPath cp;
        cp.addRoundedRect(QRectF(parts.phonetic), 4, 4);
        p->fillPath(cp, colors.bubbleGround);
        p->setFont(chipFont);
        p->setPen(colors.muted);
        p->drawText(parts.phonetic, Qt::AlignCenter,
                    QFontMetrics(chipFont).elidedText(chipText, Qt::ElideRight, parts.phonetic.width() - 8));
    }
    const QFont meaningFont = pixelFont(14);
    const QFontMetrics mm(meaningFont);
    p->setFont(meaningFont);
    p->setPen(colors.muted);
    const QStringList lines = meaningLines(word);
    // Both bounds count: a word without a meaning has one rectangle but no line to draw in it.
    for (qsizetype i = 0; i < lines.size() && i < parts.meanings.size(); ++i) {
        const QString shown =
            mode == WordListStudyMode::speakChinese ? maskedMeaning(lines[i], row.hintCount) : lines[i];
        const QRect& r = parts.meanings[i];
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, mm.elidedText(shown, Qt::ElideRight, r.width()));
    }
    if (parts.hint.isValid()) {
        p->setPen(colors.hintText);
        p->drawText(parts.hint, Qt::AlignLeft | Qt::AlignVCenter, word.spell.left(row.hintCount));
    }
    if (parts.answer.isValid()) {
        // The input of a row without the focus: its answer in the state's colour over the underline.
        p->setFont(pixelFont(16));
        p->setPen(answerColor(row));
        p->drawText(parts.answer, Qt::AlignLeft | Qt::AlignVCenter, row.answerText);
        p->setPen(QPen(colors.outline, 1));
        p->drawLine(parts.answer.left(), parts.answer.bottom() + 3, parts.answer.right(),
                    parts.answer.bottom() + 3);
    }
    if (parts.prompt.isValid()) {
        p->setFont(pixelFont(15));
        // Before the first hint the line holds a muted request to speak; after that it shows the
        // first letters, so a count of 2 gives ap for apple.
        p->setPen(row.hintCount < 1 ? colors.muted : colors.highlight);
        const QString shown =
            row.hintCount < 1 ? QStringLiteral("请说出单词发音") : word.spell.left(row.hintCount);
        p->drawText(parts.prompt, Qt::AlignLeft | Qt::AlignVCenter, shown);
        p->setPen(QPen(colors.outline, 1));
        p->drawLine(parts.prompt.left(), parts.prompt.bottom() + 1, parts.prompt.right(),
                    parts.prompt.bottom() + 1);
    }
    p->restore();
}

QWidget* WordRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                       const QModelIndex& index) const {
    auto* editor = new DictationEditor(m_page, index.row(), parent);
    const auto& words = m_page->words();
    if (index.row() >= 0 && index.row() < int(words.size())) {
        const WordWrapper& row = words[size_t(index.row())];
        // Only a text there is: setting even nothing tells a screen reader where the caret is, before
        // the field is focused as its row opens, and Orca then took the focus as old news and said nothing.
        if (!row.answerText.isEmpty())
            editor->input->setText(row.answerText);
        kit::setAnswerState(editor->input, answerStateOf(row));
        QFont f = editor->input->font();
        f.setPixelSize(answerPixelSize);
        editor->input->setFont(f);
    }
    return editor;
}

bool WordRowDelegate::eventFilter(QObject* editor, QEvent* event) {
    // The item view's delegate would take Esc in an editor as "cancel the edit"; the dictation field
    // has nothing to cancel, and Esc leaves the screen from it as from anywhere else.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return false;
    // The base class may still commit on Return, Tab or loss of focus. As setModelData is empty, a
    // commit writes nothing; the page has already been told of each edit.
    return QStyledItemDelegate::eventFilter(editor, event);
}

kit::AnswerState WordRowDelegate::answerStateOf(const WordWrapper& row) {
    if (row.answerText.isEmpty())
        return kit::AnswerState::none;
    // A filled-in answer keeps its own state only while it matches: cut a shown apple down to appl
    // and it is wrong.
    if (Util::equalsIgnoreCase(row.answerText, row.word->spell))
        return row.answerShown ? kit::AnswerState::shown : kit::AnswerState::right;
    return kit::AnswerState::wrong;
}

int WordRowDelegate::answerFieldHeight() const {
    // Zero means not measured yet. sizeHint and partsOf need this height for row after row in
    // dictation, so the probe is built once and its result kept.
    if (m_answerFieldHeight == 0) {
        // A field like the row's, polished by the same style sheet: its size hint holds the theme's
        // padding and border around a line of the answer's text.
        QLineEdit probe;
        QFont f = probe.font();
        f.setPixelSize(answerPixelSize);
        probe.setFont(f);
        kit::setAnswerState(&probe, kit::AnswerState::wrong);
        // The probe is never shown, so it is polished by hand before its size hint is read;
        // otherwise the style sheet's padding could be missing.
        probe.ensurePolished();
        m_answerFieldHeight = std::max(minimumInputHeight, probe.sizeHint().height());
    }
    return m_answerFieldHeight;
}

void WordRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const {
    const QRect card = option.rect.adjusted(8, 4, -8, -4);
    const int left = card.left() + 10 + badgeSize + 12;
    const int right = m_page->args().showDelBtn ? actionRect(option.rect).left() - 8 : card.right() - 10;
    const int fieldHeight = answerFieldHeight();
    // Placed up from the card's bottom, so it clears the hint line whatever the number of
    // meanings. In the row 109 high with a field of 40, the card ends at 104 and the field spans
    // 58 to 97, below the hint's 33 to 52.
    editor->setGeometry(QRect(left, card.bottom() - fieldHeight - 6, right - left, fieldHeight));
}

bool WordRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    // The tile counts only when it is shown; without it, a click in the same spot is a tap on the
    // row.
    if (m_page->args().showDelBtn && actionRect(option.rect).contains(mouse->position().toPoint()))
        m_page->onDelBtnPressed(index.row());
    else
        m_page->tapRow(index.row());
    return true;
}
