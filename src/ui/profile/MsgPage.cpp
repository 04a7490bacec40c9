#include "ui/profile/MsgPage.h"

#include "common/Async.h"
#include "ui/AppTheme.h"
#include "ui/kit/Kit.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}
} // namespace

MsgPage::MsgPage(QWidget* parent)
    : QWidget(parent)
    , m_model(FeedbackModel::create()) {
    setObjectName(qs("msg_page"));
    setAccessibleName(qs("意见建议"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QWidget* appBar = AppTheme::createGradientAppBar(qs("意见建议"), nullptr, this);
    // The replies come from the back end: F5 (or this control) asks for the conversation again.
    m_refresh = kit::appBarRefreshButton(qs("msg_refresh_btn"), appBar);
    connect(m_refresh, &QToolButton::clicked, this, &MsgPage::loadData);
    appBar->layout()->addWidget(m_refresh);
    outer->addWidget(appBar);
    m_scroll = kit::scrollArea(this);
    m_scroll->setObjectName(qs("msg_list"));
    // The conversation is text alone: the list itself takes the focus, so that the keys scroll it, and
    // is named for a screen reader.
    m_scroll->setFocusPolicy(Qt::StrongFocus);
    m_scroll->setAccessibleName(qs("消息列表"));
    outer->addWidget(m_scroll, 1);

    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 10);
    m_input = new QPlainTextEdit(bar);
    m_input->setObjectName(qs("msg_input"));
    m_input->setAccessibleName(qs("意见建议内容"));
    m_input->setPlaceholderText(qs("输入您的意见建议..."));
    m_input->setTabChangesFocus(true);
    // One to four lines: the field grows with its text up to four.
    const int line = QFontMetrics(m_input->font()).lineSpacing();
    m_input->setFixedHeight(line + 28);
    connect(m_input, &QPlainTextEdit::textChanged, this, [this, line] {
        const int lines = std::clamp(m_input->document()->lineCount(), 1, 4);
        m_input->setFixedHeight(lines * line + 28);
    });
    m_input->installEventFilter(this);
    m_send = kit::button(qs("发送"), kit::Variant::primary, qs("msg_send_btn"), bar);
    m_send->setAccessibleName(qs("发送"));
    connect(m_send, &QPushButton::clicked, this, &MsgPage::sendMessage);
    row->addWidget(m_input, 1);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    outer->addWidget(bar);

    connect(m_model.get(), &FeedbackModel::changed, this, &MsgPage::rebuild);
    rebuild();
    loadData();
    QTimer::singleShot(0, m_input, [input = QPointer<QPlainTextEdit>(m_input)] {
        if (input)
            input->setFocus();
    });
}

MsgPage::~MsgPage() {
    m_model->markViewed();
    m_model->unmount();
}

bool MsgPage::eventFilter(QObject* watched, QEvent* event) {
    // Enter sends, Shift+Enter starts a new line.
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            sendMessage();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MsgPage::loadData() {
    // 刷新 rests while a load runs: a press meanwhile does nothing.
    if (m_model->isLoading())
        return;
    std::shared_ptr<FeedbackModel> model = m_model;
    runDetached(model->loadData(), qs("加载意见建议"));
}

void MsgPage::sendMessage() {
    const QString text = m_input->toPlainText();
    if (text.trimmed().isEmpty() || m_model->isSending())
        return;
    runDetached(
        [](QPointer<MsgPage> page, std::shared_ptr<FeedbackModel> model, QString content) -> QCoro::Task<> {
            const bool sent = co_await model->sendMessage(content);
            if (sent && page)
                page->m_input->clear();
        }(QPointer<MsgPage>(this), m_model, text),
        qs("发送意见建议"));
}

void MsgPage::rebuild() {
    // Busy, 刷新 and 发送 stay enabled and a press meanwhile does nothing (loadData, sendMessage): disabled
    // with the focus on them, Qt would hand the focus on to the message list for the learner's next Return.
    m_refresh->setAccessibleDescription(m_model->isLoading() ? qs("加载中") : QString());
    m_send->setAccessibleDescription(m_model->isSending() ? qs("发送中") : QString());
    m_send->setText(m_model->isSending() ? qs("发送中…") : qs("发送"));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    // The list starts at its bottom end: the latest messages are in view.
    layout->addStretch(1);
    if (m_model->isLoaded())
        for (const MsgVo& msg : m_model->msgs())
            layout->addWidget(buildEntry(msg));
    if (m_model->isLoadFailed() || (m_model->isLoading() && !m_model->isLoaded()))
        layout->addWidget(buildLoadState());
    QWidget* old = m_scroll->takeWidget();
    if (old)
        old->deleteLater();
    m_scroll->setWidget(content);
    QTimer::singleShot(0, m_scroll, [bar = QPointer<QScrollBar>(m_scroll->verticalScrollBar())] {
        if (bar)
            bar->setValue(bar->maximum());
    });
}

// Under the list (or in its place before the first load): the load under way, or its failure with a way
// to try again. An empty page would read as a conversation without messages.
QWidget* MsgPage::buildLoadState() {
    auto* box = new QWidget;
    box->setObjectName(qs("msg_load_state"));
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(10);
    if (!m_model->isLoadFailed()) {
        layout->addWidget(kit::label(qs("正在加载消息…"), kit::Role::muted, box), 0, Qt::AlignCenter);
        return box;
    }
    auto* text = kit::label(m_model->isLoaded() ? qs("刷新消息失败，请检查网络连接后重试")
                                                : qs("消息加载失败，请检查网络连接后重试"),
                            kit::Role::error, box);
    text->setObjectName(qs("msg_load_error"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto* retry = kit::button(qs("重试"), kit::Variant::primary, qs("msg_retry_btn"), box);
    connect(retry, &QPushButton::clicked, this, &MsgPage::loadData);
    layout->addWidget(retry, 0, Qt::AlignCenter);
    return box;
}

QWidget* MsgPage::buildEntry(const MsgVo& msg) {
    auto* entry = new QWidget;
    entry->setObjectName(qs("msg_entry_") + msg.id);
    auto* layout = new QVBoxLayout(entry);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* time =
        kit::label(msg.createTime.toLocalTime().toString(qs("yyyy-MM-dd HH:mm")), kit::Role::muted, entry);
    time->setAlignment(Qt::AlignCenter);
    layout->addWidget(time);
    auto* row = new QHBoxLayout;
    const bool system = FeedbackModel::isSystemMessage(msg);
    // Message texts come from the back end and from other people: plain text only.
    // An unread message of the system stands out; read ones and the learner's own are plain.
    auto* bubble = kit::bubble(msg.content, system && !msg.viewed, entry);
    bubble->setObjectName(system ? qs("msg_system_bubble") : qs("msg_my_bubble"));
    bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wide enough for its text up to a limit; word-wrapped labels otherwise take a narrow width.
    const int natural = bubble->fontMetrics().horizontalAdvance(msg.content) + 30;
    bubble->setMinimumWidth(std::min(natural, 420));
    bubble->setMaximumWidth(420);
    if (system) {
        auto* mascot = kit::pill(Util::systemUserDisplayName.left(1), kit::Tone::info, entry);
        mascot->setFixedSize(40, 40);
        mascot->setAccessibleName(Util::systemUserDisplayName);
        row->addWidget(mascot, 0, Qt::AlignTop);
        row->addWidget(bubble);
        row->addStretch(1);
    } else {
        auto* me = kit::label(qs("我"), kit::Role::subtitle, entry);
        row->addStretch(1);
        row->addWidget(bubble);
        row->addWidget(me, 0, Qt::AlignTop);
    }
    layout->addLayout(row);
    return entry;
}
