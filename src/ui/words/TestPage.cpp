/*
 * Shows one picture fetched over HTTP in a fixed square that holds a spinner, the picture or an
 * error icon. The constructor builds the page and starts the request at once; the reply's finished
 * handler then picks the stack page and reports the outcome through setState. The picture's
 * address is shared by the whole process and read once per page, so an override has to be set
 * before the page is constructed. Clicks on the picture arrive through an event filter, which
 * opens a message box.
 */
#include "ui/words/TestPage.h"

#include "common/Global.h"
#include "ui/AppTheme.h"
#include "ui/kit/Kit.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
QString& overriddenUrl() {
    static QString url;
    return url;
}

constexpr int side = 150;

// Crops to cover the square and rounds the corners (radius 10).
QPixmap rounded(const QImage& image) {
    // The shorter side becomes 150 and the longer one overflows: a 300x200 image scales to
    // 225x150, and the copy below starts at x = 75 / 2 = 37, y = 0.
    const QImage cover = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QImage square = cover.copy((cover.width() - side) / 2, (cover.height() - side) / 2, side, side);
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, side, side), 10, 10);
    painter.setClipPath(path);
    painter.drawImage(0, 0, square);
    return out;
}
} // namespace

// Setting an empty override brings the default address back.
QString TestPage::pictureUrl() {
    return overriddenUrl().isEmpty() ? QStringLiteral("http://localhost/img/word/dictionary_0.jpg")
                                     : overriddenUrl();
}

void TestPage::setPictureUrl(QString url) {
    overriddenUrl() = std::move(url);
}

TestPage::TestPage(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("test_page"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(AppTheme::createGradientAppBar(QStringLiteral("网络图片演示")));
    box->addStretch();

    // The order of the addWidget calls fixes the indexes the reply handler uses: 0 spinner, 1
    // picture, 2 error. The first widget added is the one shown at the start.
    m_frame = new QStackedWidget(this);
    m_frame->setFixedSize(side, side);
    auto* spinner = new QProgressBar(m_frame);
    spinner->setRange(0, 0);
    spinner->setAccessibleName(QStringLiteral("图片加载中"));
    m_frame->addWidget(spinner);
    m_picture = new QLabel(m_frame);
    m_picture->setObjectName(QStringLiteral("test_picture"));
    m_picture->setAccessibleName(QStringLiteral("单词配图，点按查看说明"));
    m_picture->setCursor(Qt::PointingHandCursor);
    m_picture->installEventFilter(this);
    m_frame->addWidget(m_picture);
    QLabel* failed = kit::label(QString(), kit::Role::headline, m_frame);
    kit::setIcon(failed, QStringLiteral("image-broken"), &AppColors::errorText, 48);
    failed->setObjectName(QStringLiteral("test_picture_error"));
    failed->setAccessibleName(QStringLiteral("图片加载失败"));
    failed->setAlignment(Qt::AlignCenter);
    failed->setProperty("alert", true);
    m_frame->addWidget(failed);
    box->addWidget(m_frame, 0, Qt::AlignHCenter);
    box->addStretch();

    // Emitted before a caller can connect to the new page, so this first state can only be read
    // through state().
    setState(QStringLiteral("loading"));
    auto* manager = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(pictureUrl())};
    request.setTransferTimeout(10000);
    QNetworkReply* reply = manager->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        QImage image;
        // A reply without an HTTP status gives 0 here and ends as failed. A bad status, a network
        // error and undecodable data all leave the image null, so one check covers them.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
            image.loadFromData(reply->readAll());
        if (image.isNull()) {
            m_frame->setCurrentIndex(2);
            setState(QStringLiteral("failed"));
            return;
        }
        m_picture->setPixmap(rounded(image));
        auto* effect = new QGraphicsOpacityEffect(m_picture);
        // The fade has no start value and begins from this 0; it is set before the page switch so
        // that the picture doesn't flash at full opacity.
        effect->setOpacity(0);
        m_picture->setGraphicsEffect(effect);
        m_frame->setCurrentIndex(1);
        auto* fade = new QPropertyAnimation(effect, "opacity", m_picture);
        fade->setDuration(1500);
        fade->setEasingCurve(QEasingCurve::InCubic);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        // Reported as the fade starts, not when it ends 1.5 seconds later.
        setState(QStringLiteral("loaded"));
    });
}

void TestPage::setState(const QString& state) {
    m_state = state;
    Q_EMIT stateChanged(state);
}

bool TestPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_picture && event->type() == QEvent::MouseButtonRelease) {
        Global::logger().d(QStringLiteral("测试页: 点按了图片"));
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("提示"),
                                    QStringLiteral("你点按了这张图片。"), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("test_picture_dialog"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Returns at once, so the box lives on the heap and deletes itself on closing.
        box->open();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
