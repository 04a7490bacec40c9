/*
 * Shows toasts stacked in a window's corner and has each one spoken to screen readers. A toast
 * arriving at present() either renews the view already showing it or becomes a new view in the
 * layout, after which the host is sized and placed again. Each view deletes itself when its timer
 * runs out, and its destruction brings the host back to reposition(), which hides it once no view
 * is left.
 */
#include "ui/ToastHost.h"

#include "ui/AppTheme.h"
#include "ui/kit/Kit.h"

#include <QEvent>
#include <QLabel>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

ToastView::ToastView(const Toast& toast, QWidget* parent)
    : QFrame(parent)
    , m_kind(toast.kind)
    , m_text(toast.text)
    , m_label(new QLabel(this))
    , m_lifetime(new QTimer(this)) {
    setObjectName(QStringLiteral("toast"));
    // A screen reader speaks it as it shows (a refusal, a success), wherever the focus is.
    m_said = kit::announcer(this);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QFrame#toast { background-color: %1; border-radius: 8px; }"
                                 "QLabel { color: white; background: transparent; }")
                      .arg(fillColor(m_kind).name(QColor::HexRgb)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    m_label->setWordWrap(true);
    m_label->setFixedWidth(textWidth);
    m_label->setTextFormat(Qt::PlainText);
    // Only the label gets the cut text; m_text keeps the whole message, which shows() compares and
    // tell() speaks.
    m_label->setText(ToastHost::cutToLines(toast.text, m_label->font(), textWidth, toast.maxLines));
    layout->addWidget(m_label);
    setAccessibleName(m_label->text());
    m_lifetime->setSingleShot(true);
    m_lifetime->setTimerType(Qt::PreciseTimer);
    connect(m_lifetime, &QTimer::timeout, this, [this] {
        // deleteLater() leaves the view in the layout until the event loop runs. The flag makes
        // shows() refuse it meanwhile, so a repeated message gets a new view instead of renewing
        // one about to vanish.
        m_closing = true;
        deleteLater();
    });
    restartLifetime();
}

bool ToastView::shows(const Toast& toast) const {
    return !m_closing && toast.kind == m_kind && toast.text == m_text;
}

void ToastView::restartLifetime() {
    m_lifetime->start(ToastUtil::lifetimeMs);
}

QString ToastView::shownText() const {
    return m_label->text();
}

QColor ToastView::fillColor(ToastKind kind) {
    switch (kind) {
    case ToastKind::error:
        return AppTheme::colors().toastError;
    case ToastKind::success:
        return AppTheme::colors().toastSuccess;
    case ToastKind::info:
        break;
    }
    return AppTheme::colors().toastInfo;
}

ToastHost::ToastHost(QWidget* window)
    : QWidget(window)
    , m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("toast_host"));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    window->installEventFilter(this);
    hide();
}

ToastHost::~ToastHost() {
    // Another presenter may have been set since; only this host's own registration is cleared.
    if (ToastUtil::presenter() == this)
        ToastUtil::setPresenter(nullptr);
}

void ToastHost::present(const Toast& toast) {
    // The same failure reported by several requests at once is one message to the learner.
    for (ToastView* shown : toasts()) {
        if (shown->shows(toast)) {
            shown->restartLifetime();
            // Told again: the learner did something that failed again.
            shown->tell();
            return;
        }
    }
    auto* view = new ToastView(toast, this);
    m_layout->addWidget(view);
    view->show();
    // The signal comes while the view is still being destroyed. The zero timer waits until the
    // layout has dropped it, so toasts() no longer counts it; with the host as context, nothing
    // runs if the host goes first.
    connect(view, &QObject::destroyed, this,
            [this] { QTimer::singleShot(0, this, [this] { reposition(); }); });
    reposition();
    // Told once the host shows: the first toast came while it was hidden, its announcer never showed,
    // and a screen reader heard nothing (a refusal in a dialog: "两次输入的密码不一致").
    view->tell();
}

void ToastView::tell() {
    // The time counts from the last spoken report, since a skipped one doesn't restart it: told at
    // 0 ms, a repeat at 400 is silent and one at 1200 is spoken.
    if (m_told.isValid() && !m_told.hasExpired(sameReportMs))
        return;
    m_told.start();
    kit::announce(m_said, m_text);
}

QList<ToastView*> ToastHost::toasts() const {
    QList<ToastView*> views;
    for (int i = 0; i < m_layout->count(); ++i)
        if (auto* view = qobject_cast<ToastView*>(m_layout->itemAt(i)->widget()))
            views << view;
    return views;
}

void ToastHost::reposition() {
    if (toasts().isEmpty()) {
        hide();
        return;
    }
    show();
    // The layout must take in added or removed views before the size is read, as the move below
    // depends on the width: in a 1000 px window, a 352 px host lands at x = 632.
    m_layout->activate();
    adjustSize();
    if (parentWidget())
        move(parentWidget()->width() - width() - margin, margin);
    raise();
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        reposition();
    return QWidget::eventFilter(watched, event);
}

QString ToastHost::cutToLines(const QString& text, const QFont& font, int width, int maxLines) {
    if (maxLines <= 0)
        return text;
    QString flowing = text;
    // QTextLayout breaks lines at a line separator, not at a newline. The swap is one character
    // for one, so offsets found in flowing also hold in text.
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qsizetype end = flowing.size();
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Layout stops at the last allowed line. With maxLines 2 and 50 characters, a second line
        // ending at 38 sets end to 38; if it reaches 50, end stays and the text returns whole.
        if (++lines == maxLines) {
            const qsizetype lineEnd = line.textStart() + line.textLength();
            if (lineEnd < flowing.size())
                end = lineEnd;
            break;
        }
    }
    layout.endLayout();
    if (end >= flowing.size())
        return text;
    QString kept = text.left(end);
    while (kept.endsWith(QLatin1Char('\n')) || kept.endsWith(QLatin1Char(' ')))
        kept.chop(1);
    return kept + QStringLiteral("…");
}
