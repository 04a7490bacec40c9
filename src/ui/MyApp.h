#pragma once

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

class AppWindow;

// The root of the program: owns the window (router, toasts, loading overlay), follows the dark-mode
// flag with the theme, watches the application's life cycle and runs the start-up steps.
class MyApp : public QObject {
public:
    // Reads the dark-mode setting stored on this installation.
    using DarkModeReader = std::function<QCoro::Task<bool>()>;

    MyApp();
    ~MyApp() override;

    AppWindow* window() const { return m_window.get(); }

    // Shows the window on the initial route "/first", starts loadData and, once the first frame is
    // painted, afterFirstFrame.
    void start();

    // Restores the stored dark-mode setting; a value read after the root is gone is dropped.
    QCoro::Task<> loadData();
    // The start-up callback: opens the key-value store, then resets the loading overlay's look.
    QCoro::Task<> afterFirstFrame();

    static void setDarkModeReader(DarkModeReader reader);

private:
    void onApplicationStateChanged(Qt::ApplicationState state);
    // The application is going away (aboutToQuit).
    void onDetached();

    std::unique_ptr<AppWindow> m_window;
    bool m_detached = false;
};
