#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// The shared title bar of AppTheme::createGradientAppBar.
class GradientAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 56;

    GradientAppBar(const QString& title, QWidget* leading, QWidget* parent = nullptr);
    QString title() const;
    QWidget* leading() const { return m_leading; }

    // The default leading element: a white back arrow that closes the current route.
    static QToolButton* createBackButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QWidget* m_leading;
};
