#pragma once

#include "common/ToastUtil.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QList>
#include <QPointer>

class QLabel;
class QTimer;
class QVBoxLayout;

// One toast: filled in the colour of its kind, white wrapped text.
class ToastView : public QFrame {
    Q_OBJECT
public:
    static constexpr int textWidth = 320;

    explicit ToastView(const Toast& toast, QWidget* parent = nullptr);
    ToastKind kind() const { return m_kind; }
    QString shownText() const;
    static QColor fillColor(ToastKind kind);

    // Whether it shows this toast (of this kind, with this whole text) and is not closing yet.
    bool shows(const Toast& toast) const;
    // Counts its ToastUtil::lifetimeMs afresh from now; it closes once they have passed.
    void restartLifetime();
    // What tells its text to a screen reader as it shows (kit::announcer).
    QWidget* said() const { return m_said; }
    // Tells its text; the same message again within sameReportMs is one report of several requests
    // (a refused sign-in told by the page and by the request), not the learner trying again.
    static constexpr int sameReportMs = 1000;
    void tell();

private:
    ToastKind m_kind;
    QString m_text;
    QLabel* m_label;
    QWidget* m_said;
    QTimer* m_lifetime;
    QElapsedTimer m_told;
    bool m_closing = false;
};

// Draws the program's toasts in the window's top right corner, newest below the older ones. Each
// toast closes itself ToastUtil::lifetimeMs after it appeared. A message that is already up is not
// stacked again: its toast stays, counting its time afresh. The host lets clicks through to the
// screen below it.
class ToastHost : public QWidget, public ToastPresenter {
    Q_OBJECT
public:
    static constexpr int margin = 16;

    explicit ToastHost(QWidget* window);
    ~ToastHost() override;

    void present(const Toast& toast) override;
    QList<ToastView*> toasts() const;

    // The part of the text that fits in maxLines lines of the given width (all of it for 0); a
    // cut text ends with an ellipsis.
    static QString cutToLines(const QString& text, const QFont& font, int width, int maxLines);

    // Keeps the host in the corner of its window.
    void reposition();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVBoxLayout* m_layout;
};
