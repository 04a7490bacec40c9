/*
 * Takes a batch of word books through their downloads behind a modal dialog and returns the books
 * that failed. The static run() opens the dialog and awaits the DictDownloadRun; each change the
 * run signals leads to refresh(), which redraws the widgets from the run's state. While a book
 * waits for its first progress, a timer calls refresh() too, as the seconds shown grow without a
 * signal. Closing is refused until the run has finished; then run() accepts the dialog itself or,
 * after a failure, waits until it is closed or destroyed.
 */
#include "ui/profile/DictDownloadDialog.h"

#include "common/AppClock.h"
#include "common/Async.h"
#include "ui/kit/Kit.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <coroutine>
#include <memory>

namespace {
// Resumes the awaiting coroutine from the event loop once the dialog has finished or is gone, whichever
// comes first.
struct ClosedOrGone {
    QPointer<QDialog> dialog;
    // A dialog already gone sends no more signals, so the coroutine goes on without suspending
    // instead of waiting for ever.
    bool await_ready() const noexcept { return !dialog; }
    void await_suspend(std::coroutine_handle<> handle) {
        // One dialog can send both signals: finished as it closes, then destroyed as
        // WA_DeleteOnClose deletes it. The flag is shared by both connections so that the handle
        // is resumed once; resuming it a second time would be undefined behaviour.
        auto resumed = std::make_shared<bool>(false);
        const auto resume = [handle, resumed] {
            if (*resumed)
                return;
            *resumed = true;
            // The zero timer lets the signal's emission return first, so the coroutine does not
            // run inside the dialog's closing or its destructor.
            QTimer::singleShot(0, [handle] { handle.resume(); });
        };
        QObject::connect(dialog.data(), &QDialog::finished, resume);
        QObject::connect(dialog.data(), &QObject::destroyed, resume);
    }
    void await_resume() const noexcept {}
};

// Built on first use and empty until a test sets it; run() takes the default downloader while it
// is empty.
DictDownloadRun::Downloader& testDownloader() {
    static DictDownloadRun::Downloader downloader;
    return downloader;
}
} // namespace

void DictDownloadDialog::setDownloaderForTesting(DictDownloadRun::Downloader downloader) {
    testDownloader() = std::move(downloader);
}

// The run is a child of the dialog and is destroyed with it. The widgets are created once, and
// refresh() gives them their state.
DictDownloadDialog::DictDownloadDialog(QList<DictVo> dicts, DictDownloadRun::Downloader downloader,
                                       QWidget* parent)
    : QDialog(parent)
    , m_run(new DictDownloadRun(std::move(dicts), std::move(downloader), this)) {
    setObjectName(QStringLiteral("dict_download_dialog"));
    setModal(true);
    setWindowTitle(QStringLiteral("导入词书"));
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 20);
    layout->setSpacing(12);
    m_title = kit::label(QString(), kit::Role::title, this);
    m_title->setObjectName(QStringLiteral("dict_download_title"));
    layout->addWidget(m_title);

    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    m_overall = kit::progressBar(kit::Tone::info, m_body);
    m_overall->setObjectName(QStringLiteral("dict_download_overall"));
    m_overall->setAccessibleName(QStringLiteral("总进度"));
    body->addWidget(m_overall);
    // The rows keep the order of the run's list; refresh() relies on it when it takes the first
    // unhandled row as the book under way.
    for (const DictVo& d : m_run->dicts()) {
        BookRow row;
        row.id = d.id;
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        row.icon = kit::label(QString(), kit::Role::body, m_body);
        row.name = kit::label(DictDownloadRun::displayName(d), kit::Role::body, m_body);
        line->addWidget(row.icon);
        line->addWidget(row.name, 1);
        body->addLayout(line);
        auto* progress = new QHBoxLayout;
        row.bar = kit::progressBar(kit::Tone::info, m_body);
        row.bar->setObjectName(QStringLiteral("dict_download_bar_") + d.id);
        row.bar->setAccessibleName(DictDownloadRun::displayName(d) + QStringLiteral(" 进度"));
        row.phase = kit::label(QString(), kit::Role::muted, m_body);
        row.phase->setObjectName(QStringLiteral("dict_download_phase_") + d.id);
        progress->addWidget(row.bar, 1);
        progress->addWidget(row.phase);
        body->addLayout(progress);
        row.error = kit::label(QString(), kit::Role::error, m_body);
        row.error->setObjectName(QStringLiteral("dict_download_error_") + d.id);
        row.error->setWordWrap(true);
        body->addWidget(row.error);
        m_rows << row;
    }
    layout->addWidget(m_body);
    auto* buttons = kit::buttonRow();
    m_close = kit::button(QStringLiteral("关闭"), kit::Variant::primary,
                          QStringLiteral("dict_download_close_btn"), this);
    m_close->setVisible(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    // The waiting time moves on between the run's own changes.
    m_tick = new QTimer(this);
    m_tick->setInterval(500);
    connect(m_tick, &QTimer::timeout, this, &DictDownloadDialog::refresh);
    connect(m_run, &DictDownloadRun::changed, this, &DictDownloadDialog::refresh);
    refresh();
}

