#include "common/AppError.h"

QString errorText(const std::exception& e) {
    if (auto* app = dynamic_cast<const AppError*>(&e))
        return app->message();
    return QString::fromUtf8(e.what());
}

QString errorText(const std::exception_ptr& e) {
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

std::optional<QString> toldAs(const std::exception_ptr& e) {
    if (!e)
        return std::nullopt;
    try {
        std::rethrow_exception(e);
    } catch (const AppError& app) {
        return app.toldAs();
    } catch (...) {
    }
    return std::nullopt;
}
