/*
 * Carries the sign-in through its steps, held in LoginPage's stack: the chooser at the bottom, the
 * e-mail login above it, and password recovery on top. The upper steps do not know the stack; they
 * emit signals, and LoginPage answers with push() and pop(). Network and database work runs in
 * coroutines that hold their page weakly and test it after a wait. Each of these pages keeps a
 * busy flag, set before its request and cleared after it, so that a second press starts nothing. A
 * successful e-mail login leaves the stack altogether by replacing the routes with the home
 * screen.
 */
#include "ui/account/LoginPage.h"

#include "account/UserBo.h"
#include "api/RestClient.h"
#include "common/AppError.h"
#include "common/Async.h"
#include "common/ClientType.h"
#include "common/ErrorHandler.h"
#include "common/Global.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "ui/AppTheme.h"
#include "ui/account/AccountArt.h"
#include "ui/kit/FocusSeek.h"
#include "ui/kit/Kit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by both ways of signing in, so an unticked box gives the same message in each.
const QString agreementFirst = QStringLiteral("请先同意[使用协议]和[隐私政策]");

// Starts from the font the kit chose and changes only size and weight, so the family stays the
// kit's. The size is in pixels and does not follow the system's text scaling.
QLabel* whiteLabel(const QString& text, int px, bool bold, QWidget* parent) {
    auto* label = kit::label(text, kit::Role::onBrand, parent);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(px);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

QPushButton* linkButton(const QString& text, const QString& key, bool bold, QWidget* parent) {
    auto* link = kit::button(text, kit::Variant::onBrand, key, parent);
    QFont font = link->font();
    font.setUnderline(true);
    font.setBold(bold);
    link->setFont(font);
    return link;
}

QPushButton* bigButton(const QString& text, const QString& key, kit::Variant variant, QWidget* parent) {
    auto* button = kit::button(text, variant, key, parent);
    button->setMinimumHeight(44);
    return button;
}

QToolButton* backButton(const QString& key, QWidget* parent) {
    auto* back = kit::iconButton(QStringLiteral("←"), QStringLiteral("返回"), key, parent);
    kit::setVariant(back, kit::Variant::onBrand);
    return back;
}

// The agreement row: check box, "我已阅读并同意", " 用户协议", " 和 ", "隐私政策".
QCheckBox* addAgreementRow(QVBoxLayout* layout, const QString& prefix, QWidget* parent) {
    // The stretches at both ends keep the row centred, and zero spacing lets the pieces read as
    // one sentence; the gaps are the blanks inside the texts.
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addStretch(1);
    auto* box = new QCheckBox(parent);
    // The prefix keeps object names apart between the two pages that have this row: "email_login"
    // gives "email_login_agree_checkbox".
    box->setObjectName(prefix + QStringLiteral("_agree_checkbox"));
    box->setAccessibleName(QStringLiteral("同意用户协议和隐私政策"));
    kit::setVariant(box, kit::Variant::onBrand);
    row->addWidget(box);
    row->addWidget(whiteLabel(QStringLiteral("我已阅读并同意"), 13, false, parent));
    auto* protocol =
        linkButton(QStringLiteral(" 用户协议"), prefix + QStringLiteral("_protocol_link"), true, parent);
    // parent is the context object, so the connection ends with the page that holds the row.
    QObject::connect(protocol, &QPushButton::clicked, parent, [] { LoginPage::showProtocolPage(); });
    row->addWidget(protocol);
    row->addWidget(whiteLabel(QStringLiteral(" 和 "), 13, false, parent));
    auto* privacy =
        linkButton(QStringLiteral("隐私政策"), prefix + QStringLiteral("_privacy_link"), true, parent);
    QObject::connect(privacy, &QPushButton::clicked, parent, [] { LoginPage::showPrivacyPage(); });
    row->addWidget(privacy);
    row->addStretch(1);
    layout->addLayout(row);
    return box;
}

// The route is taken by value: the coroutine can outlive its caller's string, and a reference
// would then dangle. Without a navigator it does nothing.
QCoro::Task<> openRoute(QString route) {
    if (Navigator* navigator = Navigator::instance())
        co_await navigator->pushNamed(std::move(route));
}

bool looksLikeEmail(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return pattern.match(text).hasMatch();
}

} // namespace

// ---------------------------------------------------------------------------------------------------