// Draws the whole state anew, so it can be called at any moment and repeatedly. Between calls it
// remembers just the start of each wait, in m_waitingSince, and whether the timer runs.
void DictDownloadDialog::refresh() {
    const bool failures = !m_run->failedBooks().isEmpty();
    const bool finishedWithFailures = m_run->isFinished() && failures;
    m_title->setText(m_run->title());
    // After a run without failures the rows are hidden and the title alone is left until run()
    // accepts the dialog.
    m_body->setVisible(m_run->isDownloading() || finishedWithFailures);
    m_close->setVisible(finishedWithFailures);
    kit::setProgress(m_overall, m_run->overallProgress());
    bool waiting = false;
    // The books go one after another: the first one not handled yet is the one under way.
    QString current;
    if (m_run->isDownloading())
        for (const BookRow& row : m_rows) {
            const DictDownloadRun::BookState state = m_run->stateOf(row.id);
            if (state != DictDownloadRun::BookState::Done && state != DictDownloadRun::BookState::Failed) {
                current = row.id;
                break;
            }
        }
    for (const BookRow& row : m_rows) {
        const double p = m_run->progressOf(row.id);
        const DictDownloadRun::BookState state = m_run->stateOf(row.id);
        const bool failed = state == DictDownloadRun::BookState::Failed;
        const bool done = state == DictDownloadRun::BookState::Done;
        // Nothing to measure until the resources are here: the bar moves and the seconds count.
        const bool fetching =
            row.id == current && state == DictDownloadRun::BookState::Downloading && p <= 0.0;
        // With three books and the first one done, the second is current and the third is queued.
        // An empty current means that no book is left to wait for.
        const bool queued =
            m_run->isDownloading() && !current.isEmpty() && row.id != current && !failed && !done;
        row.icon->setText(failed ? QStringLiteral("✖") : done ? QStringLiteral("✔") : QStringLiteral("○"));
        kit::setRole(row.icon, failed ? kit::Role::error : done ? kit::Role::success : kit::Role::muted);
        kit::setRole(row.name, failed ? kit::Role::error : kit::Role::body);
        row.icon->setAccessibleName(failed ? QStringLiteral("失败")
                                    : done ? QStringLiteral("已导入")
                                           : QStringLiteral("等待中"));
        // A failed book keeps its bar, in red, at the point it reached; a finished one shows none.
        row.bar->setVisible(!done);
        row.phase->setVisible(!done);
        if (fetching) {
            // A range from 0 to 0 is Qt's busy bar, which moves without showing a value.
            row.bar->setRange(0, 0);
        } else {
            // The range is set again on each pass, because the bar may still be in its busy form
            // from the pass before.
            row.bar->setRange(0, 1000);
            kit::setProgress(row.bar, p);
        }
        if (failed) {
            kit::setTone(row.bar, kit::Tone::danger);
            row.phase->setText(QStringLiteral("失败"));
            kit::setRole(row.phase, kit::Role::error);
            row.error->setText(m_run->failureOf(row.id));
        } else if (fetching) {
            // The start is noted on the first pass that finds the book waiting and kept by later
            // ones; otherwise every refresh would set the count back to zero.
            if (!m_waitingSince.contains(row.id))
                m_waitingSince.insert(row.id, AppClock::now());
            // Whole seconds: 7.4 seconds after the start this gives 7. The lower bound covers a
            // clock set back during the wait.
            const qint64 seconds = std::max<qint64>(0, m_waitingSince.value(row.id).secsTo(AppClock::now()));
            row.phase->setText(seconds < 1 ? DictDownloadRun::phaseLabel(p)
                                           : QStringLiteral("下载中... 已等待 %1 秒").arg(seconds));
            waiting = true;
        } else if (queued) {
            row.phase->setText(QStringLiteral("等待下载"));
        } else {
            row.phase->setText(DictDownloadRun::phaseLabel(p));
        }
        row.error->setVisible(failed);
    }
    // start() on a running timer begins its interval again, so frequent changes from the run would
    // keep putting off the next tick.
    if (waiting && !m_tick->isActive())
        m_tick->start();
    else if (!waiting)
        m_tick->stop();
    adjustSize();
}

void DictDownloadDialog::reject() {
    // Closed only by its opener, once every book has been handled.
    if (m_run->isFinished())
        QDialog::reject();
}

// The window's own close control arrives here, while Esc goes to reject(); both must refuse until
// the run has finished.
void DictDownloadDialog::closeEvent(QCloseEvent* event) {
    if (!m_run->isFinished())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

// After open() the dialog may be deleted by WA_DeleteOnClose or by its parent, so past each
// co_await it is reached through the QPointer alone.
QCoro::Task<QList<DictVo>> DictDownloadDialog::run(QWidget* parent, QList<DictVo> dicts) {
    DictDownloadRun::Downloader downloader =
        testDownloader() ? testDownloader() : DictDownloadRun::defaultDownloader();
    QPointer<DictDownloadDialog> dialog = new DictDownloadDialog(std::move(dicts), downloader, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // Keep the run alive on our side too: the dialog may go with its parent screen.
    QPointer<DictDownloadRun> run = &dialog->downloads();
    co_await run->start();
    // The run's pointer is null if it went with the dialog, and the list returned is then empty.
    QList<DictVo> failed = run ? run->failedBooks() : QList<DictVo>();
    if (dialog && failed.isEmpty())
        dialog->accept();
    if (dialog && !failed.isEmpty()) {
        // The learner reads what failed and closes the dialog; it may also go with its parent screen.
        ClosedOrGone closed{QPointer<QDialog>(dialog.data())};
        co_await closed;
    }
    co_return failed;
}
