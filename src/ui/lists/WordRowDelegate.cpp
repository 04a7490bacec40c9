#include "ui/lists/WordRowDelegate.h"

#include "common/DarkMode.h"
#include "common/Util.h"
#include "ui/kit/Kit.h"
#include "ui/lists/WordListPage.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {
QColor tealColor() {
    return QColor::fromRgba(0xFF0097A7);
}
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

QString phoneticOf(const WordVo& w) {
    for (const std::optional<QString>* p : {&w.pronounce, &w.americaPronounce, &w.britishPronounce})
        if (*p && !(*p)->isEmpty())
            return **p;
    return {};
}

QStringList meaningLines(const WordVo& w) {
    QStringList lines = w.getMeaningStr().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}

// The dictation answer's colour: right (green), filled in by the screen (blue), else red.
QColor answerColor(const WordWrapper& row) {
    if (Util::equalsIgnoreCase(row.answerText, row.word->spell))
        return row.answerShown ? QColor::fromRgba(0xFF2196F3) : QColor::fromRgba(0xFF4CAF50);
    return QColor::fromRgba(0xFFE53935);
}

// In the speak-Chinese mode only the first hinted characters of each meaning show.
QString maskedMeaning(const QString& line, int hint) {
    QString out;
    int shown = 0;
    for (const QChar c : line) {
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
        input = new QLineEdit(this);
        input->setObjectName(QStringLiteral("word_list_dictation_input"));
        input->setAccessibleName(QStringLiteral("默写输入"));
        input->setPlaceholderText(QStringLiteral("输入单词拼写"));
        input->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
        input->setFrame(false);
        auto* hint = new QToolButton(this);
        hint->setObjectName(QStringLiteral("word_list_hint_btn"));
        hint->setText(QStringLiteral("提示"));
        hint->setAccessibleName(QStringLiteral("提示"));
        hint->setToolTip(QStringLiteral("提示一个字母"));
        auto* clear = new QToolButton(this);
        clear->setObjectName(QStringLiteral("word_list_clear_hint_btn"));
        clear->setText(QStringLiteral("清除"));
        clear->setAccessibleName(QStringLiteral("清除提示"));
        clear->setToolTip(QStringLiteral("清除提示"));
        layout->addWidget(input, 1);
        layout->addWidget(hint);
        layout->addWidget(clear);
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
    if (label == QStringLiteral("重学"))
        return QColor::fromRgba(0xFF2196F3);
    if (label == QStringLiteral("掌握"))
        return QColor::fromRgba(0xFF4CAF50);
    return QColor::fromRgba(0xFFEF5350);
}

QRect WordRowDelegate::actionRect(const QRect& rowRect) {
    const QRect r = rowRect.adjusted(8, 4, -8, -4);
    return QRect(r.right() - rightColumn + 4, r.center().y() - 14, rightColumn - 12, 28);
}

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
    if (mode == WordListStudyMode::dictation)
        h += (isBookMark ? 20 : 0) + answerFieldHeight() + 4;
    if (mode == WordListStudyMode::speakEnglish)
        h += 8 + 24;
    h += 8;
    const int minimum = 16 + badgeSize + (m_page->args().showWordProgress ? 8 : 0) + 8;
    return QSize(option.rect.width(), std::max(h, minimum));
}

void WordRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto& words = m_page->words();
    if (index.row() < 0 || index.row() >= int(words.size()))
        return;
    const WordWrapper& row = words[size_t(index.row())];
    const WordVo& word = *row.word;
    const bool dark = DarkMode::instance().isDarkMode();
    const WordListStudyMode mode = m_page->studyMode();
    const bool isBookMark = index.row() == m_page->getBookMarkUiPosition();
    const WordListPageArgs& args = m_page->args();
    const QColor accent = tealColor();

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(8, 4, -8, -4);
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 10, 10);
    if (isBookMark) {
        QLinearGradient g(card.topLeft(), card.bottomRight());
        QColor a = accent, b = QColor::fromRgba(0xFF00ACC1);
        a.setAlphaF(0.08);
        b.setAlphaF(0.08);
        g.setColorAt(0, a);
        g.setColorAt(1, b);
        p->fillPath(path, dark ? QColor(40, 48, 50) : QColor(Qt::white));
        p->fillPath(path, g);
        QColor border = accent;
        border.setAlphaF(0.3);
        p->setPen(QPen(border, 2));
    } else {
        p->fillPath(path, dark ? QColor(255, 255, 255, 18) : QColor(255, 255, 255, 235));
        p->setPen(QPen(dark ? QColor(80, 80, 80) : QColor(225, 225, 225), 1));
    }
    p->drawPath(path);

    // Left column: position badge, progress bar.
    const QRect badge(card.left() + 10, card.top() + 10, badgeSize, badgeSize);
    QLinearGradient bg(badge.topLeft(), badge.bottomRight());
    bg.setColorAt(0, isBookMark ? accent : QColor(158, 158, 158));
    bg.setColorAt(1, isBookMark ? QColor::fromRgba(0xFF00ACC1) : QColor(117, 117, 117));
    QPainterPath badgePath;
    badgePath.addRoundedRect(QRectF(badge), 8, 8);
    p->fillPath(badgePath, bg);
    p->setPen(Qt::white);
    const int position = m_page->baseIndex() + index.row() + 1;
    p->setFont(pixelFont(position >= 1000 ? 10 : 13, QFont::DemiBold));
    p->drawText(badge, Qt::AlignCenter, QString::number(position));
    if (args.showWordProgress && args.wordProgressProvider) {
        double value = 0, maximum = 5;
        try {
            value = args.wordProgressProvider->getWordProgress(row.learningWord);
            maximum = args.wordProgressProvider->getWordProgressMax();
        } catch (...) {
        }
        const double ratio = maximum > 0 ? value / maximum : 0;
        const QRectF track(badge.left(), badge.bottom() + 5, badgeSize, 4);
        QPainterPath t;
        t.addRoundedRect(track, 2, 2);
        p->fillPath(t, dark ? QColor(70, 70, 70) : QColor(224, 224, 224));
        QPainterPath fill;
        fill.addRoundedRect(QRectF(track.left(), track.top(), track.width() * std::clamp(ratio, 0.0, 1.0), 4),
                            2, 2);
        p->fillPath(fill, WordListPage::progressColorFor(ratio));
    }

    // Right column: the action tile.
    int right = card.right() - 10;
    if (args.showDelBtn) {
        const QRect tile = actionRect(option.rect);
        const QColor c = actionColor(args.appBarTitle);
        QColor fillC = c, borderC = c;
        fillC.setAlphaF(0.1);
        borderC.setAlphaF(0.3);
        QPainterPath tp;
        tp.addRoundedRect(QRectF(tile), 6, 6);
        p->fillPath(tp, fillC);
        p->setPen(QPen(borderC, 1));
        p->drawPath(tp);
        p->setPen(c);
        p->setFont(pixelFont(12, QFont::Medium));
        p->drawText(tile, Qt::AlignCenter, actionLabel(args.appBarTitle));
        right = tile.left() - 8;
    }

    // Main column.
    const QColor text = dark ? QColor(Qt::white) : QColor(33, 33, 33);
    const QColor muted = dark ? QColor(189, 189, 189) : QColor(97, 97, 97);
    const int left = badge.right() + 12;
    int y = card.top() + 8;
    const int width = std::max(right - left, 40);
    if (mode == WordListStudyMode::list || mode == WordListStudyMode::speakChinese) {
        const QFont spellFont = pixelFont(16, QFont::Medium);
        p->setFont(spellFont);
        p->setPen(isBookMark ? accent : text);
        const QFontMetrics fm(spellFont);
        const int spellWidth = std::min(fm.horizontalAdvance(word.spell), width);
        p->drawText(QRect(left, y, spellWidth, 24), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(word.spell, Qt::ElideRight, width));
        const QString phonetic = phoneticOf(word);
        if (!phonetic.isEmpty() && spellWidth + 40 < width) {
            const QFont chipFont = pixelFont(12);
            const QFontMetrics cm(chipFont);
            const QString chipText = QStringLiteral("[") + phonetic + QStringLiteral("]");
            const int chipW = std::min(cm.horizontalAdvance(chipText) + 12, width - spellWidth - 8);
            const QRect chip(left + spellWidth + 8, y + 3, chipW, 18);
            QPainterPath cp;
            cp.addRoundedRect(QRectF(chip), 4, 4);
            p->fillPath(cp, dark ? QColor(66, 66, 66) : QColor(238, 238, 238));
            p->setFont(chipFont);
            p->setPen(muted);
            p->drawText(chip, Qt::AlignCenter, cm.elidedText(chipText, Qt::ElideRight, chipW - 8));
        }
        y += 26;
    }
    const QFont meaningFont = pixelFont(14);
    const QFontMetrics mm(meaningFont);
    p->setFont(meaningFont);
    p->setPen(muted);
    const QStringList lines = meaningLines(word);
    for (const QString& line : lines) {
        QString shown = line;
        if (mode == WordListStudyMode::speakChinese)
            shown = maskedMeaning(line, row.hintCount);
        p->drawText(QRect(left, y, width, 21), Qt::AlignLeft | Qt::AlignVCenter,
                    mm.elidedText(shown, Qt::ElideRight, width));
        y += 21;
    }
    if (lines.isEmpty())
        y += 21;
    if (mode == WordListStudyMode::dictation) {
        if (isBookMark) {
            p->setPen(QColor::fromRgba(0xFFFB8C00));
            p->drawText(QRect(left, y, width, 20), Qt::AlignLeft | Qt::AlignVCenter,
                        word.spell.left(row.hintCount));
            y += 20;
        }
        if (!isBookMark) {
            // The input of a row without the focus: its answer in the state's colour over the underline.
            p->setFont(pixelFont(16));
            p->setPen(answerColor(row));
            const int fieldHeight = answerFieldHeight();
            p->drawText(QRect(left, y, width, fieldHeight - 4), Qt::AlignLeft | Qt::AlignVCenter,
                        row.answerText);
            p->setPen(QPen(QColor(189, 189, 189), 1));
            p->drawLine(left, y + fieldHeight - 2, left + width, y + fieldHeight - 2);
        }
    } else if (mode == WordListStudyMode::speakEnglish) {
        y += 8;
        p->setFont(pixelFont(15));
        p->setPen(row.hintCount < 1 ? muted : accent);
        const QString shown =
            row.hintCount < 1 ? QStringLiteral("请说出单词发音") : word.spell.left(row.hintCount);
        p->drawText(QRect(left, y, std::max(120, width / 2), 22), Qt::AlignLeft | Qt::AlignVCenter, shown);
        p->setPen(QPen(QColor(189, 189, 189), 1));
        p->drawLine(left, y + 23, left + std::max(120, width / 2), y + 23);
    }
    p->restore();
}

