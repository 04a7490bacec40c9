#pragma once

#include <QString>

enum class ToastKind { error, info, success };

struct Toast {
    ToastKind kind = ToastKind::info;
    QString text;
    int maxLines = 0; // 0: no limit
};

// Whatever draws the toasts: the widget host of the running program, or a recorder in tests.
class ToastPresenter {
public:
    virtual ~ToastPresenter() = default;
    virtual void present(const Toast& toast) = 0;
};

// The one non-modal message channel. Every call shows at once and returns without waiting; a toast
// closes itself after three seconds.
class ToastUtil {
public:
    static constexpr int lifetimeMs = 3000;
    static constexpr int errorMaxLines = 5;

    static void error(const QString& text);
    static void info(const QString& text);
    static void success(const QString& text);

    // The presenter is not owned; nullptr drops toasts (the shell installs its host at start).
    static void setPresenter(ToastPresenter* presenter);
    static ToastPresenter* presenter();
};
