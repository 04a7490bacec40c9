/*
 * Builds the Chinese notice about a running copy that does not answer and shows it from a detached
 * coroutine, so show() returns while the alert is still open.
 */
#include "app/AnotherCopyNotice.h"

#include "common/Async.h"
#include "ui/kit/Kit.h"

namespace AnotherCopyNotice {

namespace {
QCoro::Task<> tell(qint64 holderPid, std::function<void()> closed) {
    co_await kit::alert(nullptr, QStringLiteral("Welko单词 已经打开"), text(holderPid),
                        QStringLiteral("关闭"), QStringLiteral("another_copy_close_btn"));
    closed();
}
} // namespace

QString text(qint64 holderPid) {
    // A known number is put in brackets, so 4242 gives （进程号 4242）; 0 leaves the sentence without
    // it.
    const QString which = holderPid > 0 ? QStringLiteral("（进程号 %1）").arg(holderPid) : QString();
    return QStringLiteral("另一个 Welko单词 正在使用你的学习数据，但它没有回应，可能卡住了或被暂停了。\n\n"
                          "请先关闭那个窗口；关不掉时，在系统监视器中结束它%1，再重新打开 Welko单词。")
        .arg(which);
}

QString logLine(const QString& databaseFile, qint64 holderPid) {
    // The path is filled in last, so a "%1" inside it is not taken for a placeholder.
    return QStringLiteral("⚠️ 另一个 Welko单词（进程号 %1）正在使用 "
                          "%2，但没有回应：已请用户结束它后再启动")
        .arg(holderPid)
        .arg(databaseFile);
}

void show(qint64 holderPid, std::function<void()> closed) {
    runDetached(tell(holderPid, std::move(closed)), QStringLiteral("另一个副本没有回应"));
}

} // namespace AnotherCopyNotice
