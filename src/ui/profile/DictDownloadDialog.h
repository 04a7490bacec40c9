#pragma once

#include "account/DictDownloadRun.h"

#include <QCoroTask>
#include <QDialog>
#include <QList>

class QLabel;
class QProgressBar;
class QVBoxLayout;

// The word-book download dialog: the books downloaded and imported one after another, an overall bar
// and one line per book with its state and progress. A failed book is shown failed, in red, with its
// reason. The learner cannot close it while it runs; it closes itself after the last book.
class DictDownloadDialog : public QDialog {
    Q_OBJECT
public:
    DictDownloadDialog(QList<DictVo> dicts, DictDownloadRun::Downloader downloader,
                       QWidget* parent = nullptr);

    // Opens the dialog over the parent, runs every book and closes it; the books that did not arrive.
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
    QList<BookRow> m_rows;
};
