#pragma once

#include "account/DictDownloadRun.h"

#include <QCoroTask>
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QList>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

// The word-book download dialog: the books downloaded and imported one after another, an overall bar
// and one line per book with its state and progress. A failed book is shown failed, in red, with its
// reason. The learner cannot close it while it runs; it closes itself after the last book when every
// book arrived, and otherwise stays, showing what failed, until the learner closes it. A book whose
// resources are still on their way shows a moving bar and how long it has waited, so a slow download
// does not look like a hung one.
class DictDownloadDialog : public QDialog {
    Q_OBJECT
public:
    DictDownloadDialog(QList<DictVo> dicts, DictDownloadRun::Downloader downloader,
                       QWidget* parent = nullptr);

    // Opens the dialog over the parent, runs every book and closes it (after a failure: once the learner
    // closed it); the books that did not arrive.
    static QCoro::Task<QList<DictVo>> run(QWidget* parent, QList<DictVo> dicts);
    // Tests and tools replace the downloader of the dialogs opened by run().
    static void setDownloaderForTesting(DictDownloadRun::Downloader downloader);

    DictDownloadRun& downloads() { return *m_run; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct BookRow {
        QString id;
        QLabel* icon;
        QLabel* name;
        QLabel* phase;
        QLabel* error;
        QProgressBar* bar;
    };
    void refresh();

    DictDownloadRun* m_run;
    QLabel* m_title;
    QProgressBar* m_overall;
    QWidget* m_body;
    QPushButton* m_close;
    QTimer* m_tick;
    QList<BookRow> m_rows;
    // When each book started waiting for its resources.
    QHash<QString, QDateTime> m_waitingSince;
};
