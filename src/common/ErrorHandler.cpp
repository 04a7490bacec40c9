#include "common/ErrorHandler.h"

#include "common/AppError.h"
#include "common/Global.h"
#include "common/ToastUtil.h"

namespace ErrorHandler {

void handleError(const QString& errorText, const QString& context, bool showToast,
                 const std::optional<QString>& userMessage) {
    Global::logger().e(context + QStringLiteral(": ") + errorText);
    if (showToast)
        ToastUtil::error(userMessage.value_or(defaultUserMessage));
}

void handleError(const std::exception& error, const QString& context, bool showToast,
                 const std::optional<QString>& userMessage) {
    const auto* app = dynamic_cast<const AppError*>(&error);
    handleError(errorText(error), context, showToast, userMessage || !app ? userMessage : app->toldAs());
}

void handleError(const std::exception_ptr& error, const QString& context, bool showToast,
                 const std::optional<QString>& userMessage) {
    handleError(errorText(error), context, showToast, userMessage ? userMessage : toldAs(error));
}

void handleNetworkError(const std::exception_ptr& error, const QString& context) {
    // A request that got its answer can still fail on this installation's file: the learner is told
    // what is wrong there, not sent to look at a network that worked.
    if (const std::optional<QString> storage = storageFailureMessage(error)) {
        handleError(error, QStringLiteral("本机数据读写失败(") + context + QStringLiteral(")"), true,
                    *storage);
        return;
    }
    // A busy back end answered: the network works, and trying again shortly is what helps.
    handleError(error, QStringLiteral("网络请求失败(") + context + QStringLiteral(")"), true,
                toldAs(error).value_or(QStringLiteral("网络连接异常，请检查网络设置")));
}

void handleAudioError(const std::exception_ptr& error, const QString& context) {
    handleError(error, QStringLiteral("音频播放失败(") + context + QStringLiteral(")"), false,
                QStringLiteral("音频播放失败"));
}

} // namespace ErrorHandler
