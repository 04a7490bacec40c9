#pragma once

#include <QWidget>

class LoadingOverlay;
class Router;
class ToastHost;

// The program's one window: the routed screens, above them the loading overlay and above that the
// toasts. While it exists it is the program's navigator, toast presenter and loading view.
class AppWindow : public QWidget {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Welko单词");

    explicit AppWindow(QWidget* parent = nullptr);
    ~AppWindow() override;

    Router* router() const { return m_router; }
    LoadingOverlay* loadingOverlay() const { return m_overlay; }
    ToastHost* toastHost() const { return m_toasts; }

Q_SIGNALS:
    // Emitted once, after the window has painted for the first time.
    void firstFramePainted();

protected:
    bool event(QEvent* event) override;
    // The desktop's back (Esc, Alt+Left, the Back key) and F5 reach here when no control took them.
    void keyPressEvent(QKeyEvent* event) override;
    // The mouse's back button and Alt+Left, wherever in the window they are pressed.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Router* m_router;
    LoadingOverlay* m_overlay;
    ToastHost* m_toasts;
    bool m_painted = false;
};
