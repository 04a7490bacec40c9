#include "ui/LoadingOverlay.h"

#include "ui/kit/Kit.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace {
// The box draws its own rounded background in the overlay's box colour.
class OverlayBox : public QWidget {
public:
    using QWidget::QWidget;
    QColor color;
    qreal radius = 10;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(rect(), radius, radius);
    }
};
} // namespace

LoadingSpinner::LoadingSpinner(QWidget* parent)
    : QWidget(parent)
    , m_color(Qt::yellow)
    , m_timer(new QTimer(this)) {
    setFixedSize(40, 40);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void LoadingSpinner::setColor(const QColor& color) {
    m_color = color;
    update();
}

void LoadingSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_color, 4, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
    p.drawArc(ring, -m_angle * 16, 270 * 16);
}

void LoadingSpinner::showEvent(QShowEvent*) {
    m_timer->start();
}
void LoadingSpinner::hideEvent(QHideEvent*) {
    m_timer->stop();
}

// Keeps the keys that reach the overlay's window from the control that has the focus there. Watching the
// window rather than taking the focus leaves a screen reader nothing to say for a short request; a
// screen reader's own look at each key (its filter on the application) still comes first. A dialog
// over the window has keys of its own.
class LoadingOverlay::WindowKeys : public QObject {
public:
    explicit WindowKeys(QWidget* overlay)
        : QObject(overlay)
        , m_overlay(overlay) {}

    // What an input method commits goes to the control that has the focus, not through the window.
    class Commits : public QObject {
    public:
        explicit Commits(WindowKeys* keys)
            : QObject(keys)
            , m_overlay(keys->m_overlay) {}

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() != QEvent::InputMethod)
                return false;
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget || widget->window() != m_overlay->window())
                return false;
            event->accept();
            return true;
        }

    private:
        QWidget* m_overlay;
    };

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            event->accept();
            return true;
        default:
            return false;
        }
    }

private:
    QWidget* m_overlay;
};

LoadingOverlay::LoadingOverlay(QWidget* window)
    : QWidget(window)
    , m_holdFocus(new QTimer(this))
    , m_windowKeys(new WindowKeys(this))
    , m_commits(new WindowKeys::Commits(m_windowKeys)) {
    setObjectName(QStringLiteral("loading_overlay"));
    setAccessibleName(QStringLiteral("加载中"));
    // It takes the focus itself, once a load lasts (kit::holdFocus), never by a click: a click in the
    // first moment of a load gave it the focus outside that way, and the focus went with it, nowhere.
    setFocusPolicy(Qt::NoFocus);
    auto* box = new OverlayBox(this);
    m_box = box;
    m_box->setObjectName(QStringLiteral("loading_box"));
    auto* boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(padding, padding, padding, padding);
    boxLayout->setSpacing(messageGap);
    m_spinner = new LoadingSpinner(m_box);
    boxLayout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_message = new QLabel(m_box);
    m_message->setObjectName(QStringLiteral("loading_message"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setMaximumWidth(320);
    boxLayout->addWidget(m_message, 0, Qt::AlignHCenter);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_box, 0, Qt::AlignCenter);
    window->installEventFilter(this);
    // A load that lasts takes the focus, once: the learner hears "加载中", and what closes meanwhile (a
    // dialog, a page) leaves its opener to get the focus when the overlay goes. The requests of a
    // learner who presses Return again and again in a field are each over long before: the focus
    // stayed in the field, and a screen reader given a focus move both ways for every request dropped
    // the refusals it was to speak.
    m_holdFocus->setSingleShot(true);
    m_holdFocus->setTimerType(Qt::PreciseTimer);
    connect(m_holdFocus, &QTimer::timeout, this, [this] {
        if (isVisible())
            kit::holdFocus(this);
    });
    hide();
}

LoadingOverlay::~LoadingOverlay() {
    // The service must not draw into a destroyed view.
    if (m_installed)
        LoadingService::instance().setView(nullptr);
}

void LoadingOverlay::installAsView() {
    LoadingService::instance().setView(this);
    m_installed = true;
}

void LoadingOverlay::showOverlay(const LoadingStyle& style, const QString& message) {
    m_style = style;
    auto* box = static_cast<OverlayBox*>(m_box);
    box->color = QColor::fromRgba(style.boxColor);
    box->radius = style.cornerRadius;
    m_spinner->setColor(QColor::fromRgba(style.spinnerColor));
    m_message->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                 .arg(QColor::fromRgba(style.textColor).name(QColor::HexArgb)));
    setMessageText(message);
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    const bool shownAlready = isVisible();
    show();
    raise();
    watchWindowKeys(true);
    // Shown again while it shows, the next request of one load: the wait for the focus goes on.
    if (!shownAlready)
        m_holdFocus->start(holdFocusAfterMs);
    update();
    Q_EMIT raised();
}

void LoadingOverlay::updateOverlayMessage(const QString& message) {
    setMessageText(message);
}

void LoadingOverlay::setMessageText(const QString& message) {
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    // A word-wrapped label asks for a narrow box and would break a short message (a progress line
    // such as "正在升级本地词库 100%") over several lines: it takes the width of its text, up to the
    // box's widest.
    const int textWidth = m_message->fontMetrics().horizontalAdvance(message) + 2;
    m_message->setMinimumWidth(std::min(textWidth, m_message->maximumWidth()));
}

void LoadingOverlay::hideOverlay() {
    m_holdFocus->stop();
    watchWindowKeys(false);
    // The focus leaves before the overlay goes: a hidden overlay left holding it would keep every key
    // (it swallows them) with no Tab out, when nothing had the focus before it showed.
    kit::letGoFocus(this);
    hide();
}

void LoadingOverlay::watchWindowKeys(bool on) {
    qApp->removeEventFilter(m_commits);
    if (on)
        qApp->installEventFilter(m_commits);
    QWindow* handle = window()->windowHandle();
    if (!handle)
        return;
    // Installed once: a filter installed again moves to the front, and nothing else watches there.
    handle->removeEventFilter(m_windowKeys);
    if (on)
        handle->installEventFilter(m_windowKeys);
}

void LoadingOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(m_style.maskColor));
}

// A tap on the overlay never closes it (every show makes it non-dismissible); it only stops the tap.
void LoadingOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void LoadingOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void LoadingOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
void LoadingOverlay::wheelEvent(QWheelEvent* event) {
    event->accept();
}
void LoadingOverlay::keyPressEvent(QKeyEvent* event) {
    event->accept();
}
// Tab stays on the overlay while it shows, and only then.
bool LoadingOverlay::focusNextPrevChild(bool next) {
    return isVisible() ? true : QWidget::focusNextPrevChild(next);
}

bool LoadingOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        setGeometry(parentWidget()->rect());
    // Shown over a window that had not shown yet: its keys are watched from when it has them.
    if (watched == parentWidget() && event->type() == QEvent::Show && isVisible())
        watchWindowKeys(true);
    return QWidget::eventFilter(watched, event);
}
