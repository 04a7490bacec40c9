#pragma once

#include <QCoroTask>
#include <QString>

// Starts a task that nobody awaits. Its failure is caught and logged with the given context instead
// of vanishing inside the detached coroutine.
void runDetached(QCoro::Task<> task, QString context);
