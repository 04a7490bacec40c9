#include "ui/account/AgreementPage.h"

#include "common/Global.h"
#include "ui/AppTheme.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

AgreementPage::AgreementPage(const QString& title, const QString& document, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_browser(new QTextBrowser(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(AppTheme::createGradientAppBar(title, nullptr, this));
    m_browser->setObjectName(QStringLiteral("agreement_browser"));
    // The document takes the focus to scroll by the keys: a screen reader names it by the page's title.
    m_browser->setAccessibleName(title);
    // Our own documents only: no links are followed out of the page.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    layout->addWidget(m_browser, 1);

    QFile file(document);
    if (file.open(QIODevice::ReadOnly)) {
        m_browser->setHtml(QString::fromUtf8(file.readAll()));
    } else {
        Global::logger().e(QStringLiteral("❌ 无法读取协议页面: ") + document);
    }
}

PrivacyPage::PrivacyPage(QWidget* parent)
    : AgreementPage(QStringLiteral("隐私政策"), QStringLiteral(":/welko/html/privacy.html"), parent) {
    setObjectName(QStringLiteral("privacy_page"));
}

ProtocolPage::ProtocolPage(QWidget* parent)
    : AgreementPage(QStringLiteral("用户使用协议"), QStringLiteral(":/welko/html/protocol.html"), parent) {
    setObjectName(QStringLiteral("protocol_page"));
}