struct EmailLoginFlow {
    static QCoro::Task<> loadData(QPointer<EmailLoginPage> page);
    static QCoro::Task<> doLogin(QPointer<EmailLoginPage> page);
};

// Only a convenience: when the lookup fails or finds nobody, the fields stay empty and the learner
// can still type.
QCoro::Task<> EmailLoginFlow::loadData(QPointer<EmailLoginPage> page) {
    std::optional<User> last;
    std::exception_ptr failure;
    try {
        last = co_await db().usersDao().getLastLoggedInUser();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ErrorHandler::handleError(failure, QStringLiteral("loadData"), false);
        co_return;
    }
    // Only the e-mail: the stored password never goes into a field.
    if (page && last && last->email && !last->email->isEmpty()) {
        page->m_email->setText(*last->email);
        // Ticked only for a learner already stored as logged in; otherwise the box starts empty
        // and loginBtnPressed asks for it.
        page->m_agree->setChecked(true);
    }
}

// The page is alive on entry, and its texts are copied before the first wait, so the request does
// not depend on it staying so. The login is completed even if the page goes meanwhile; only the
// navigation and the button are skipped.
QCoro::Task<> EmailLoginFlow::doLogin(QPointer<EmailLoginPage> page) {
    const QString email = page->m_email->text();
    const QString password = page->m_password->text();
    // The empty fields are asked about before the form of the address, so the learner is told what
    // is missing first. These returns come before the busy flag is set, so there is nothing to
    // undo.
    if (email.isEmpty()) {
        ToastUtil::error(QStringLiteral("请输入邮箱"));
        co_return;
    }
    if (password.isEmpty()) {
        ToastUtil::error(QStringLiteral("请输入密码"));
        co_return;
    }
    if (!looksLikeEmail(email)) {
        ToastUtil::error(QStringLiteral("请输入有效的 email"));
        co_return;
    }
    // Set before the request is sent, so a second press of Return during the wait is ignored.
    page->setLoggingIn(true);
    // Handled after the catch, then followed by the common clean-up below.
    std::exception_ptr failure;
    try {
        const Result<UserVo> result =
            co_await UserBo::instance().checkUser(email, password, getClientType(), appVersion);
        if (result.success) {
            // The user is set before the home screen opens, which would otherwise start without
            // one.
            if (result.data)
                co_await Global::setLoggedInUser(*result.data);
            // Replaces all routes, so going back from the home screen does not lead to the login.
            if (page && Navigator::instance())
                Navigator::instance()->pushNamedAndRemoveAll(Routes::index);
        } else {
            // The server's text is preferred; a missing or empty one falls back to a general
            // message, so the toast is never blank.
            ToastUtil::error(result.msg && !result.msg->isEmpty() ? *result.msg : QStringLiteral("登录失败"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        ErrorHandler::handleNetworkError(failure, QStringLiteral("checkUser"));
    // Tested again because the navigation above may have removed the page. After a failure this
    // lets the learner try once more.
    if (page)
        page->setLoggingIn(false);
}

EmailLoginPage::EmailLoginPage(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("email_login_page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 24);

    auto* back = backButton(QStringLiteral("email_login_back_btn"), this);
    connect(back, &QToolButton::clicked, this, &EmailLoginPage::backRequested);
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addStretch(1);
    layout->addWidget(whiteLabel(QStringLiteral("✉"), 48, false, this));
    layout->addWidget(whiteLabel(QStringLiteral("邮箱登录"), 18, true, this));
    layout->addWidget(whiteLabel(QStringLiteral("使用邮箱和密码登录"), 14, false, this));
    layout->addStretch(2);

    auto* card = kit::card(this);
    card->setObjectName(QStringLiteral("email_login_card"));
    // An unchecked cast, which relies on kit::card giving its card a QVBoxLayout.
    auto* cardLayout = static_cast<QVBoxLayout*>(card->layout());
    m_email = kit::field(QStringLiteral("邮箱"), QStringLiteral("email_login_email_field"), card);
    m_email->setPlaceholderText(QStringLiteral("邮箱"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    cardLayout->addWidget(m_email);
    auto* passwordRow = new QHBoxLayout;
    m_password = kit::field(QStringLiteral("密码"), QStringLiteral("email_login_password_field"), card);
    m_password->setPlaceholderText(QStringLiteral("密码"));
    m_password->setEchoMode(QLineEdit::Password);
    passwordRow->addWidget(m_password, 1);
    m_eye = new QToolButton(card);
    m_eye->setObjectName(QStringLiteral("email_login_password_eye"));
    m_eye->setAccessibleName(QStringLiteral("显示或隐藏密码"));
    connect(m_eye, &QToolButton::clicked, this, [this] { setObscurePassword(!m_obscurePassword); });
    passwordRow->addWidget(m_eye);
    cardLayout->addLayout(passwordRow);
    layout->addWidget(card);
    // Called only once both the field and the eye button exist, since it changes the two together.
    // It also gives the eye its first text.
    setObscurePassword(true);
    // Return in either field signs in, as the form's action.
    connect(m_email, &QLineEdit::returnPressed, this, &EmailLoginPage::loginBtnPressed);
    connect(m_password, &QLineEdit::returnPressed, this, &EmailLoginPage::loginBtnPressed);

    m_login = bigButton(QStringLiteral("登录"), QStringLiteral("email_login_btn"), kit::Variant::onBrandSolid,
                        this);
    connect(m_login, &QPushButton::clicked, this, &EmailLoginPage::loginBtnPressed);
    layout->addSpacing(16);
    layout->addWidget(m_login);
    auto* getPwd =
        linkButton(QStringLiteral("找回密码"), QStringLiteral("email_login_get_pwd_link"), false, this);
    connect(getPwd, &QPushButton::clicked, this, &EmailLoginPage::showGetPasswordPage);
    layout->addWidget(getPwd, 0, Qt::AlignHCenter);
    m_agree = addAgreementRow(layout, QStringLiteral("email_login"), this);

    // Started last: the task runs at once up to its first wait, and it fills m_email and ticks
    // m_agree, so both must exist.
    runDetached(EmailLoginFlow::loadData(QPointer<EmailLoginPage>(this)),
                QStringLiteral("EmailLoginPage.loadData"));
}

bool EmailLoginPage::agreed() const {
    return m_agree->isChecked();
}

// The button names what the next click does, not the present state: while the password is hidden
// it reads "显示".
void EmailLoginPage::setObscurePassword(bool on) {
    m_obscurePassword = on;
    m_password->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
    m_eye->setText(on ? QStringLiteral("显示") : QStringLiteral("隐藏"));
}

void EmailLoginPage::setLoggingIn(bool on) {
    m_isLoggingIn = on;
    // A press meanwhile does nothing (loginBtnPressed), so the button stays enabled: disabled with the
    // focus on it, Qt would hand the focus to the next control, 返回 or a filler, for the next Return.
    m_login->setAccessibleDescription(on ? QStringLiteral("登录中") : QString());
    m_login->setText(on ? QStringLiteral("登录中…") : QStringLiteral("登录"));
}

// Reached from the button and from Return in both fields, so the checks stand here and not at the
// button. The busy test comes first, so a repeated Return during a login shows no message.
void EmailLoginPage::loginBtnPressed() {
    if (m_isLoggingIn)
        return;
    if (!agreed()) {
        ToastUtil::error(agreementFirst);
        return;
    }
    runDetached(EmailLoginFlow::doLogin(QPointer<EmailLoginPage>(this)), QStringLiteral("doLogin"));
}

// Passes on what was typed, so the recovery page opens with the address filled in.
void EmailLoginPage::showGetPasswordPage() {
    Q_EMIT getPasswordRequested(m_email->text());
}

// ---------------------------------------------------------------------------------------------------

struct GetPwdFlow {
    static QCoro::Task<> send(QPointer<GetPwdPage> page);
};

// On success the page asks to be closed; on failure it stays open with its button ready again. If
// the page has gone by the time the answer comes, nothing is shown.
QCoro::Task<> GetPwdFlow::send(QPointer<GetPwdPage> page) {
    const QString email = page->m_email->text();
    if (email.isEmpty()) {
        ToastUtil::error(QStringLiteral("请输入邮箱地址"));
        co_return;
    }
    page->setSending(true);
    QString failure;
    // Kept apart from the text, because an exception with an empty message is still a failure.
    bool failed = false;
    try {
        const auto reply = co_await Api::client().getPwd(email);
        if (page) {
            if (reply.success) {
                ToastUtil::success(QStringLiteral("密码已发送到") + email + QStringLiteral(", 请查收"));
                // Reset before the signal, because LoginPage answers it by popping this page.
                page->setSending(false);
                Q_EMIT page->backRequested();
                // Returns at once: the page has been taken off the stack and is waiting to be
                // deleted, so nothing below may work on it.
                co_return;
            }
            ToastUtil::error(reply.msg && !reply.msg->isEmpty() ? *reply.msg : QStringLiteral("发送失败"));
        }
    } catch (const std::exception& e) {
        failed = true;
        failure = errorText(e);
    }
    if (!page)
        co_return;
    // Shown here and not in the catch, so that it comes after the test of the page.
    if (failed)
        ToastUtil::error(QStringLiteral("发送失败: ") + failure);
    page->setSending(false);
}

GetPwdPage::GetPwdPage(const QString& email, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("get_pwd_page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 24);
    auto* back = backButton(QStringLiteral("get_pwd_back_btn"), this);
    connect(back, &QToolButton::clicked, this, &GetPwdPage::backRequested);
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addStretch(1);
    auto* key = whiteLabel(QString(), 48, false, this);
    // The label was made with an empty text and shows this icon in its place.
    kit::setIcon(key, QStringLiteral("key"), &AppColors::onBrand, 48);
    layout->addWidget(key);
    layout->addWidget(whiteLabel(QStringLiteral("找回密码"), 18, true, this));
    auto* hint = whiteLabel(QStringLiteral("输入邮箱，密码将发送到您的邮箱"), 14, false, this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addStretch(2);

    auto* card = kit::card(this);
    card->setObjectName(QStringLiteral("get_pwd_card"));
    auto* cardLayout = static_cast<QVBoxLayout*>(card->layout());
    auto* caption = new QLabel(QStringLiteral("邮箱地址"), card);
    cardLayout->addWidget(caption);
    // Takes its text from the caption above it, so the two cannot drift apart.
    m_email = kit::field(caption->text(), QStringLiteral("get_pwd_email_field"), card);
    m_email->setText(email);
    m_email->setPlaceholderText(QStringLiteral("请输入您的注册邮箱"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    cardLayout->addWidget(m_email);
    m_send = bigButton(QStringLiteral("发送密码"), QStringLiteral("get_pwd_send_btn"), kit::Variant::primary,
                       card);
    connect(m_send, &QPushButton::clicked, this, &GetPwdPage::sendPasswordToEmail);
    // Return in the field sends, as the button does.
    connect(m_email, &QLineEdit::returnPressed, m_send, &QPushButton::click);
    cardLayout->addWidget(m_send);
    layout->addWidget(card);
}

void GetPwdPage::setSending(bool on) {
    m_isSending = on;
    // A press meanwhile does nothing (sendPasswordToEmail), so the button stays enabled: disabled with
    // the focus on it, Qt would hand the focus to 返回 for the learner's next Return.
    m_send->setAccessibleDescription(on ? QStringLiteral("发送中") : QString());
    // The running state is a bare symbol, so the accessible description set above it carries the
    // words for a screen reader.
    m_send->setText(on ? QStringLiteral("⟳") : QStringLiteral("发送密码"));
}

// The flag is set inside the coroutine, after the test for an empty address, so an empty field
// leaves the button as it was.
void GetPwdPage::sendPasswordToEmail() {
    if (m_isSending)
        return;
    runDetached(GetPwdFlow::send(QPointer<GetPwdPage>(this)), QStringLiteral("sendPasswordToEmail"));
}

// ---------------------------------------------------------------------------------------------------

LoginPage::LoginPage(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("login_page"));
    // One gradient behind every step of the login, on the page itself: it fills the window while the
    // steps keep to the centred column, and moving between steps shows no seam.
    AccountArt::applyBlueGradient(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_stack);

    m_chooser = new QWidget(this);
    m_chooser->setObjectName(QStringLiteral("login_chooser"));
    auto* layout = new QVBoxLayout(m_chooser);
    layout->setContentsMargins(24, 24, 24, 24);
    // One part of the free height above the logo and three below the slogan: with 400 free, 100
    // are above and 300 below.
    layout->addStretch(1);
    auto* logo = new QLabel(m_chooser);
    logo->setPixmap(AccountArt::logo(80));
    logo->setAccessibleName(QStringLiteral("Welko单词 标志"));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);
    layout->addWidget(whiteLabel(QStringLiteral("Welko单词"), 24, true, m_chooser));
    layout->addWidget(whiteLabel(QStringLiteral("听说读写玩，背词不再难"), 16, false, m_chooser));
    layout->addStretch(3);

    m_wechat = bigButton(QStringLiteral("微信登录"), QStringLiteral("wechat_login_btn"),
                         kit::Variant::success, m_chooser);
    connect(m_wechat, &QPushButton::clicked, this, &LoginPage::wechatLoginPressed);
    layout->addWidget(m_wechat);
    auto* emailLink =
        linkButton(QStringLiteral("邮箱登录"), QStringLiteral("email_login_link"), false, m_chooser);
    connect(emailLink, &QPushButton::clicked, this, &LoginPage::showEmailLoginPage);
    layout->addWidget(emailLink, 0, Qt::AlignHCenter);
    m_agree = addAgreementRow(layout, QStringLiteral("wechat_login"), m_chooser);
    // The first widget added becomes the current one and stays at index 0. pop() never removes it,
    // so the stack is never empty.
    m_stack->addWidget(m_chooser);
}

bool LoginPage::agreed() const {
    return m_agree->isChecked();
}

QWidget* LoginPage::currentPage() const {
    return m_stack->currentWidget();
}

void LoginPage::wechatLoginPressed() {
    if (!agreed()) {
        ToastUtil::error(agreementFirst);
        return;
    }
    m_isBusy = true;
    m_wechat->setEnabled(false);
    ToastUtil::error(QStringLiteral("微信登录功能需要先配置，详见 WECHAT_LOGIN_SETUP.md"));
    m_isBusy = false;
    m_wechat->setEnabled(true);
}

// The recovery page is made only when the e-mail page asks for it, and it is pushed above that
// page, so its own back signal returns there with the typed text still in place. Both pages belong
// to this widget until pop() deletes them.
void LoginPage::showEmailLoginPage() {
    auto* page = new EmailLoginPage(this);
    connect(page, &EmailLoginPage::backRequested, this, &LoginPage::pop);
    connect(page, &EmailLoginPage::getPasswordRequested, this, [this](const QString& email) {
        auto* recovery = new GetPwdPage(email, this);
        connect(recovery, &GetPwdPage::backRequested, this, &LoginPage::pop);
        push(recovery);
    });
    push(page);
}

// Static, so the agreement rows can call it without knowing their LoginPage. The text opens as a
// route of its own through the navigator and is not a step of m_stack.
void LoginPage::showPrivacyPage() {
    runDetached(openRoute(Routes::privacy), QStringLiteral("showPrivacyPage"));
}

void LoginPage::showProtocolPage() {
    runDetached(openRoute(Routes::protocol), QStringLiteral("showProtocolPage"));
}

// Each pushed page adds one focus mark for the page it covers, and pop() takes one off, so marks
// and pages stay in step. The mark has to be made before the focus is dropped, or there would be
// nothing left to remember.
void LoginPage::push(QWidget* page) {
    if (QWidget* covered = m_stack->currentWidget())
        m_focusBeforeCovered.push_back(kit::markFocus(covered));
    kit::dropFocusIn(m_stack->currentWidget());
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    // Only after the page is current, since the focus belongs on a visible control.
    kit::seekFirstStop(page);
}

void LoginPage::pop() {
    QWidget* top = m_stack->currentWidget();
    // The chooser is the bottom of the stack, so a back request there does nothing.
    if (!top || top == m_chooser)
        return;
    // Dropped before the page is removed, so that Qt does not pass the focus to a control of its
    // own choice.
    kit::dropFocusIn(top);
    m_stack->removeWidget(top);
    // Pages are added at the end, so the last index is the page beneath: from chooser, e-mail and
    // recovery, two remain and index 1 is the e-mail page.
    m_stack->setCurrentIndex(m_stack->count() - 1);
    // removeWidget does not delete the page. The deletion waits for the event loop because pop()
    // runs inside a signal of this very page, and a direct delete would destroy the sender while
    // it is still emitting.
    top->deleteLater();
    // Back on the control that opened the page (找回密码, 邮箱登录), as the router's pages do: Qt gave
    // the focus to the page's first control, 返回, and the learner's next Return left the sign-in.
    if (!m_focusBeforeCovered.isEmpty())
        kit::returnFocus(m_focusBeforeCovered.takeLast());
}
