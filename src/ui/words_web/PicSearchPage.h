#pragma once

#include "ui/words_web/PicSearchScreen.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <any>
#include <optional>

class QPushButton;
class QTimer;
class QWebEngineView;

// "/pic_search": a web image search for the word's spelling; a secondary click, or a press held for
// half a second, on a picture opens a small panel whose "加为单词配图" uploads that picture as the
// word's picture.
class PicSearchPage : public QWidget {
    Q_OBJECT
public:
    explicit PicSearchPage(const std::any& routeArgs, QWidget* parent = nullptr);

    QWebEngineView* webView() const { return m_view; }
    QUrl searchUrl() const { return m_searchUrl; }
    const PicSearchPageArgs& args() const { return m_args; }

    // The place pressed last: whether it is a picture, and its address (http(s) or data:).
    struct HitTest {
        bool image = false;
        QString address;
    };
    // What the web view's context-menu request reports (also called by tests).
    void onContextMenu(HitTest hit);
    QWidget* addPanel() const { return m_panel; }
    static constexpr int holdMs = 500;

Q_SIGNALS:
    void addFinished(bool uploaded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showAddPicDlg();
    void closePanel();
    void addPicture();
    void watchContent(QObject* object);
    void onHeld();

    PicSearchPageArgs m_args;
    QUrl m_searchUrl;
    QWebEngineView* m_view = nullptr;
    std::optional<HitTest> m_hitTest;
    QPointer<QWidget> m_panel;
    bool m_adding = false;
    QTimer* m_holdTimer = nullptr;
    QPoint m_holdAt; // in the view's coordinates
};
