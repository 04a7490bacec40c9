#pragma once

#include "account/FeedbackModel.h"

#include <QWidget>
#include <memory>

class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QScrollArea;
class QVBoxLayout;

// "/msg": the feedback conversation with the system; leaving it marks the shown messages viewed.
class MsgPage : public QWidget {
    Q_OBJECT
public:
    explicit MsgPage(QWidget* parent = nullptr);
    ~MsgPage() override;

    FeedbackModel& model() { return *m_model; }
    // Loads the conversation (again, after a failed load's "重试").
    void loadData();
    void sendMessage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    QWidget* buildEntry(const MsgVo& msg);
    QWidget* buildLoadState();

    std::shared_ptr<FeedbackModel> m_model;
    QScrollArea* m_scroll;
    QPlainTextEdit* m_input;
    QPushButton* m_send;
    QToolButton* m_refresh;
};
