#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// The splash of "/first": an animated background while the version file is checked; the update
// prompt when it announces a newer build; a progress ring while the package downloads; then the
// automatic login of the user who logged in last ("/index" on the "me" tab), or "/email_login".
class FirstPage : public QWidget {
    Q_OBJECT
public:
    // Opens the downloaded package with the system; none when it was handed over, else the reason.
    using Opener = std::function<std::optional<QString>(const QString& path)>;
    // Ends the program once the installer has taken over.
    using Quitter = std::function<void()>;

    struct Bubble {
        double x = 0;
        double y = 0;
        double radius = 0;
        double speed = 0;
        double opacity = 0;
    };

    explicit FirstPage(QWidget* parent = nullptr);
    ~FirstPage() override;

    // Tests install openers that launch nothing; nullptr restores the system's.
    static void setOpener(Opener opener);
    static void setQuitter(Quitter quitter);

    bool isDownloading() const { return m_isDownloading; }
    bool isInstalling() const { return m_isInstalling; }
    bool hasNewVersion() const { return m_hasNewVersion; }
    bool upgradeDeclined() const { return m_upgradeDeclined; }
    QString downloadPath() const { return m_downloadPath; }
    std::optional<qint64> receivedBytes() const { return m_receivedBytes; }
    std::optional<qint64> totalBytes() const { return m_totalBytes; }
    std::optional<QString> verName() const { return m_verName; }
    QStringList changes() const { return m_changes; }
    // The two lines in the ring: received and total kilobytes, each followed by "k".
    QStringList progressLines() const;
    double progressFraction() const;
    const QList<Bubble>& bubbles() const { return m_bubbles; }
    // The controller's value in [0, 1): one cycle per 20 seconds.
    double animationValue() const;

    // Answers of the update prompt ("否" / "是").
    void declineUpgrade();
    void acceptUpgrade();

    // Why the splash cannot go on (the data file could not be read or written: held by another
    // program, in a folder this program may not write), shown in place of the login with 重试: whom
    // to resume is in that file, and the login page would show a signed-in learner as signed out.
    // None while the splash goes on.
    const std::optional<QString>& dataNotice() const { return m_dataNotice; }
    // 重试 on the notice: the automatic login runs again.
    void retryAfterDataNotice();

Q_SIGNALS:
    void stateChanged();

private:
    friend struct FirstPageFlow;

    void tick();
    void refresh();
    void showPrompt(qint64 verCode, const QString& verName, const QStringList& changes,
                    std::optional<QString> sha256);
    void setProgress(qint64 received, qint64 total);
    void showDataNotice(const QString& text);

    QStackedWidget* m_stack;
    QWidget* m_splash;
    QWidget* m_prompt;
    QWidget* m_progress;
    QWidget* m_notice;
    QLabel* m_noticeText;
    QLabel* m_promptTitle;
    QLabel* m_promptChanges;
    QTimer m_ticker;
    QElapsedTimer m_elapsed;
    QList<Bubble> m_bubbles;

    bool m_isDownloading = false;
    QString m_downloadPath;
    bool m_isInstalling = false;
    std::optional<qint64> m_receivedBytes;
    std::optional<qint64> m_totalBytes;
    bool m_hasNewVersion = false;
    bool m_upgradeDeclined = false;
    bool m_answered = false;
    std::optional<QString> m_verName;
    QStringList m_changes;
    std::optional<QString> m_announcedSha256;
    std::optional<QString> m_dataNotice;
};
