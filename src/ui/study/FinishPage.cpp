/*
 * Checks the learner in as soon as the page is built and shows the outcome once it is known. The
 * constructor lays out a busy part and a hidden body, then starts FinishFlow::loadData, which
 * saves the check-in, refreshes the user, records the points and throws the dice, in that order.
 * Each step leaves its result in an optional member of the page. renderPage turns those members
 * into text, where an empty one means the step failed or was not reached. The page may be closed
 * during a wait, so loadData holds it by QPointer.
 */
#include "ui/study/FinishPage.h"

#include "account/UserBo.h"
#include "common/Async.h"
#include "common/Navigator.h"
#include "common/ToastUtil.h"
#include "db/Daos.h"
#include "db/GlobalUser.h"
#include "study/StudyBo.h"
#include "ui/AppTheme.h"
#include "ui/IndexPageArgs.h"
#include "ui/kit/Kit.h"
#include "words/SoundUtil.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace {

// The green band with the wave, the mascot and the snail at the top of the screen.
class FinishBand : public QWidget {
public:
    explicit FinishBand(QWidget* parent)
        : QWidget(parent)
        , m_wave(QStringLiteral(":/welko/images/wave8.svg"))
        , m_brindo(QStringLiteral(":/welko/images/brindo.png"))
        , m_snails(QStringLiteral(":/welko/images/snails.png")) {
        // paintEvent places the pictures by fixed offsets that count on this height: the mascot
        // spans y 84 to 124 and the snail, before its turn, 150 to 180.
        setFixedHeight(200);
        kit::markSpanning(this);
        setAccessibleName(QStringLiteral("打卡完成"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppColors& colors = AppTheme::colors();
        p.fillRect(rect(), colors.successFill);
        if (m_wave.isValid()) {
            // The waves are drawn in white; they run into the page, so they take the page's colour.
            QImage waves(size(), QImage::Format_ARGB32_Premultiplied);
            // The image has to start transparent, because the recolouring below goes by the alpha
            // that the wave leaves behind.
            waves.fill(Qt::transparent);
            QPainter w(&waves);
            m_wave.render(&w, QRectF(waves.rect()));
            // SourceIn keeps the wave's alpha and replaces its colour, so the fill lands only
            // where the wave was drawn.
            w.setCompositionMode(QPainter::CompositionMode_SourceIn);
            w.fillRect(waves.rect(), colors.surface);
            w.end();
            p.drawImage(0, 0, waves);
        }
        if (!m_brindo.isNull()) {
            const QPixmap b = m_brindo.scaledToHeight(40, Qt::SmoothTransformation);
            p.drawPixmap(width() - 120 - b.width(), 84, b);
        }
        if (!m_snails.isNull()) {
            const QPixmap sn = m_snails.scaledToHeight(30, Qt::SmoothTransformation);
            p.save();
            // The origin moves to the snail's centre so that it turns about itself. In a band 400
            // wide, a snail of 40 by 30 has its centre at (370, 165).
            p.translate(width() - 10 - sn.width() / 2.0, 150 + sn.height() / 2.0);
            p.rotate(30);
            p.drawPixmap(QPointF(-sn.width() / 2.0, -sn.height() / 2.0), sn);
            // Without this the title below would be moved and turned along with the snail.
            p.restore();
        }
        QFont f = font();
        f.setPointSize(16);
        f.setBold(true);
        p.setFont(f);
        p.setPen(colors.onFill);
        p.drawText(QRect(16, 12, width() - 32, 40), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Assess"));
    }

private:
    QSvgRenderer m_wave;
    QPixmap m_brindo;
    QPixmap m_snails;
};

} // namespace

struct FinishFlow {
    static QCoro::Task<> loadData(QPointer<FinishPage> page);
};

// Runs the steps one after another, each only if the one before succeeded. Failures do not end it
// early: they fall through to the common end, which leaves the busy part and emits loaded(). Only
// a destroyed page stops it without a signal.
QCoro::Task<> FinishFlow::loadData(QPointer<FinishPage> page) {
    const Result<int> daka = co_await StudyBo::instance().saveDakaRecord();
    if (!page)
        co_return;
    // Kept for a failure too, since renderPage takes the error text from it.
    page->m_dakaResult = daka;
    if (daka.success) {
        const Result<UserVo> user = co_await UserBo::instance().getLoggedInUser();
        if (!page)
            co_return;
        if (user.success && user.data) {
            co_await Global::setLoggedInUser(*user.data);
            const int points = daka.data.value_or(0);
            const QString userId = user.data->id.value_or(QString());
            const QString remark =
                QStringLiteral("用户完成打卡，获得") + QString::number(points) + QStringLiteral("积分");
            co_await db().userOpersDao().recordDaka(userId, remark);
            // One check covers both waits above, as only local values are used between them.
            if (!page)
                co_return;
            page->m_todayDakaScore = points;
            // Read back after setLoggedInUser, so the day count comes from the user just fetched;
            // without a cached user it counts as 0.
            const auto cached = Global::getLoggedInUser();
            page->m_extraScore = cached ? static_cast<int>(cached->continuousDakaDayCount) : 0;
            const Result<int> dice = co_await StudyBo::instance().throwDiceAndSave();
            if (!page)
                co_return;
            if (dice.success && dice.data) {
                page->m_vumble = *dice.data;
                // The same 40 that diceLine words as a doubled win. The cheer runs detached, so
                // the outcome does not wait for the sound to end.
                if (*dice.data == 40)
                    runDetached(SoundUtil::playAssetSound(QStringLiteral("cheer.wav"), 1.0, 1.0),
                                QStringLiteral("播放欢呼"));
            } else {
                // m_vumble stays empty, so the page still shows the check-in's points, without a
                // dice line.
                ToastUtil::error(dice.msg.value_or(QStringLiteral("掷骰子失败")));
            }
        } else {
            ToastUtil::error(user.msg.value_or(QStringLiteral("用户未登录")));
        }
    }
    // Set before the signal, so that a slot on loaded() finds isLoaded() true and the text in
    // place.
    page->m_loaded = true;
    page->renderPage();
    Q_EMIT page->loaded();
}

FinishPage::FinishPage(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("finish_page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);
    // Until the check-in's outcome: nothing else here takes the keys, the bar does once the wait lasts.
    m_stack->addWidget(kit::busyPart(QStringLiteral("正在打卡"), QStringLiteral("finish_loading"),
                                     QStringLiteral("正在打卡…"), m_stack));

    auto* body = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(16);
    layout->addWidget(new FinishBand(body));
    m_outcome = kit::label(QString(), kit::Role::title, body);
    m_outcome->setObjectName(QStringLiteral("finish_outcome"));
    m_outcome->setWordWrap(true);
    m_outcome->setAlignment(Qt::AlignCenter);
    m_outcome->setContentsMargins(16, 8, 16, 8);
    layout->addWidget(m_outcome);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(kit::label(QStringLiteral("若要复习，可前往 "), kit::Role::body, body));
    auto* lists =
        kit::button(QStringLiteral("词表"), kit::Variant::text, QStringLiteral("finish_word_list_btn"), body);
    connect(lists, &QPushButton::clicked, this, [] {
        Navigator* navigator = Navigator::instance();
        if (!navigator)
            return;
        IndexPageArgs args;
        args.buttonIndex = 1;
        // The home screen below comes back on its word-lists tab: every study day would otherwise
        // leave one more home screen on the stack.
        navigator->returnToNamed(Routes::index, args);
    });
    row->addWidget(lists);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    // Added second, after the busy part, which makes it the index 1 that renderPage switches to.
    m_stack->addWidget(body);
    m_news = kit::announcer(this);

    // Must stay last: a QCoro task runs at once up to its first suspension, and renderPage needs
    // the stack, the label and the announcer.
    runDetached(FinishFlow::loadData(QPointer<FinishPage>(this)), QStringLiteral("打卡"));
}

// Shows the two numbers side by side without adding them up; 5 points and -2 days give "5 + 0".
QString FinishPage::pointsLine(int todayDakaScore, int continuousDays) {
    return QStringLiteral("打卡成功！\n获得积分：") + QString::number(std::max(0, todayDakaScore)) +
           QStringLiteral(" + ") + QString::number(std::max(0, continuousDays)) +
           QStringLiteral("(连续打卡)");
}

// A throw of 12 is told as plain 12, while 40 gets its own text as 20 doubled.
QString FinishPage::diceLine(int vumble) {
    if (vumble == 40)
        return QStringLiteral("运气太好了！\n你得到20颗Welko糖，翻倍！你实际得到40颗Welko糖！");
    return QStringLiteral("恭喜！你得到") + QString::number(vumble) + QStringLiteral("颗Welko糖");
}

// Reads the label itself, so it is empty until renderPage has run.
QString FinishPage::outcomeText() const {
    return m_outcome ? m_outcome->text() : QString();
}

// With 10 points, 3 days and a throw of 12, the text is the line with "10 + 3", a blank line, then
// the dice line. A failed check-in shows its message alone, or a general one if it has none.
void FinishPage::renderPage() {
    QString text;
    if (m_dakaResult && m_dakaResult->success) {
        text = pointsLine(m_todayDakaScore.value_or(0), m_extraScore.value_or(0));
        if (m_vumble)
            text += QStringLiteral("\n\n") + diceLine(*m_vumble);
    } else if (m_dakaResult) {
        text = m_dakaResult->msg.value_or(QStringLiteral("打卡失败"));
    }
    m_outcome->setText(text);
    m_stack->setCurrentIndex(1);
    // The outcome is text the focus never comes to (it lands on 词表): a screen reader heard "词表" alone.
    kit::announce(m_news, QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified());
}
