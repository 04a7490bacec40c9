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

protected:
    // A tab's content has nothing to go back to; only a page opened as a route keeps its back button.
    void showEvent(QShowEvent* event) override;

private:
    QString m_screen;
    QLabel* m_title;
};
