#pragma once

// The eight word-list kinds. A list screen, the read-aloud player and the overview reach any kind
// through three interfaces (rows, progress, bookmark) without knowing which kind it is; each kind's
// opener builds its providers into WordListPageArgs and opens "/word_list".

#include "api/Result.h"
#include "api/StudyVo.h"
#include "api/WordVo.h"

#include <QCoroTask>
#include <QString>
#include <any>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

class WordsProvider {
public:
    virtual ~WordsProvider() = default;
    // The rows at list positions fromIndex .. fromIndex + pageSize - 1 (fewer at the end) and the
    // count of the whole list.
    virtual QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) = 0;
    // The 0-based list position of the spelling, -1 when it is not in the list or on a failure.
    virtual QCoro::Task<int> getWordIndex(QString spell) = 0;
    // The list's row action; true when it succeeded and the row leaves the list as shown.
    virtual QCoro::Task<bool> deleteWord(WordWrapper row) = 0;
    virtual QString toString() const = 0;
};

class WordProgressProvider {
public:
    virtual ~WordProgressProvider() = default;
    // Given the row's learningWord.
    virtual double getWordProgress(const std::any& learningWord) const = 0;
    virtual double getWordProgressMax() const = 0;
    virtual QString toString() const = 0;
};

class BookMarkProvider {
public:
    virtual ~BookMarkProvider() = default;
    virtual QCoro::Task<std::optional<BookMarkVo>> getBookMark() = 0;
    virtual QCoro::Task<bool> saveBookMark(BookMarkVo bookMark) = 0;
};

// ---- words providers ----------------------------------------------------------------------------------

class DictWordsProvider : public WordsProvider {
public:
    explicit DictWordsProvider(DictVo dict)
        : dict(std::move(dict)) {}
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override;
    QCoro::Task<int> getWordIndex(QString spell) override;
    // The raw-word book removes through WordBo.deleteRawWord (count, study position and numbering in one
    // transaction); any other book drops the entry with its change-log entry.
    QCoro::Task<bool> deleteWord(WordWrapper row) override;
    QString toString() const override { return QStringLiteral("DictWordsProvider"); }
    const DictVo dict;
};

class LearningWordsProvider : public WordsProvider {
public:
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override;
    QCoro::Task<int> getWordIndex(QString spell) override;
    // Marks the word mastered and keeps its learning row.
    QCoro::Task<bool> deleteWord(WordWrapper row) override;
    QString toString() const override { return QStringLiteral("LearningWordsProvider"); }
};

class MasteredWordsProvider : public WordsProvider {
public:
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override;
    QCoro::Task<int> getWordIndex(QString spell) override;
    // Gives the word back to the raw-word book.
    QCoro::Task<bool> deleteWord(WordWrapper row) override;
    QString toString() const override { return QStringLiteral("MasteredWordsProvider"); }
};

// The kinds whose row action marks the word mastered and removes its learning row.
class MasteringWordsProvider : public WordsProvider {
public:
    QCoro::Task<bool> deleteWord(WordWrapper row) override;
};

class StageWordsProvider : public MasteringWordsProvider {
public:
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override;
    QCoro::Task<int> getWordIndex(QString spell) override;
    QString toString() const override { return QStringLiteral("StageWordsProvider"); }
};

class TodayNewWordsProvider : public MasteringWordsProvider {
public:
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override;
    QCoro::Task<int> getWordIndex(QString spell) override;
    QString toString() const override { return QStringLiteral("TodayNewWordsProvider"); }
};

class TodayOldWordsProvider : public MasteringWordsProvider {
public:
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override;
    QCoro::Task<int> getWordIndex(QString spell) override;
    QString toString() const override { return QStringLiteral("TodayOldWordsProvider"); }
};

class TodayWordsProvider : public MasteringWordsProvider {
public:
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override;
    QCoro::Task<int> getWordIndex(QString spell) override;
    QString toString() const override { return QStringLiteral("TodayWordsProvider"); }
};

