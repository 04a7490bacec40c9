/*
 * Wraps each message in a Toast for the installed presenter, or logs its text when there is none.
 * Only a raw pointer is kept, so a presenter must be unset before it is destroyed.
 */
#include "common/ToastUtil.h"

#include "common/Global.h"

namespace {
ToastPresenter* current = nullptr;

void show(ToastKind kind, const QString& text, int maxLines)
{
    if (current)
        current->present(Toast{kind, text, maxLines});
    else
        Global::logger().d(QStringLiteral("提示(未显示): ") + text);
}
} // namespace

void ToastUtil::error(const QString& text) { show(ToastKind::error, text, errorMaxLines); }
void ToastUtil::info(const QString& text) { show(ToastKind::info, text, 0); }
void ToastUtil::success(const QString& text) { show(ToastKind::success, text, 0); }
void ToastUtil::setPresenter(ToastPresenter* presenter) { current = presenter; }
ToastPresenter* ToastUtil::presenter() { return current; }
