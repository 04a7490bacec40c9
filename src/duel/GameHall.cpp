#include "duel/GameHall.h"

#include <QHash>
#include <QRegularExpression>
#include <limits>

namespace GameHall {

void applyLiveCounts(GetGameHallDataResult& data) {
    QHash<QString, int> live;
    for (const HallVo& h : data.halls)
        live.insert(h.name, h.userCount);
    for (HallGroupVo& group : data.hallGroups) {
        int sum = 0;
        for (GameHallVo& hall : group.gameHalls) {
            hall.userCount = live.value(hall.hallName, 0);
            sum += hall.userCount;
        }
        group.userCount = sum;
    }
}

Load loadOf(int userCount) {
    if (userCount <= 0)
        return Load::idle;
    if (userCount < 50)
        return Load::smooth;
    if (userCount < 100)
        return Load::busy;
    return Load::crowded;
}

QString loadText(Load load) {
    switch (load) {
    case Load::idle:
        return QStringLiteral("空闲");
    case Load::smooth:
        return QStringLiteral("畅通");
    case Load::busy:
        return QStringLiteral("繁忙");
    case Load::crowded:
        return QStringLiteral("拥挤");
    }
    return {};
}

std::optional<int> parseRoomNumber(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral("^\\+?[0-9]{1,10}$"));
    const QString t = text.trimmed();
    if (!decimal.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = t.toLongLong(&ok);
    if (!ok || value < 1 || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace GameHall
