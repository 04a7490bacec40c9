#include "ui/kit/Kit.h"

#include "ui/AppTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QSvgRenderer>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kit {
namespace {
const char* variantName(Variant v) {
    switch (v) {
    case Variant::primary:
        return "primary";
    case Variant::secondary:
        return "secondary";
    case Variant::danger:
        return "danger";
    case Variant::success:
        return "success";
    case Variant::text:
        return "text";
    case Variant::onBrand:
        return "onBrand";
    case Variant::onBrandSolid:
        return "onBrandSolid";
    case Variant::choice:
        return "choice";
    }
    return "primary";
}

const char* roleName(Role r) {
    switch (r) {
    case Role::body:
        return "body";
    case Role::headline:
        return "headline";
    case Role::title:
        return "title";
    case Role::subtitle:
        return "subtitle";
    case Role::muted:
        return "muted";
    case Role::error:
        return "error";
    case Role::success:
        return "success";
    case Role::onBrand:
        return "onBrand";
    case Role::chip:
        return "chip";
    }
    return "body";
}

// A property change does not restyle a widget by itself.
void restyle(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// Reports a dialog's outcome once: its result when it finishes, a rejection when it is destroyed
// unanswered (its parent screen closed), so a coroutine waiting for it never waits for ever.
class DialogOutcome : public QObject {
    Q_OBJECT
public:
    explicit DialogOutcome(QDialog* dialog) {
        connect(dialog, &QDialog::finished, this, &DialogOutcome::settle);
        connect(dialog, &QObject::destroyed, this, [this] { settle(QDialog::Rejected); });
    }
    void settle(int result) {
        if (m_settled)
            return;
        m_settled = true;
        Q_EMIT decided(result);
    }
Q_SIGNALS:
    void decided(int result);

private:
    bool m_settled = false;
};

QCoro::Task<int> outcomeOf(QDialog* dialog) {
    DialogOutcome outcome(dialog);
    dialog->open();
    const int result = co_await qCoro(&outcome, &DialogOutcome::decided);
    co_return result;
}

// `question`: what the dialog asks or tells, which a screen reader says after the dialog's title as it
// opens. Orca reads a dialog's loose labels only from three words on, counted between spaces: a Chinese
// question is one word, and Orca said "确认 dialog. 否 push button." without it.
QPointer<QDialog> makeDialog(QWidget* parent, const QString& title, const QString& question = {}) {
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setAccessibleDescription(question);
    dialog->setModal(true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

// ---- icons ----------------------------------------------------------------------------------------

// Redraws the icons set through setIcon when the theme (the application palette) changes.
class ThemedIcons : public QObject {
public:
    static ThemedIcons& instance() {
        static auto* icons = new ThemedIcons(qApp);
        return *icons;
    }
    struct Spec {
        QString name;
        ColorRole color;
        int size;
    };
    void track(QWidget* widget, Spec spec) {
        const bool known = m_specs.contains(widget);
        m_specs.insert(widget, std::move(spec));
        if (!known) {
            widget->installEventFilter(this);
            connect(widget, &QObject::destroyed, this, [this, widget] { m_specs.remove(widget); });
        }
        paint(widget);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
            auto* widget = static_cast<QWidget*>(watched);
            if (m_specs.contains(widget))
                paint(widget);
        }
        return false;
    }

private:
    using QObject::QObject;
    void paint(QWidget* widget) {
        const Spec spec = m_specs.value(widget);
        const QColor color = AppTheme::colors().*spec.color;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->setIcon(icon(spec.name, color, spec.size));
            button->setIconSize(QSize(spec.size, spec.size));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setPixmap(icon(spec.name, color, spec.size).pixmap(spec.size, spec.size));
        }
    }
    QHash<QWidget*, Spec> m_specs;
};

// Qt's tool buttons take the focus by Tab only: clicked, an icon button left it where it was, so the
// dialog or page it opened gave it back to whatever that was (an unnamed filler, another button). A
// press gives it the focus, as it gives a push button, except from a field the learner types in (a
// search field beside its button keeps the typing there).
class ClickFocus : public QObject {
public:
    static ClickFocus& instance() {
        static auto* filter = new ClickFocus(qApp);
        return *filter;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress ||
            static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        auto* button = static_cast<QWidget*>(watched);
        if (button->isEnabled() && !typing(QApplication::focusWidget()))
            button->setFocus(Qt::MouseFocusReason);
        return false;
    }

private:
    using QObject::QObject;
    static bool typing(const QWidget* w) {
        if (const auto* line = qobject_cast<const QLineEdit*>(w))
            return !line->isReadOnly();
        if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w))
            return !plain->isReadOnly();
        if (const auto* rich = qobject_cast<const QTextEdit*>(w))
            return !rich->isReadOnly();
        return false;
    }
};

