/*
 * Shows a web image search in a web view and turns one picked picture into an upload. A pick
 * arrives by two paths, the engine's context-menu request or a left press held until the timer
 * fires, and both end in onContextMenu, which stores the address and opens the panel. Confirming
 * passes the stored address to a coroutine that can outlive the page, so it holds a weak pointer
 * and reports back through addFinished. The event filter follows presses in the view's widgets and
 * also keeps the panel sized to the page.
 */
#include "ui/words_web/PicSearchPage.h"

#include "common/Async.h"
#include "common/Global.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "ui/AppTheme.h"
#include "ui/PageRegistry.h"
#include "ui/kit/Kit.h"
#include "ui/words_web/WebEngineStart.h"
#include "words/WordImageUpload.h"

#include <QApplication>
#include <QChildEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {
// The dimmed layer under the add-picture panel: a tap on it closes the panel.
class Barrier : public QWidget {
public:
    explicit Barrier(QWidget* parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_StyledBackground, false);
    }
    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 90));
    }
    // A press that a child leaves unhandled travels up to this widget, so the position is checked:
    // over the card childAt finds a child and nothing closes. The event stays accepted and doesn't
    // reach the page below.
    void mousePressEvent(QMouseEvent* event) override {
        if (childAt(event->position().toPoint()) == nullptr && onTap)
            onTap();
    }
};

// The parameters are taken by value because they must last across the wait, during which the page
// may be closed. The message is shown even then.
QCoro::Task<> upload(QPointer<PicSearchPage> page, QString wordId, std::optional<QString> address) {
    const WordImageUpload::Outcome outcome = co_await WordImageUpload::addPicture(wordId, address);
    if (outcome.error)
        ToastUtil::error(outcome.message);
    else
        ToastUtil::info(outcome.message);
    if (!page)
        co_return;
    // Emitted before the pop, while the page is still there, so that its handler can clear
    // m_adding. Without an upload the page stays open for another try.
    Q_EMIT page->addFinished(outcome.uploaded);
    if (outcome.uploaded)
        if (Navigator* navigator = Navigator::instance())
            navigator->pop();
}
} // namespace

PicSearchPage::PicSearchPage(const std::any& routeArgs, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pic_search_page"));
    // The pointer form of any_cast gives null for another type instead of throwing; the arguments
    // then keep their defaults, an empty id and spelling.
    if (const auto* args = std::any_cast<PicSearchPageArgs>(&routeArgs))
        m_args = *args;
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(AppTheme::createGradientAppBar(QStringLiteral("添加单词配图")));
    WebEngineStart::prepare();
    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("pic_search_web_view"));
    m_view->setAccessibleName(QStringLiteral("图片搜索结果"));
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, [this] {
        const QWebEngineContextMenuRequest* request = m_view->lastContextMenuRequest();
        if (!request)
            return;
        HitTest hit;
        hit.image = request->mediaType() == QWebEngineContextMenuRequest::MediaTypeImage;
        hit.address = request->mediaUrl().toString(QUrl::FullyEncoded);
        onContextMenu(hit);
    });
    box->addWidget(m_view, 1);
    // The page draws in a child widget of the view that the engine makes (and may remake): a press
    // held there is watched for the long press.
    m_holdTimer = new QTimer(this);
    m_holdTimer->setSingleShot(true);
    m_holdTimer->setInterval(holdMs);
    connect(m_holdTimer, &QTimer::timeout, this, &PicSearchPage::onHeld);
    watchContent(m_view);
    // A page process that dies takes only the page with it.
    connect(m_view->page(), &QWebEnginePage::renderProcessTerminated, this,
            [](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (status == QWebEnginePage::NormalTerminationStatus)
                    return;
                Global::logger().e(QStringLiteral("❌ 图片搜索页面进程异常退出: %1").arg(exitCode));
                ToastUtil::error(QStringLiteral("图片搜索页面异常，请返回后重试"));
            });
    m_searchUrl = QUrl(WordImageUpload::searchUrlFor(m_args.spell));
    m_view->load(m_searchUrl);
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            ToastUtil::info(QStringLiteral("请长按目标图片，将其加为单词配图"));
    });
}

// The hit is stored even when it isn't a picture, replacing the previous one; addPicture reads it
// later, when the panel is confirmed.
void PicSearchPage::onContextMenu(HitTest hit) {
    m_hitTest = hit;
    if (hit.image)
        showAddPicDlg();
}

