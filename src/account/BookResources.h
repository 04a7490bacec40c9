#pragma once

// A word book's resources: fetched from the back end in one reply and written into the local
// dictionary tables in one transaction per book, with a progress value for the caller. The word-book
// choice and the "me" tab download books through downloadADict (one book after another, from the
// download dialog); the "me" tab also asks getDictRes alone for the name of a book missing here.

#include "api/DictRes.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DbScope;

namespace BookResources {

using Progress = std::function<void(double)>;

// The import's steps, in their fixed order; also the keys of the record counts and the log lines.
inline const QString stepDict = QStringLiteral("词书信息");
inline const QString stepWords = QStringLiteral("单词");
inline const QString stepDictWords = QStringLiteral("词书-单词关系");
inline const QString stepMeanings = QStringLiteral("释义");
inline const QString stepImages = QStringLiteral("单词图片");
inline const QString stepSimilarWords = QStringLiteral("形近词");
inline const QString stepSynonyms = QStringLiteral("同义词");
inline const QString stepSentences = QStringLiteral("例句");

// The pause after each step, still inside the transaction, so that the progress is painted between
// steps. 100 ms in the program; tests and the benchmark shorten it.
std::chrono::milliseconds stepPause();
void setStepPause(std::chrono::milliseconds pause);

// What a download that did not deliver its book went through, for the screens that list failed books.
struct DownloadFailure {
    QString text;
};

// The book's resources, or none when the back end refused (its message shown as an error toast and,
// when `refusal` is given, kept there). A network failure, time-out or unreadable reply is logged with
// the book id and passed on.
QCoro::Task<std::optional<DictRes>> getDictRes(QString dictId,
                                               std::shared_ptr<DownloadFailure> refusal = nullptr);

// Fetches and imports one book. The progress jumps to 0.2 when the reply has arrived, then runs
// 0.2 + 0.8 × the import's progress. False (after the error toast "[id]下载失败") when the back end
// delivered nothing; a fetch or import failure is reported as a network failure and passed on.
// `failure`, when given, receives the reason whenever the book did not arrive: the back end's message
// when it gave one, else "[id]下载失败", or what failed in the learner's words (a time-out, no
// connection, the server, the import), never a status or a path.
QCoro::Task<bool> downloadADict(QString dictId, Progress onProgress,
                                std::shared_ptr<DownloadFailure> failure = nullptr);

// Writes the resources in one transaction (of the program's database, or of `scope` when given):
// the book row only when none has its id, every other table insert-or-replace in one batch each. A
// failing step rolls the whole book back and is passed on. The progress is the fraction of records
// written, after each step.
QCoro::Task<> importDictRes(DictRes resources, Progress onProgress, DbScope* scope = nullptr);

} // namespace BookResources
