#pragma once

#include <QWidget>

class QTextBrowser;

// A read-only legal text from the program's own assets under the gradient title bar; its back button
// returns to the login screen that opened it.
class AgreementPage : public QWidget {
    Q_OBJECT
public:
    AgreementPage(const QString& title, const QString& document, QWidget* parent = nullptr);
    QString title() const { return m_title; }
    QTextBrowser* browser() const { return m_browser; }

private:
    QString m_title;
    QTextBrowser* m_browser;
};

// "/privacy": "隐私政策".
class PrivacyPage : public AgreementPage {
    Q_OBJECT
public:
    explicit PrivacyPage(QWidget* parent = nullptr);
};

// "/protocol": "用户使用协议".
class ProtocolPage : public AgreementPage {
    Q_OBJECT
public:
    explicit ProtocolPage(QWidget* parent = nullptr);
};
