#pragma once

#include "ui/kit/Kit.h"

#include <QList>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

// The e-mail login, pushed by the chooser: e-mail and password, the login, the password recovery.
class EmailLoginPage : public QWidget {
    Q_OBJECT
public:
    explicit EmailLoginPage(QWidget* parent = nullptr);

    bool agreed() const;
    bool isLoggingIn() const { return m_isLoggingIn; }
    bool obscurePassword() const { return m_obscurePassword; }

    void loginBtnPressed();
    void showGetPasswordPage();

Q_SIGNALS:
    void backRequested();
    void getPasswordRequested(const QString& email);

private:
    friend struct EmailLoginFlow;
    void setLoggingIn(bool on);
    void setObscurePassword(bool on);

    QLineEdit* m_email;
    QLineEdit* m_password;
    QToolButton* m_eye;
    QCheckBox* m_agree;
    QPushButton* m_login;
    bool m_isLoggingIn = false;
    bool m_obscurePassword = true;
};

// The password recovery: asks the back end to mail the password to the given address.
class GetPwdPage : public QWidget {
    Q_OBJECT
public:
    explicit GetPwdPage(const QString& email, QWidget* parent = nullptr);

    bool isSending() const { return m_isSending; }
    void sendPasswordToEmail();

Q_SIGNALS:
    void backRequested();

private:
    friend struct GetPwdFlow;
    void setSending(bool on);

    QLineEdit* m_email;
    QPushButton* m_send;
    bool m_isSending = false;
};

// The login chooser of "/email_login". The e-mail login and the recovery are pages of its own stack
// (not named routes); the agreement pages are named routes on top of it, so its inputs stay as they
// were when they close.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(QWidget* parent = nullptr);

    bool agreed() const;
    bool isBusy() const { return m_isBusy; }

    void wechatLoginPressed();
    void showEmailLoginPage();
    static void showPrivacyPage();
    static void showProtocolPage();

    // The page on top of the chooser's own stack (the chooser itself, the e-mail login, the recovery).
    QWidget* currentPage() const;

private:
    void push(QWidget* page);
    void pop();

    QStackedWidget* m_stack;
    QWidget* m_chooser;
    // Where the focus was on each page a pushed page covers, for its return when that page goes.
    QList<kit::FocusMark> m_focusBeforeCovered;
    QCheckBox* m_agree;
    QPushButton* m_wechat;
    bool m_isBusy = false;
};
