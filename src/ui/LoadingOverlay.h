#pragma once

#include "common/LoadingService.h"
#include "ui/kit/Kit.h"

#include <QWidget>

class QLabel;
class QTimer;

// The turning ring of the loading overlay.
class LoadingSpinner : public QWidget {
    Q_OBJECT
public:
    explicit LoadingSpinner(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_color;
    int m_angle = 0;
    QTimer* m_timer;
};

// The modal loading layer: covers the whole window in the mask colour and takes every click and key
// press, so nothing below can be used while it is up; a box in the middle holds the spinner and, when
// there is one, the message. It takes the focus only once it has shown for holdFocusAfterMs: a short
// request leaves the focus where it is, and a screen reader hears no focus move for it.
class LoadingOverlay : public QWidget, public LoadingOverlayView {
    Q_OBJECT
public:
    static constexpr int padding = 16;
    static constexpr int messageGap = 16;
    // How long the overlay shows before it takes the focus (and a screen reader says "加载中").
    static constexpr int holdFocusAfterMs = kit::busyHoldsFocusAfterMs;

    explicit LoadingOverlay(QWidget* window);
    ~LoadingOverlay() override;

    // Makes this the view of the program's loading service (until the overlay is destroyed).
    void installAsView();

    void showOverlay(const LoadingStyle& style, const QString& message) override;
    void hideOverlay() override;
    void updateOverlayMessage(const QString& message) override;

    QWidget* box() const { return m_box; }
    QLabel* messageLabel() const { return m_message; }
    LoadingSpinner* spinner() const { return m_spinner; }
    const LoadingStyle& shownStyle() const { return m_style; }

Q_SIGNALS:
    // The overlay went up; the toast host raises itself above it.
    void raised();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setMessageText(const QString& message);
    void watchWindowKeys(bool on);

    // The keys of the window go nowhere while the overlay shows, whoever has the focus.
    class WindowKeys;

    LoadingStyle m_style;
    QWidget* m_box;
    LoadingSpinner* m_spinner;
    QLabel* m_message;
    QTimer* m_holdFocus;
    WindowKeys* m_windowKeys;
    QObject* m_commits;
    bool m_installed = false;
};
