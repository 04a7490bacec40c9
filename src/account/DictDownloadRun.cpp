/*
 * Downloads a list of books one at a time and keeps the state that a dialog shows for them. start
 * drives the sequence: it awaits the downloader for each book, records progress, completion and
 * failure in hashes keyed by book id, and emits changed after each update. The query methods
 * compute their answers from those hashes on demand. The object may be destroyed while a book is
 * running, and start then ends without touching it again.
 */
#include "account/DictDownloadRun.h"

#include "account/BookResources.h"
#include "common/AppError.h"
#include "common/Global.h"

#include <QPointer>

// Adapts downloadADict to the plain string used here. The lambda captures nothing, so the running
// coroutine depends only on its parameters, which its own frame holds.
DictDownloadRun::Downloader DictDownloadRun::defaultDownloader() {
    return [](QString dictId, std::function<void(double)> onProgress,
              std::shared_ptr<QString> failureText) -> QCoro::Task<bool> {
        auto failure = std::make_shared<BookResources::DownloadFailure>();
        std::exception_ptr error;
        try {
            const bool arrived = co_await BookResources::downloadADict(dictId, onProgress, failure);
            if (!arrived && failureText)
                *failureText = failure->text;
            co_return arrived;
        } catch (...) {
            error = std::current_exception();
        }
        // The reason prepared for the learner comes first; the technical error text is used only
        // when none was stored.
        if (failureText)
            *failureText = failure->text.isEmpty() ? errorText(error) : failure->text;
        std::rethrow_exception(error);
    };
}

DictDownloadRun::DictDownloadRun(QList<DictVo> dicts, Downloader downloader, QObject* parent)
    : QObject(parent)
    , m_dicts(std::move(dicts))
    , m_downloader(std::move(downloader)) {}

DictDownloadRun::BookState DictDownloadRun::stateOf(const QString& dictId) const {
    // Failure is tested first because start marks a failed book as completed too; in the other
    // order it would be shown as done.
    if (m_failure.contains(dictId))
        return BookState::Failed;
    if (m_completed.value(dictId))
        return BookState::Done;
    if (!m_progress.contains(dictId) || !m_downloading)
        return BookState::Waiting;
    const double p = m_progress.value(dictId);
    // Exactly 0.2 still counts as downloading: downloadADict reports that value once the reply has
    // arrived, and the import's first step lifts it above.
    return p > 0.2 ? BookState::Importing : BookState::Downloading;
}

int DictDownloadRun::handledCount() const {
    int n = 0;
    for (const DictVo& d : m_dicts)
        if (m_completed.value(d.id))
            ++n;
    return n;
}

QList<DictVo> DictDownloadRun::failedBooks() const {
    QList<DictVo> failed;
    for (const DictVo& d : m_dicts)
        if (m_failure.contains(d.id))
            failed << d;
    return failed;
}

// A failed book keeps the last progress it reported. With one book at 1.0 and one that failed at
// 0.2, the result is 0.6.
double DictDownloadRun::overallProgress() const {
    if (m_dicts.isEmpty())
        return 0.0;
    double sum = 0;
    for (const DictVo& d : m_dicts)
        sum += m_progress.value(d.id, 0.0);
    return sum / m_dicts.size();
}

// Differs from handledCount by leaving out failures: three handled books with one failed give 2/3
// here, but a count of 3 there.
QString DictDownloadRun::title() const {
    int arrived = 0;
    for (const DictVo& d : m_dicts)
        if (m_completed.value(d.id) && !m_failure.contains(d.id))
            ++arrived;
    return QStringLiteral("导入词书 (已导入 %1/%2)").arg(arrived).arg(m_dicts.size());
}

QString DictDownloadRun::displayName(const DictVo& dict) {
    QString name = dict.name && !dict.name->isEmpty() ? *dict.name : dict.id;
    return name.remove(QStringLiteral(".dict"));
}

QString DictDownloadRun::phaseLabel(double progress) {
    return progress > 0.2 ? QStringLiteral("导入中...") : QStringLiteral("下载中...");
}

QCoro::Task<> DictDownloadRun::start() {
    // Becomes null when this object is destroyed, which can happen during the await below.
    QPointer<DictDownloadRun> self(this);
    m_downloading = true;
    for (const DictVo& d : m_dicts) {
        m_progress[d.id] = 0.0;
        m_completed[d.id] = false;
    }
    Q_EMIT changed();
    const QList<DictVo> books = m_dicts;
    // Copies that outlive this object, should the dialog go while a book is running.
    const Downloader downloader = m_downloader;
    for (const DictVo& book : books) {
        const QString id = book.id;
        auto failureText = std::make_shared<QString>();
        // Guards itself separately, since the downloader may still report progress after the
        // object has gone.
        std::function<void(double)> onProgress = [self, id](double p) {
            if (!self)
                return;
            self->m_progress[id] = p;
            Q_EMIT self->changed();
        };
        bool arrived = false;
        bool threw = false;
        try {
            arrived = co_await downloader(id, onProgress, failureText);
        } catch (const std::exception& e) {
            threw = true;
            Global::logger().e(QStringLiteral("❌ 词书[%1]下载导入失败: %2").arg(id, errorText(e)));
        } catch (...) {
            threw = true;
            Global::logger().e(QStringLiteral("❌ 词书[%1]下载导入失败").arg(id));
        }
        // This must come before any member is used after the await. The remaining books are then
        // not started.
        if (!self)
            co_return;
        // Completed means handled, whatever the result; m_failure tells the two apart.
        m_completed[id] = true;
        if (arrived && !threw) {
            m_progress[id] = 1.0;
        } else {
            m_failure[id] = failureText->isEmpty() ? QStringLiteral("下载失败") : *failureText;
        }
        Q_EMIT changed();
    }
    // Both flags are set before the signals, so a slot that queries the run already sees it as
    // finished.
    m_downloading = false;
    m_finished = true;
    Q_EMIT changed();
    Q_EMIT finished();
}