QWidget* WordRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                       const QModelIndex& index) const {
    auto* editor = new DictationEditor(m_page, index.row(), parent);
    const auto& words = m_page->words();
    if (index.row() >= 0 && index.row() < int(words.size())) {
        const WordWrapper& row = words[size_t(index.row())];
        editor->input->setText(row.answerText);
        kit::setAnswerState(editor->input, answerStateOf(row));
        QFont f = editor->input->font();
        f.setPixelSize(answerPixelSize);
        editor->input->setFont(f);
    }
    return editor;
}

kit::AnswerState WordRowDelegate::answerStateOf(const WordWrapper& row) {
    if (row.answerText.isEmpty())
        return kit::AnswerState::none;
    if (Util::equalsIgnoreCase(row.answerText, row.word->spell))
        return row.answerShown ? kit::AnswerState::shown : kit::AnswerState::right;
    return kit::AnswerState::wrong;
}

int WordRowDelegate::answerFieldHeight() const {
    if (m_answerFieldHeight == 0) {
        // A field like the row's, polished by the same style sheet: its size hint holds the theme's
        // padding and border around a line of the answer's text.
        QLineEdit probe;
        QFont f = probe.font();
        f.setPixelSize(answerPixelSize);
        probe.setFont(f);
        kit::setAnswerState(&probe, kit::AnswerState::wrong);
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
    editor->setGeometry(QRect(left, card.bottom() - fieldHeight - 6, right - left, fieldHeight));
}

bool WordRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    if (m_page->args().showDelBtn && actionRect(option.rect).contains(mouse->position().toPoint()))
        m_page->onDelBtnPressed(index.row());
    else
        m_page->tapRow(index.row());
    return true;
}