class WrongWordsProvider : public MasteringWordsProvider {
public:
    QCoro::Task<PagedResults<WordWrapper>> getAPageOfWords(int fromIndex, int pageSize) override;
    QCoro::Task<int> getWordIndex(QString spell) override;
    QString toString() const override { return QStringLiteral("WrongWordsProvider"); }
};

// ---- progress providers -------------------------------------------------------------------------------

// The word book shows no progress: both operations throw.
class DictWordsProgressProvider : public WordProgressProvider {
public:
    double getWordProgress(const std::any& learningWord) const override;
    double getWordProgressMax() const override;
    QString toString() const override { return QStringLiteral("DictWordsProgressProvider"); }
};

// 5 - lifeValue of a LearningWordVo (any other record throws), out of 5.
class LifeProgressProvider : public WordProgressProvider {
public:
    double getWordProgress(const std::any& learningWord) const override;
    double getWordProgressMax() const override { return 5; }
};
class LearningWordsProgressProvider : public LifeProgressProvider {
public:
    QString toString() const override { return QStringLiteral("LearningWordsProgressProvider"); }
};
class StageWordsProgressProvider : public LifeProgressProvider {
public:
    QString toString() const override { return QStringLiteral("StageWordsProgressProvider"); }
};
class TodayNewWordsProgressProvider : public LifeProgressProvider {
public:
    QString toString() const override { return QStringLiteral("TodayNewWordsProgressProvider"); }
};
class TodayOldWordsProgressProvider : public LifeProgressProvider {
public:
    QString toString() const override { return QStringLiteral("TodayOldWordsProgressProvider"); }
};
class TodayWordsProgressProvider : public LifeProgressProvider {
public:
    QString toString() const override { return QStringLiteral("TodayWordsProgressProvider"); }
};

class MasteredWordsProgressProvider : public WordProgressProvider {
public:
    double getWordProgress(const std::any&) const override { return 5; }
    double getWordProgressMax() const override { return 5; }
    QString toString() const override { return QStringLiteral("MasteredWordsProgressProvider"); }
};

class WrongWordsProgressProvider : public WordProgressProvider {
public:
    double getWordProgress(const std::any&) const override { return 0; }
    double getWordProgressMax() const override { return 5; }
    QString toString() const override { return QStringLiteral("WrongWordsProgressProvider"); }
};

// ---- bookmark providers -------------------------------------------------------------------------------

// The word book's bookmark ("dict_<id>_words_list"), stored directly; each save also appends an
// "UPDATE" change-log entry and asks for a synchronisation.
class DictWordsBookMarkProvider : public BookMarkProvider {
public:
    explicit DictWordsBookMarkProvider(DictVo dict);
    QCoro::Task<std::optional<BookMarkVo>> getBookMark() override;
    QCoro::Task<bool> saveBookMark(BookMarkVo bookMark) override;
    const DictVo dict;
    const QString bookMarkName;
};

// "learning_words_list", stored directly and kept on the device (no change-log entry).
class LearningWordsBookMarkProvider : public BookMarkProvider {
public:
    QCoro::Task<std::optional<BookMarkVo>> getBookMark() override;
    QCoro::Task<bool> saveBookMark(BookMarkVo bookMark) override;
    static inline const QString bookMarkName = QStringLiteral("learning_words_list");
};

