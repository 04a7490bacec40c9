#pragma once

#include <QWidget>

class QLabel;
class QStackedWidget;

// "/test": a developer's demonstration of loading a word picture over the network from the local
// machine's web server. No screen leads here; it is opened by its route only.
class TestPage : public QWidget {
    Q_OBJECT
public:
    explicit TestPage(QWidget* parent = nullptr);
    // Where the picture comes from ("http://localhost/img/word/dictionary_0.jpg" unless a test says
    // otherwise).
    static QString pictureUrl();
    static void setPictureUrl(QString url);

    // "loading", "loaded" or "failed".
    QString state() const { return m_state; }

Q_SIGNALS:
    void stateChanged(const QString& state);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setState(const QString& state);

    QString m_state;
    QStackedWidget* m_frame = nullptr;
    QLabel* m_picture = nullptr;
};
