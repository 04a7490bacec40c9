#pragma once

#include <QWidget>

class QLabel;

// Stands in for a screen that has not been built yet: its title and nothing else.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(const QString& screen, const QString& title, QWidget* parent = nullptr);
    QString title() const;
    QString screen() const { return m_screen; }

private:
    QString m_screen;
    QLabel* m_title;
};
