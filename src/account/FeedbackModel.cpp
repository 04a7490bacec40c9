/*
 * Holds the conversation between the learner and the system, and sends new advice to it. loadData
 * fetches the messages, sendMessage posts a text and then reloads through loadData, and markViewed
 * reports the loaded messages as read in the background. The coroutines hold a shared pointer to
 * the model while they run, and redraw stays silent once the model is no longer mounted.
 */
#include "account/FeedbackModel.h"

#include "api/RestClient.h"
#include "common/AppError.h"
#include "common/Async.h"
#include "common/Global.h"
#include "common/ToastUtil.h"
#include "db/GlobalUser.h"

namespace {

QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Takes its arguments by value and uses nothing of the model, so it can run on after the model has
// gone.
QCoro::Task<> sendViewed(QStringList ids, QString userId) {
    co_await Api::client().setMsgsAsViewed(ids, userId);
}

} // namespace

// The model must be owned by a shared pointer, because loadData and sendMessage call
// shared_from_this.
std::shared_ptr<FeedbackModel> FeedbackModel::create() {
    return std::shared_ptr<FeedbackModel>(new FeedbackModel);
}

void FeedbackModel::redraw() {
    if (m_mounted)
        Q_EMIT changed();
}

// Recognised by the sender's display name, not by an id.
bool FeedbackModel::isSystemMessage(const MsgVo& msg) {
    return Util::getNickNameOfUser(&msg.fromUser) == Util::systemUserDisplayName;
}

QCoro::Task<> FeedbackModel::loadData() {
    auto self = shared_from_this();
    m_loading = true;
    m_loadFailed = false;
    redraw();
    std::vector<MsgVo> msgs;
    std::exception_ptr failure;
    try {
        // A missing login is thrown so that it takes the same path as a failed request.
        if (!Global::loggedInUser)
            throw AppError(qs("用户未登录"));
        const QString userId = Global::loggedInUser->id;
        msgs = co_await Api::client().getLastestMsgsBetweenUserAndSys(userId, 9999);
    } catch (...) {
        failure = std::current_exception();
    }
    m_loading = false;
    // Messages from an earlier load stay in place when a reload fails.
    if (failure) {
        Global::logger().e(qs("❌ 加载意见建议失败: ") + errorText(failure));
        m_loadFailed = true;
        redraw();
        co_return;
    }
    if (!m_mounted)
        co_return;
    m_msgs = std::move(msgs);
    m_loaded = true;
    redraw();
}

QCoro::Task<bool> FeedbackModel::sendMessage(QString text) {
    auto self = shared_from_this();
    const QString content = text.trimmed();
    // Blank text, or a second call while one is still sending, is refused without a toast.
    if (content.isEmpty() || m_sending)
        co_return false;
    m_sending = true;
    redraw();
    bool sent = false;
    std::exception_ptr failure;
    try {
        if (!Global::loggedInUser)
            throw AppError(qs("用户未登录"));
        const QString userId = Global::loggedInUser->id;
        UntypedResult reply = co_await Api::client().sendAdvice(userId, content);
        if (reply.success) {
            sent = true;
            ToastUtil::info(qs("发送成功"));
            // loadData handles a failed request itself, so a failed reload does not turn a sent
            // message into a failed one. m_sending stays set until the reload is over.
            co_await loadData();
        } else {
            const QString msg = reply.msg.value_or(QString());
            ToastUtil::error(msg.isEmpty() ? qs("发送失败") : msg);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Global::logger().e(qs("❌ 发送意见建议失败: ") + errorText(failure));
        ToastUtil::error(qs("发送失败"));
    }
    // Reached after success, refusal and exception alike, so sending is possible again.
    m_sending = false;
    redraw();
    co_return sent;
}

// Does nothing until a load has succeeded. The result is not awaited.
void FeedbackModel::markViewed() {
    if (!m_loaded || !Global::loggedInUser)
        return;
    QStringList ids;
    for (const MsgVo& m : m_msgs)
        ids << m.id;
    runDetached(sendViewed(ids, Global::loggedInUser->id), qs("标记消息已读"));
}