// ---- dialogs --------------------------------------------------------------------------------------

// The veil over a window while one of its dialogs is open.
class Backdrop : public QWidget {
public:
    explicit Backdrop(QWidget* window)
        : QWidget(window) {
        setObjectName(QStringLiteral("kit_dialog_backdrop"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), AppTheme::colors().backdrop);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }
};

// The frame around a dialog: a line drawn over its edge that lets every click through.
class DialogFrame : public QWidget {
public:
    explicit DialogFrame(QDialog* dialog)
        : QWidget(dialog) {
        setObjectName(QStringLiteral("kit_dialog_frame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        dialog->installEventFilter(this);
        follow();
        // Made while the dialog is being shown: a child added then does not show by itself.
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(AppTheme::colors().dialogFrame, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)
            follow();
        return false;
    }

private:
    void follow() {
        setGeometry(parentWidget()->rect());
        raise();
    }
};

// Return in a dialog presses its default button: its primary action (the kit's primary variant) and
// nothing else. Qt would make the first button that may be one the default (a cancel placed first, or a
// destructive action alone), and a screen may have made one so by hand: neither stands. A dialog without
// a primary action has no default, and Return does nothing there. A primary button hidden until later
// (a close button shown when a download has failed) is the default all the same, and Qt presses a
// default only while it shows. Buttons not of the kit (a QMessageBox's own) keep Qt's rules.
void settleDefault(QDialog* dialog) {
    QPushButton* primary = nullptr;
    bool primaryIsDefault = false;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        const QString variant = b->property("variant").toString();
        if (variant.isEmpty() && !b->property("card").toBool())
            continue;
        if (variant == QLatin1String("primary")) {
            primaryIsDefault = primaryIsDefault || b->isDefault();
            if (!primary || (!primary->isVisibleTo(dialog) && b->isVisibleTo(dialog)))
                primary = b;
            continue;
        }
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    if (primary && !primaryIsDefault)
        primary->setDefault(true);
}

// Watches every dialog of the application as it opens and closes.
class DialogChrome : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide)
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->isWindow())
            return false;
        if (type == QEvent::Show)
            opened(dialog);
        else
            closed(dialog);
        return false;
    }

private:
    void opened(QDialog* dialog) {
        if (!dialog->findChild<QWidget*>(QStringLiteral("kit_dialog_frame"), Qt::FindDirectChildrenOnly))
            new DialogFrame(dialog);
        // Before Qt picks a default of its own, which it does once the dialog shows.
        settleDefault(dialog);
        QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        if (!owner || !owner->isVisible())
            return;
        // The focus has not moved into the dialog yet: it is on the control that opened it.
        m_openers.insert(dialog, markFocus(owner));
        if (!m_veils.value(dialog)) {
            auto* veil = new Backdrop(owner);
            veil->show();
            veil->raise();
            m_veils.insert(dialog, veil);
            connect(dialog, &QObject::destroyed, this, [this, dialog] {
                m_veils.remove(dialog);
                m_openers.remove(dialog);
            });
            connect(dialog, &QObject::destroyed, veil, &QObject::deleteLater);
        }
        // Centred on the window, whatever the page under it has laid out so far (the dialog has its
        // size by now: Qt sizes a dialog nobody resized before showing it).
        const QPoint centre = owner->mapToGlobal(owner->rect().center());
        dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    void closed(QDialog* dialog) {
        if (const QPointer<QWidget> veil = m_veils.take(dialog))
            veil->deleteLater();
        // Once Qt has done hiding it, which leaves the focus nowhere and, on some platforms, no window
        // active; whatever the answer opens in the meantime (another dialog, a page) keeps the focus.
        const FocusMark opener = m_openers.take(dialog);
        QTimer::singleShot(0, this, [opener] { returnFocus(opener, true); });
    }
    QHash<QDialog*, QPointer<QWidget>> m_veils;
    QHash<QDialog*, FocusMark> m_openers;
};
} // namespace

