#pragma once

#include <QString>
#include <functional>

// A start that finds the learner's data held by a copy of the program that does not answer (stopped or
// hung) says so in a small window of its own, rather than ending with nothing on screen.
namespace AnotherCopyNotice {

// What the learner reads; holderPid (0 when unknown) names the process to end.
QString text(qint64 holderPid);
// The line written to the standard error in every build, for one who started the program from a
// terminal (the program's log writes nothing in a release build).
QString logLine(const QString& databaseFile, qint64 holderPid);
// Shows the message and returns at once: it runs on the program's own event loop, started after it,
// never on a loop of its own. `closed` runs once the learner has closed it (its button, Esc, the
// window's close button).
void show(qint64 holderPid, std::function<void()> closed);

} // namespace AnotherCopyNotice
