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
    // What the start-up callback continues with once the store is open and the overlay reset (the
    // database and the logged-in user), and what the shell releases when it is disposed (the
    // real-time connection, then the database). The program's main installs them, so that the window
    // library does not depend on the database.
    static void setStartupContinuation(std::function<QCoro::Task<>()> continuation);
    static void setRelease(std::function<void()> release);
    // What the shell releases when the application is detached (the real-time connection).
    static void setDetachRelease(std::function<void()> release);

private:
    void onApplicationStateChanged(Qt::ApplicationState state);
    // The application is going away (aboutToQuit).
    void onDetached();

    std::unique_ptr<AppWindow> m_window;
    bool m_detached = false;
};
