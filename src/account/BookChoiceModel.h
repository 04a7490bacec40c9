#pragma once

// The word-book choice ("/select_book"): the shared books in tabs by book group, the learner's
// selection, and the confirm that rewrites the learner's books in one transaction, downloads the
// chosen books that are not complete here and asks for a synchronisation.

#include "api/WordVo.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>

class BookChoiceModel : public QObject, public std::enable_shared_from_this<BookChoiceModel> {
    Q_OBJECT
public:
    // Opens the download dialog for the books, completes when it has closed, and answers the books
    // that did not arrive.
    using DownloadDialogOpener = std::function<QCoro::Task<QList<DictVo>>(QList<DictVo> dicts)>;

    static std::shared_ptr<BookChoiceModel> create();

    void unmount() { m_mounted = false; }
    bool isMounted() const { return m_mounted; }
    void setDownloadDialogOpener(DownloadDialogOpener opener) { m_openDialog = std::move(opener); }

    // Answers false when nobody is logged in (the caller then replaces the screen by the login).
    QCoro::Task<bool> loadData();
    // True when the choice was saved (the caller then leaves the screen).
    QCoro::Task<bool> save();
    // The chosen books to download; the dialog for them; the books that did not arrive.
    QCoro::Task<QList<DictVo>> downloadDicts();

    bool isDictSelected(const DictVo& dict) const;
    void toggleDictSelectedStatus(const DictVo& dict);
    QList<DictVo> getSelectedDictsOfGroup(const DictGroupVo& group) const;
    // The number on the confirm button: the selected books listed in each tab, summed over the tabs.
    int confirmCount() const;

    const QList<DictGroupVo>& dictGroups() const { return m_dictGroups; }
    const QList<DictVo>& selectedDicts() const { return m_selected; }
    bool isLoading() const { return m_loading; }
    bool hasChanges() const { return m_hasChanges; }

    // "以下词书未能导入：A、B。“我”页面会自动重新下载" for the confirm's report.
    static QString failedBooksText(const QList<DictVo>& failed);

Q_SIGNALS:
    void changed();

private:
    BookChoiceModel() = default;
    QCoro::Task<> readAndBuild(QString userId);
    void redraw();
    static bool setsEqual(const QList<DictVo>& a, const QList<DictVo>& b);

    bool m_mounted = true;
    QList<DictGroupVo> m_dictGroups;
    // In insertion order, as the books were loaded or ticked; membership by id.
    QList<DictVo> m_selected;
    QList<DictVo> m_initialSelected;
    bool m_loading = false;
    bool m_hasChanges = false;
    DownloadDialogOpener m_openDialog;
};