void installDialogChrome() {
    static DialogChrome* chrome = nullptr;
    if (chrome)
        return;
    chrome = new DialogChrome(qApp);
    qApp->installEventFilter(chrome);
}

namespace {
// An icon drawn at twice its size for high-density screens; `draw` paints on a square of side `size`.
template <typename Draw> QIcon drawnIcon(int size, Draw draw) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, qreal(size));
    p.end();
    return QIcon(pixmap);
}
} // namespace

QIcon icon(const QString& name, const QColor& color, int size) {
    QSvgRenderer renderer(QStringLiteral(":/welko/icons/%1.svg").arg(name));
    return drawnIcon(size, [&](QPainter& p, qreal s) {
        renderer.render(&p, QRectF(0, 0, s, s));
        // The drawings are black: their shape takes the colour asked for.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(0, 0, s, s), color);
    });
}

void setIcon(QAbstractButton* button, const QString& name, ColorRole color, int size) {
    ThemedIcons::instance().track(button, {name, color, size});
}

void setIcon(QLabel* label, const QString& name, ColorRole color, int size) {
    ThemedIcons::instance().track(label, {name, color, size});
}

QToolButton* iconButton(const QString& iconName, ColorRole color, const QString& accessibleName,
                        const QString& key, QWidget* parent) {
    auto* b = iconButton(QString(), accessibleName, key, parent);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIcon(b, iconName, color, 22);
    return b;
}

