#pragma once

#include "api/GameVo.h"

#include <QHash>
#include <QWidget>
#include <optional>

struct DuelRoomRequest;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

// The duel hall (tab 3 and "/game"): the halls by group with their live online counts, and the three
// ways into a hall: "开房间", "进房间" (by room number) and "匹配".
class GamePage : public QWidget {
    Q_OBJECT
public:
    explicit GamePage(QWidget* parent = nullptr);
    ~GamePage() override;

    const std::optional<GetGameHallDataResult>& hallData() const { return m_hallData; }
    // The expanded state of each group, by group name (false until the learner opens it).
    bool isExpanded(const QString& groupName) const { return m_expandedGroups.value(groupName, false); }

private:
    void loadData();
    void renderHallGroups();
    QWidget* buildGroupCard(const HallGroupVo& group);
    QWidget* buildHallCard(const GameHallVo& hall);
    void openRussia(const GameHallVo& hall, std::optional<DuelRoomRequest> request);
    void promptRoomId(const GameHallVo& hall);

    std::optional<GetGameHallDataResult> m_hallData;
    QHash<QString, bool> m_expandedGroups;
    QVariantAnimation* m_pulse;
    QWidget* m_loading;
    QToolButton* m_refresh;
    QVBoxLayout* m_groups;
};