// The six kinds that store through BookmarkBo under a fixed name.
class NamedBookMarkProvider : public BookMarkProvider {
public:
    explicit NamedBookMarkProvider(QString name)
        : bookMarkName(std::move(name)) {}
    QCoro::Task<std::optional<BookMarkVo>> getBookMark() override;
    QCoro::Task<bool> saveBookMark(BookMarkVo bookMark) override;
    const QString bookMarkName;
};
class MasteredWordsBookMarkProvider : public NamedBookMarkProvider {
public:
    MasteredWordsBookMarkProvider()
        : NamedBookMarkProvider(QStringLiteral("mastered_words_list")) {}
};
class StageWordsBookMarkProvider : public NamedBookMarkProvider {
public:
    StageWordsBookMarkProvider()
        : NamedBookMarkProvider(QStringLiteral("stage_words_list")) {}
};
class TodayNewWordsBookMarkProvider : public NamedBookMarkProvider {
public:
    TodayNewWordsBookMarkProvider()
        : NamedBookMarkProvider(QStringLiteral("today_new_words_list")) {}
};
class TodayOldWordsBookMarkProvider : public NamedBookMarkProvider {
public:
    TodayOldWordsBookMarkProvider()
        : NamedBookMarkProvider(QStringLiteral("today_old_words_list")) {}
};
class TodayWordsBookMarkProvider : public NamedBookMarkProvider {
public:
    TodayWordsBookMarkProvider()
        : NamedBookMarkProvider(QStringLiteral("today_words_list")) {}
};
class WrongWordsBookMarkProvider : public NamedBookMarkProvider {
public:
    WrongWordsBookMarkProvider()
        : NamedBookMarkProvider(QStringLiteral("wrong_words_list")) {}
};

// ---- route arguments and openers ------------------------------------------------------------------

// Builds a control under the list (the stage review's "下一组"), parented to the list screen. Core code
// holds no widgets: the caller's factory makes the button when the screen is built.
using ExtraButtonFactory = std::function<QWidget*(QWidget* parent)>;

struct WordListPageArgs {
    QString appBarTitle;
    std::shared_ptr<WordsProvider> wordsProvider;
    bool showDelBtn = false;
    bool showWordProgress = false;
    QString wordProgressLabel;
    std::shared_ptr<WordProgressProvider> wordProgressProvider;
    std::shared_ptr<BookMarkProvider> bookMarkProvider;
    ExtraButtonFactory extraButton;

    QString toString() const;
};

struct WalkmanParams {
    std::shared_ptr<WordsProvider> wordsProvider;
    QString toString() const;
};

// A word book's display name: the name without a trailing ".dict".
QString getShortName(const QString& name);

// The openers navigate to "/word_list" and complete when that screen is closed, with its result.
// When "/word_list" is already on top nothing opens and they answer none at once.
namespace WordListOpeners {
// Reads the book (a book missing locally is stored as a local placeholder "词典(本地模式)"); a failure
// shows "无法打开词典" and is passed on.
QCoro::Task<std::optional<std::any>> toDictWordsListPage(QString dictId, bool showDelBtn);
QCoro::Task<std::optional<std::any>> toLearningWordsListPage();
QCoro::Task<std::optional<std::any>> toMasteredWordsListPage();
QCoro::Task<std::optional<std::any>> toStageWordsListPage(ExtraButtonFactory extraButton);
QCoro::Task<std::optional<std::any>> toTodayNewWordsListPage(bool showDelBtn);
QCoro::Task<std::optional<std::any>> toTodayOldWordsListPage(bool showDelBtn);
QCoro::Task<std::optional<std::any>> toTodayWordsListPage(bool showDelBtn);
QCoro::Task<std::optional<std::any>> toWrongWordsListPage();

// The arguments each opener passes (tests and the overview build screens from them).
WordListPageArgs dictWordsArgs(DictVo dict, bool showDelBtn);
WordListPageArgs learningWordsArgs();
WordListPageArgs masteredWordsArgs();
WordListPageArgs stageWordsArgs(ExtraButtonFactory extraButton);
WordListPageArgs todayNewWordsArgs(bool showDelBtn);
WordListPageArgs todayOldWordsArgs(bool showDelBtn);
WordListPageArgs todayWordsArgs(bool showDelBtn);
WordListPageArgs wrongWordsArgs();
// Reads (or creates the placeholder of) a book for its list.
QCoro::Task<DictVo> readDictForList(QString dictId);
} // namespace WordListOpeners
