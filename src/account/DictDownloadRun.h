#pragma once

// The sequence behind the word-book download dialog: the given books downloaded and imported one
// after another, each with its own state and progress. A book whose download or import failed is
// marked failed with its reason and never counted as imported; the sequence goes on with the next.

#include "api/WordVo.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>

class DictDownloadRun : public QObject {
    Q_OBJECT
public:
    enum class BookState { Waiting, Downloading, Importing, Done, Failed };

    // One book's download: the book id and a progress callback; true when the book arrived. A failed
    // download either answers false or throws; `failureText` receives the reason either way.
    using Downloader = std::function<QCoro::Task<bool>(QString dictId, std::function<void(double)> onProgress,
                                                       std::shared_ptr<QString> failureText)>;

    // The program's downloader: BookResources::downloadADict.
    static Downloader defaultDownloader();

    explicit DictDownloadRun(QList<DictVo> dicts, Downloader downloader = defaultDownloader(),
                             QObject* parent = nullptr);

    // Runs the books in order; completes when the last one has been handled. Run once.
    QCoro::Task<> start();

    const QList<DictVo>& dicts() const { return m_dicts; }
    bool isDownloading() const { return m_downloading; }
    bool isFinished() const { return m_finished; }
    double progressOf(const QString& dictId) const { return m_progress.value(dictId, 0.0); }
    BookState stateOf(const QString& dictId) const;
    QString failureOf(const QString& dictId) const { return m_failure.value(dictId); }
    // Books handled so far (imported or failed), and the books that did not arrive, in list order.
    int handledCount() const;
    QList<DictVo> failedBooks() const;
    // The mean of the books' progress (0 without books).
    double overallProgress() const;

    // "导入词书 (已导入 n/m)", n counting only the books that arrived.
    QString title() const;
    // The book's name, or its id, with every ".dict" removed.
    static QString displayName(const DictVo& dict);
    // "下载中..." up to 0.2, "导入中..." above.
    static QString phaseLabel(double progress);

Q_SIGNALS:
    void changed();
    void finished();

private:
    QList<DictVo> m_dicts;
    Downloader m_downloader;
    QHash<QString, double> m_progress;
    QHash<QString, bool> m_completed;
    QHash<QString, QString> m_failure;
    bool m_downloading = false;
    bool m_finished = false;
};
