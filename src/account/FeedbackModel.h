#pragma once

// The feedback conversation ("/msg"): the latest messages between the learner and the system,
// sending a message, and marking every shown message viewed when the screen is left. Nothing is
// stored locally.

#include "api/WordVo.h"

#include <QCoroTask>
#include <QObject>
#include <memory>
#include <vector>

class FeedbackModel : public QObject, public std::enable_shared_from_this<FeedbackModel> {
    Q_OBJECT
public:
    static std::shared_ptr<FeedbackModel> create();

    void unmount() { m_mounted = false; }

    // A load that fails (no network, the back end refusing) is logged and leaves the model failed
    // (isLoadFailed) with what it showed before; the screen offers to load again.
    QCoro::Task<> loadData();
    // The trimmed text sent; true when the back end took it (the caller then clears the input).
    // Blank input, or a send under way, does nothing and answers false.
    QCoro::Task<bool> sendMessage(QString text);
    // Leaving the screen: every loaded message marked viewed, without waiting; nothing before the
    // first load has ended.
    void markViewed();

    const std::vector<MsgVo>& msgs() const { return m_msgs; }
    bool isLoaded() const { return m_loaded; }
    bool isLoading() const { return m_loading; }
    bool isLoadFailed() const { return m_loadFailed; }
    bool isSending() const { return m_sending; }

    // A message of the system: its sender's display name is the system's (Util::systemUserDisplayName).
    static bool isSystemMessage(const MsgVo& msg);

Q_SIGNALS:
    void changed();

private:
    FeedbackModel() = default;
    void redraw();

    bool m_mounted = true;
    std::vector<MsgVo> m_msgs;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_loadFailed = false;
    bool m_sending = false;
};
