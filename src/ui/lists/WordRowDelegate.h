#pragma once

#include <QStyledItemDelegate>

class WordListPage;
struct WordWrapper;
namespace kit {
enum class AnswerState;
}

// Paints the rows of "/word_list" by study mode: position badge, progress bar, spelling and phonetic,
// meanings, the dictation answer and hints, and the row's action tile. Only the rows on screen are
// painted; the one editor (the dictation input of the bookmark row) exists only for that row.
class WordRowDelegate : public QStyledItemDelegate {
public:
    explicit WordRowDelegate(WordListPage* page);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where a row's parts are drawn (in the viewport): its card, position badge, action tile and texts;
    // a part the row does not show is an empty rectangle.
    struct Parts {
        QRect card, badge, action, spell, phonetic, hint, answer, prompt;
        QList<QRect> meanings;
    };
    Parts partsOf(const QRect& rowRect, int row) const;

    // The action tile of a row drawn in `rowRect` (tests press it there).
    static QRect actionRect(const QRect& rowRect);
    // The action's label and colour for a list title.
    static QString actionLabel(const QString& appBarTitle);
    static QColor actionColor(const QString& appBarTitle);
    // How a row's typed answer stands: right, filled in by the screen, or (while it differs) wrong.
    static kit::AnswerState answerStateOf(const WordWrapper& row);
    // The dictation field's height: its text (22 px) with the theme's padding, descenders included.
    int answerFieldHeight() const;

protected:
    bool eventFilter(QObject* editor, QEvent* event) override;

private:
    WordListPage* m_page;
    mutable int m_answerFieldHeight = 0;
};