QPushButton* button(const QString& text, Variant variant, const QString& key, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setProperty("variant", QString::fromLatin1(variantName(variant)));
    // In a dialog only its primary action may become the default (Qt makes every push button of a
    // dialog a candidate, and the focused one the default).
    if (variant != Variant::primary)
        b->setAutoDefault(false);
    if (!key.isEmpty())
        b->setObjectName(key);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QToolButton* iconButton(const QString& symbol, const QString& accessibleName, const QString& key,
                        QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(symbol);
    b->setAccessibleName(accessibleName);
    b->setToolTip(accessibleName);
    b->setProperty("variant", QStringLiteral("icon"));
    b->installEventFilter(&ClickFocus::instance());
    b->setCursor(Qt::PointingHandCursor);
    if (!key.isEmpty())
        b->setObjectName(key);
    return b;
}

QMenu* popupMenu(QWidget* owner, const QString& key) {
    auto* menu = new QMenu(owner);
    if (!key.isEmpty())
        menu->setObjectName(key);
    // However it hides (an item, Esc, a click elsewhere), it goes; its items' work is already queued.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // A screen reader's press triggers an item without hiding the menu, as a click does.
    QObject::connect(menu, &QMenu::triggered, menu, [menu] {
        if (menu->isVisible())
            menu->hide();
    });
    return menu;
}

QAction* menuItem(QMenu* menu, const QString& text, QObject* context, std::function<void()> run,
                  bool checkable, bool checked) {
    QAction* action = menu->addAction(text);
    action->setCheckable(checkable);
    action->setChecked(checked);
    QObject::connect(action, &QAction::triggered, context, std::move(run), Qt::QueuedConnection);
    return action;
}

QToolButton* compactButton(const QString& text, const QString& accessibleName, const QString& key,
                           QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setAccessibleName(accessibleName);
    b->setToolTip(accessibleName);
    // The style's own tool button lightens its ground into a gradient that white text cannot be read on.
    b->setProperty("variant", QStringLiteral("compact"));
    b->setCursor(Qt::PointingHandCursor);
    if (!key.isEmpty())
        b->setObjectName(key);
    return b;
}

QIcon speakerIcon(int waves, const QColor& color, int size) {
    return drawnIcon(size, [&](QPainter& p, qreal s) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPolygonF body;
        body << QPointF(s * 0.12, s * 0.38) << QPointF(s * 0.30, s * 0.38) << QPointF(s * 0.52, s * 0.18)
             << QPointF(s * 0.52, s * 0.82) << QPointF(s * 0.30, s * 0.62) << QPointF(s * 0.12, s * 0.62);
        p.drawPolygon(body);
        QPen pen(color, s * 0.08, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        for (int i = 1; i <= std::clamp(waves, 0, 2); ++i) {
            const qreal r = s * (0.14 + 0.14 * i);
            p.drawArc(QRectF(s * 0.52 - r, s * 0.5 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
        }
    });
}

void markAsBack(QAbstractButton* button) {
    button->setProperty("kitBack", true);
}

void markAsRefresh(QAbstractButton* button) {
    button->setProperty("kitRefresh", true);
    if (!button->toolTip().contains(QStringLiteral("F5")))
        button->setToolTip((button->toolTip().isEmpty() ? button->accessibleName() : button->toolTip()) +
                           QStringLiteral(" (F5)"));
}

QToolButton* appBarRefreshButton(const QString& key, QWidget* parent) {
    auto* refresh = iconButton(QString(), QStringLiteral("刷新"), key, parent);
    refresh->setIcon(refreshIcon(Qt::white, 22));
    refresh->setIconSize(QSize(22, 22));
    refresh->setFixedSize(48, 48);
    setVariant(refresh, Variant::onBrand);
    markAsRefresh(refresh);
    return refresh;
}

QIcon refreshIcon(const QColor& color, int size) {
    return drawnIcon(size, [&](QPainter& p, qreal s) {
        p.setPen(QPen(color, s * 0.1, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF ring(s * 0.2, s * 0.2, s * 0.6, s * 0.6);
        p.drawArc(ring, 60 * 16, 290 * 16);
        // The arrow head at the open end of the ring, pointing along it.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const QPointF end(s * 0.5 + s * 0.3 * 0.5, s * 0.5 - s * 0.3 * 0.866);
        QPolygonF head;
        head << end + QPointF(s * 0.16, -s * 0.02) << end + QPointF(-s * 0.06, -s * 0.16)
             << end + QPointF(-s * 0.02, s * 0.12);
        p.drawPolygon(head);
    });
}

QWidget* busyPart(const QString& name, const QString& key, const QString& caption, QWidget* parent) {
    auto* part = new QWidget(parent);
    auto* column = new QVBoxLayout(part);
    QProgressBar* bar = busyIndicator(name, part);
    bar->setObjectName(key);
    bar->setTextVisible(false);
    bar->setMaximumWidth(220);
    column->addStretch();
    column->addWidget(bar, 0, Qt::AlignHCenter);
    if (!caption.isEmpty())
        column->addWidget(label(caption, Role::muted, part), 0, Qt::AlignHCenter);
    column->addStretch();
    return part;
}

QLabel* label(const QString& text, Role role, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setProperty("role", QString::fromLatin1(roleName(role)));
    return l;
}

namespace {
// Qt's line edit selects what it holds when the keyboard brings the focus (Tab, Shift+Tab, a shortcut).
// In an empty field that selects nothing, but the first time it reports the caret as moved (to 0: the
// line control has told nobody where its caret is yet), and that caret event reaches a screen reader
// before the focus event. Orca then follows the caret to the field silently and takes the focus event
// for a field it is already on: it says nothing. An empty field takes such a focus as it takes any
// other, with nothing to select and no caret moved.
class Field : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override {
        const Qt::FocusReason reason = event->reason();
        if (text().isEmpty() && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                 reason == Qt::ShortcutFocusReason)) {
            QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
            QLineEdit::focusInEvent(&plain);
            return;
        }
        QLineEdit::focusInEvent(event);
    }
};
} // namespace

QLineEdit* field(const QString& accessibleName, const QString& key, QWidget* parent) {
    auto* f = new Field(parent);
    f->setAccessibleName(accessibleName);
    if (!key.isEmpty())
        f->setObjectName(key);
    return f;
}

void setRole(QWidget* widget, Role role) {
    widget->setProperty("role", QString::fromLatin1(roleName(role)));
    restyle(widget);
}

void setVariant(QWidget* button, Variant variant) {
    button->setProperty("variant", QString::fromLatin1(variantName(variant)));
    if (auto* push = qobject_cast<QPushButton*>(button); push && variant != Variant::primary) {
        push->setAutoDefault(false);
        push->setDefault(false);
    }
    restyle(button);
}

void setAlert(QWidget* widget, bool alert) {
    widget->setProperty("alert", alert);
    restyle(widget);
}

void setAnswerState(QWidget* input, AnswerState state) {
    const char* name = state == AnswerState::right   ? "right"
                       : state == AnswerState::wrong ? "wrong"
                       : state == AnswerState::shown ? "shown"
                                                     : "";
    if (input->property("answer").toString() == QLatin1String(name))
        return;
    input->setProperty("answer", QString::fromLatin1(name));
    restyle(input);
}

void setDimmed(QWidget* widget, bool dimmed) {
    widget->setProperty("dimmed", dimmed);
    restyle(widget);
}

namespace {
const char* toneName(Tone t) {
    switch (t) {
    case Tone::info:
        return "info";
    case Tone::success:
        return "success";
    case Tone::warning:
        return "warning";
    case Tone::danger:
        return "danger";
    case Tone::neutral:
        return "neutral";
    }
    return "info";
}
} // namespace

QLabel* pill(const QString& text, Tone tone, QWidget* parent) {
    auto* l = label(text, Role::body, parent);
    l->setProperty("pill", QString::fromLatin1(toneName(tone)));
    // Its own role, so that the colours of a surrounding card's texts leave it alone.
    l->setProperty("role", QStringLiteral("pill"));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

void setTone(QWidget* widget, Tone tone) {
    widget->setProperty(qobject_cast<QProgressBar*>(widget) ? "tone" : "pill",
                        QString::fromLatin1(toneName(tone)));
    restyle(widget);
}

QLabel* bubble(const QString& text, bool accent, QWidget* parent) {
    auto* l = label(text, Role::body, parent);
    l->setProperty("bubble", accent ? QStringLiteral("accent") : QStringLiteral("plain"));
    l->setWordWrap(true);
    return l;
}

QProgressBar* progressBar(Tone tone, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFixedHeight(8);
    bar->setProperty("tone", QString::fromLatin1(toneName(tone)));
    return bar;
}

void setProgress(QProgressBar* bar, double fraction) {
    bar->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0 + 0.5));
}

QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setProperty("card", true);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    return frame;
}

QScrollArea* scrollArea(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

QPushButton* cardButton(const QString& accessibleName, const QString& key, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setProperty("card", true);
    b->setAutoDefault(false);
    b->setAccessibleName(accessibleName);
    b->setCursor(Qt::PointingHandCursor);
    if (!key.isEmpty())
        b->setObjectName(key);
    auto* layout = new QVBoxLayout(b);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);
    return b;
}

QLabel* cardLabel(const QString& text, Role role, QWidget* parent) {
    auto* l = label(text, role, parent);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

void setCardAccent(QFrame* card, bool accent) {
    card->setProperty("accent", accent);
    card->style()->unpolish(card);
    card->style()->polish(card);
}

QHBoxLayout* buttonRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    return row;
}

bool tabReaches(const QWidget* w, const QWidget* within) {
    return w && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() &&
           w->isVisibleTo(within);
}

void focusOnClick(QTabBar* tabs) {
    tabs->setFocusPolicy(Qt::StrongFocus);
}

QCoro::Task<bool> confirm(QWidget* parent, QString title, QString text, QString confirmText,
                          QString cancelText, bool destructive) {
    QPointer<QDialog> dialog = makeDialog(parent, title, text);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->setSpacing(14);
    auto* heading = label(title, Role::title, dialog);
    auto* body = label(text, Role::body, dialog);
    body->setWordWrap(true);
    body->setMinimumWidth(280);
    layout->addWidget(heading);
    layout->addWidget(body);
    auto* row = buttonRow();
    auto* cancel = button(cancelText, Variant::secondary, QStringLiteral("kit_dialog_cancel_btn"), dialog);
    auto* ok = button(confirmText, destructive ? Variant::danger : Variant::primary,
                      QStringLiteral("kit_dialog_confirm_btn"), dialog);
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // A destructive answer is never the default: Return does nothing until the learner chose a button.
    ok->setDefault(!destructive);
    const int result = co_await outcomeOf(dialog.data());
    co_return result == QDialog::Accepted;
}

QCoro::Task<> alert(QWidget* parent, QString title, QString text, QString buttonText, QString key) {
    QPointer<QDialog> dialog = makeDialog(parent, title, text);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->setSpacing(14);
    layout->addWidget(label(title, Role::title, dialog));
    auto* body = label(text, Role::body, dialog);
    body->setWordWrap(true);
    body->setMinimumWidth(280);
    layout->addWidget(body);
    auto* row = buttonRow();
    auto* ok = button(buttonText, Variant::primary,
                      key.isEmpty() ? QStringLiteral("kit_dialog_confirm_btn") : key, dialog);
    ok->setDefault(true);
    row->addWidget(ok);
    layout->addLayout(row);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    co_await outcomeOf(dialog.data());
}

QCoro::Task<int> dialogResult(QDialog* dialog) {
    QPointer<QDialog> guarded = dialog;
    const int result = co_await outcomeOf(guarded.data());
    co_return result;
}

QCoro::Task<std::optional<QString>> prompt(QWidget* parent, QString title, QString labelText, QString initial,
                                           QString placeholder,
                                           std::function<QString(const QString&)> problem) {
    QPointer<QDialog> dialog = makeDialog(parent, title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->setSpacing(12);
    layout->addWidget(label(title, Role::title, dialog));
    auto* caption = label(labelText, Role::body, dialog);
    auto* field = kit::field(labelText, QStringLiteral("kit_dialog_field"), dialog);
    field->setText(initial);
    field->setPlaceholderText(placeholder);
    field->setMinimumWidth(280);
    caption->setBuddy(field);
    layout->addWidget(caption);
    layout->addWidget(field);
    auto* row = buttonRow();
    auto* cancel =
        button(QStringLiteral("取消"), Variant::secondary, QStringLiteral("kit_dialog_cancel_btn"), dialog);
    auto* ok =
        button(QStringLiteral("确定"), Variant::primary, QStringLiteral("kit_dialog_confirm_btn"), dialog);
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The refusal is told as it is given: the field's new name alone is heard only when the focus
    // comes back to it.
    QWidget* said = announcer(dialog);
    QObject::connect(ok, &QPushButton::clicked, dialog,
                     [dialog = dialog.data(), field, caption, problem, said] {
                         const QString wrong = problem ? problem(field->text()) : QString();
                         if (wrong.isEmpty()) {
                             dialog->accept();
                             return;
                         }
                         caption->setText(wrong);
                         announce(said, wrong);
                         field->setAccessibleName(wrong);
                         field->setFocus();
                         field->selectAll();
                     });
    // The text is read when the dialog finishes, before it deletes itself.
    auto answer = std::make_shared<QString>();
    QObject::connect(dialog, &QDialog::finished, field, [answer, field] { *answer = field->text(); });
    field->setFocus();
    const int result = co_await outcomeOf(dialog.data());
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return std::optional<QString>(*answer);
}

void TwoLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString title = opt.text;
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style)
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    painter->save();
    QRect r = option.rect.adjusted(12, 6, -12, -6);
    const QVariant accent = index.data(accentRole);
    if (accent.canConvert<QColor>() && accent.value<QColor>().isValid()) {
        painter->fillRect(QRect(option.rect.left(), option.rect.top() + 4, 4, option.rect.height() - 8),
                          accent.value<QColor>());
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    const QColor textColor = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    QColor mutedColor = selected ? textColor : pal.color(QPalette::PlaceholderText);

    const QString trailing = index.data(trailingRole).toString();
    if (!trailing.isEmpty()) {
        painter->setPen(mutedColor);
        painter->setFont(option.font);
        const int w = option.fontMetrics.horizontalAdvance(trailing) + 4;
        painter->drawText(QRect(r.right() - w, r.top(), w, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                          trailing);
        r.setRight(r.right() - w - 10);
    }
    QFont titleFont = option.font;
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    const QFontMetrics titleMetrics(titleFont);
    const QString subtitle = index.data(subtitleRole).toString();
    painter->setFont(titleFont);
    painter->setPen(textColor);
    const QRect titleRect(r.left(), r.top(), r.width(), titleMetrics.height());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title, Qt::ElideRight, r.width()));
    if (!subtitle.isEmpty()) {
        painter->setFont(option.font);
        painter->setPen(mutedColor);
        const QRect subRect(r.left(), titleRect.bottom() + 2, r.width(), option.fontMetrics.height());
        painter->drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(subtitle, Qt::ElideRight, r.width()));
    }
    painter->restore();
}

QSize TwoLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QFont titleFont = option.font;
    titleFont.setPixelSize(16);
    const int titleHeight = QFontMetrics(titleFont).height();
    const bool twoLines = !index.data(subtitleRole).toString().isEmpty();
    const int h = 12 + titleHeight + (twoLines ? 2 + option.fontMetrics.height() : 0);
    return {200, std::max(h, 44)};
}

} // namespace kit

#include "Kit.moc"
#include "ui/AppTheme.h"
