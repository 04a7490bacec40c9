#pragma once

#include "api/Result.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QStackedWidget;

// "/finish": the end of a study day. On opening it checks the learner in, records it, throws the dice
// for the Welko糖 reward and shows both, with a way on to the word lists.
class FinishPage : public QWidget {
    Q_OBJECT
public:
    explicit FinishPage(QWidget* parent = nullptr);

    bool isLoaded() const { return m_loaded; }
    std::optional<Result<int>> dakaResult() const { return m_dakaResult; }
    std::optional<int> vumble() const { return m_vumble; }
    QString outcomeText() const;

    // "打卡成功！\n获得积分：" with the check-in's points and the consecutive check-in days, neither
    // below zero.
    static QString pointsLine(int todayDakaScore, int continuousDays);
    static QString diceLine(int vumble);

Q_SIGNALS:
    void loaded();

private:
    friend struct FinishFlow;
    void renderPage();

    QStackedWidget* m_stack;
    QLabel* m_outcome = nullptr;
    QWidget* m_news = nullptr;
    bool m_loaded = false;
    std::optional<Result<int>> m_dakaResult;
    std::optional<int> m_todayDakaScore;
    std::optional<int> m_extraScore;
    std::optional<int> m_vumble;
};