// An earlier panel goes first, so at most one is current. The barrier covers the whole page and is
// the card's parent, so deleting it also removes the card and its buttons.
void PicSearchPage::showAddPicDlg() {
    closePanel();
    auto* barrier = new Barrier(this);
    barrier->setObjectName(QStringLiteral("pic_add_barrier"));
    barrier->setGeometry(rect());
    barrier->onTap = [this] { closePanel(); };
    QFrame* panel = kit::card(barrier);
    panel->setObjectName(QStringLiteral("pic_add_panel"));
    panel->setAccessibleName(QStringLiteral("添加配图"));
    auto* row = new QHBoxLayout;
    QPushButton* cancel =
        kit::button(QStringLiteral("取消"), kit::Variant::success, QStringLiteral("pic_add_cancel"), panel);
    QPushButton* add = kit::button(QStringLiteral("加为单词配图"), kit::Variant::success,
                                   QStringLiteral("pic_add_confirm"), panel);
    row->addStretch();
    row->addWidget(cancel);
    row->addStretch();
    row->addWidget(add);
    row->addStretch();
    qobject_cast<QVBoxLayout*>(panel->layout())->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &PicSearchPage::closePanel);
    connect(add, &QPushButton::clicked, this, &PicSearchPage::addPicture);
    // A strip 70 pixels high along the bottom edge: in a page 600 high it starts at y = 530. No
    // layout places it, so eventFilter repeats this sum on a resize.
    panel->setGeometry(0, height() - 70, width(), 70);
    barrier->show();
    barrier->raise();
    m_panel = barrier;
    // The page filters its own events to notice resizes; installing the same filter again on a
    // later call doesn't make it run twice.
    installEventFilter(this);
}

// Runs inside the barrier's press handler or a button's click, so the deletion is put off until
// control is back in the event loop.
void PicSearchPage::closePanel() {
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
    }
    m_panel = nullptr;
}

void PicSearchPage::watchContent(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children())
        if (child->isWidgetType())
            watchContent(child);
}

// A press held on a picture opens the panel as a secondary click does: what lies at the place is asked
// of the page. The release that ends the hold must not also click the picture (or its link).
void PicSearchPage::onHeld() {
    QPointer<PicSearchPage> self(this);
    // The script wants page units, so view coordinates are divided by the zoom: at 2.0 a press at
    // (300, 200) is looked up at (150, 100).
    const qreal zoom = m_view->zoomFactor() > 0 ? m_view->zoomFactor() : 1.0;
    const QString script =
        QStringLiteral("(function (x, y) {"
                       " const e = document.elementFromPoint(x, y);"
                       " const img = e && e.closest ? e.closest('img') : null;"
                       " if (!img) return '';"
                       " const stop = (ev) => { ev.preventDefault(); ev.stopPropagation(); };"
                       " window.addEventListener('click', stop, { capture: true, once: true });"
                       // The click that follows the release may come as an input event of its own,
                       // after a zero-delay timer: the guard stays long enough to meet it, and goes
                       // afterwards so that a release that clicks nothing does not eat the next click.
                       " window.addEventListener('mouseup', () => setTimeout(() =>"
                       " window.removeEventListener('click', stop, { capture: true }), 400),"
                       " { capture: true, once: true });"
                       " return img.currentSrc || img.src || '';"
                       "})(%1, %2)")
            .arg(m_holdAt.x() / zoom)
            .arg(m_holdAt.y() / zoom);
    // The answer comes asynchronously, perhaps after the page is gone, hence the weak pointer. An
    // empty string opens no panel.
    m_view->page()->runJavaScript(script, [self](const QVariant& result) {
        const QString address = result.toString();
        if (self && !address.isEmpty())
            self->onContextMenu({true, address});
    });
}

bool PicSearchPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched != this && event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType())
            watchContent(child);
    }
    if (watched != this && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                // Events may come from a nested widget; mapping them to the view gives the press,
                // the later moves and the script one coordinate system.
                m_holdAt = widget->mapTo(m_view, mouse->position().toPoint());
                m_holdTimer->start();
            } else {
                m_holdTimer->stop();
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = widget->mapTo(m_view, mouse->position().toPoint());
            // Small jitter keeps the hold alive, a drag ends it. With a drag distance of 10, a
            // move by (6, 5) measures 11 and stops the timer.
            if (m_holdTimer->isActive() &&
                (at - m_holdAt).manhattanLength() > QApplication::startDragDistance())
                m_holdTimer->stop();
            break;
        }
        case QEvent::MouseButtonRelease:
        case QEvent::Hide:
            m_holdTimer->stop();
            break;
        default:
            break;
        }
    }
    if (watched == this && event->type() == QEvent::Resize && m_panel) {
        m_panel->setGeometry(rect());
        if (auto* panel = m_panel->findChild<QFrame*>(QStringLiteral("pic_add_panel")))
            panel->setGeometry(0, height() - 70, width(), 70);
    }
    // The base returns false, so the watched events are only observed and still reach the web
    // view.
    return QWidget::eventFilter(watched, event);
}

void PicSearchPage::addPicture() {
    closePanel();
    if (m_adding)
        return;
    m_adding = true;
    // Connected before the upload starts, so even one that finishes at once clears the flag. The
    // connection removes itself after one signal and doesn't pile up over repeated tries.
    connect(
        this, &PicSearchPage::addFinished, this, [this] { m_adding = false; }, Qt::SingleShotConnection);
    std::optional<QString> address;
    if (m_hitTest)
        address = m_hitTest->address;
    runDetached(upload(QPointer<PicSearchPage>(this), m_args.wordId, address), QStringLiteral("添加配图"));
}

void registerPicSearchScreen() {
    PageRegistry::instance().registerPage(
        Screens::picSearchPage, [](const RouteArgs& args) -> QWidget* { return new PicSearchPage(args); });
}
