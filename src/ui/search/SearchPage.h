#pragma once

#include "api/WordVo.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;
class SearchSession;

// The words found, one card each.
class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { phoneticRole = Qt::UserRole + 1, meaningRole };

    using QAbstractListModel::QAbstractListModel;
    void setWords(QList<WordVo> words);
    const QList<WordVo>& words() const { return m_words; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The first non-empty of pronounce, americaPronounce and britishPronounce, as stored.
    static QString phoneticOf(const WordVo& word);

private:
    QList<WordVo> m_words;
};

// A result card: the spelling in the accent blue with its phonetic chip, the meanings below in a
// framed box. `opacity` follows the screen's fade-in.
class WordCardDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setOpacity(double opacity) { m_opacity = opacity; }

private:
    double m_opacity = 1.0;
};

// The look-up screen: tab 2 ("查词") of the home screen and the route "/search". Every change of the
// field searches the local dictionary (the latest text always wins); the button beside the field asks
// the back end for the exact word and opens its detail.
class SearchPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString hintText = QStringLiteral("输入单词或中文释义");
    static inline const QString startText = QStringLiteral("输入单词开始查词");
    static inline const QString notFoundText = QStringLiteral("未找到相关单词");
    static inline const QString tryText = QStringLiteral("试试输入完整单词或中文释义");
    // While the search of the field's text still waits (the synchronisation can hold the database
    // for its whole upload): nothing is known yet, so nothing is "not found".
    static inline const QString searchingText = QStringLiteral("正在搜索…");
    static inline const QString failedText = QStringLiteral("搜索失败");
    static inline const QString retryText = QStringLiteral("请修改输入后重试");

    explicit SearchPage(QWidget* parent = nullptr);
    ~SearchPage() override;

    QLineEdit* field() const { return m_field; }
    QListView* resultList() const { return m_list; }
    const QList<WordVo>& results() const { return m_model->words(); }
    bool isSearching() const;
    // What the body shows instead of cards, or empty while cards are shown.
    QString emptyStateText() const;

Q_SIGNALS:
    // Results of `text` were shown (tests and screen readers follow what is on screen).
    void resultsShown(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSearchTextChanged(const QString& text);
    void showResults(const QString& text, const QList<WordVo>& results);
    void showFailure(const QString& text);
    void updateEmptyState();
    void scrollToTop();
    static void openDetail(const WordVo& word, bool needReQueryWord);
    QCoro::Task<> searchBackEnd();

    std::unique_ptr<SearchSession> m_session;
    SearchResultsModel* m_model;
    WordCardDelegate* m_delegate;
    QToolButton* m_back;
    QLineEdit* m_field;
    QToolButton* m_searchButton;
    QStackedWidget* m_body;
    QListView* m_list;
    QWidget* m_empty;
    QToolButton* m_emptyIcon;
    QLabel* m_emptyText;
    QLabel* m_emptyHint;
    QVariantAnimation* m_fade;
    QString m_shownText;  // the text whose results are shown
    QString m_failedText; // the latest text, when its search failed
};
