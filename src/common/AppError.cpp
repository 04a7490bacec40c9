/*
 * Turns a caught exception into text or a storage kind by rethrowing it and catching by type,
 * since an exception_ptr cannot be inspected directly. A null pointer gives an empty text or no
 * value.
 */
#include "common/AppError.h"

QString errorText(const std::exception& e) {
    // AppError keeps its message as a QString, so only other exceptions need decoding from what().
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
        // The thrown object is not a std::exception, so it has no what() to read.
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

std::optional<StorageError::Kind> storageFailureKind(const std::exception_ptr& e) {
    if (!e)
        return std::nullopt;
    try {
        std::rethrow_exception(e);
    } catch (const StorageError& storage) {
        return storage.storageKind();
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<QString> storageFailureMessage(const std::exception_ptr& e) {
    const std::optional<StorageError::Kind> kind = storageFailureKind(e);
    if (!kind)
        return std::nullopt;
    switch (*kind) {
    case StorageError::Kind::busy:
        return QStringLiteral("数据文件正被其他程序占用，请关闭该程序或稍后重试");
    case StorageError::Kind::unwritable:
        return QStringLiteral("无法写入文档目录中的数据文件，请检查该目录的权限");
    case StorageError::Kind::other:
        break;
    }
    // Kind other leaves the switch and gets this general message.
    return QStringLiteral("本机数据读写失败，请稍后重试");
}
