/*
 * Joins live head counts into the hall groups by hall name, grades a count into a load level with
 * its caption, and turns typed text into a room number. The functions share no state;
 * applyLiveCounts rewrites its argument in place, the others only return values. parseRoomNumber
 * and roomNumberProblem read the same raw text, one for the number, one for the message.
 */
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
    // Upper bounds are exclusive: 49 is smooth, 50 and 99 are busy, 100 is crowded.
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
    // Full-width digits, the ideographic space and the full-width colon become their plain forms.
    QString t = text.normalized(QString::NormalizationForm_KC).trimmed();
    // A label pasted with the number: the room page shows "房间号：N", a friend may write "房号 N".
    static const QRegularExpression label(QStringLiteral("^(?:房间号码|房间号|房号|房间)\\s*:?\\s*"));
    // Longer labels stand first in the alternation: with "房间号" ahead of "房间号码", the match would
    // leave "码" behind and the number would be refused.
    t.remove(label);
    static const QRegularExpression decimal(QStringLiteral("^\\+?[0-9](?:[0-9\\s]*[0-9])?$"));
    if (!decimal.match(t).hasMatch())
        return std::nullopt;
    static const QRegularExpression spaces(QStringLiteral("\\s"));
    t.remove(spaces);
    if (t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    // Leading zeros aside, more than ten digits is past any int.
    while (t.size() > 1 && t.startsWith(QLatin1Char('0')))
        t.remove(0, 1);
    if (t.size() > 10)
        return std::nullopt;
    bool ok = false;
    const qint64 value = t.toLongLong(&ok);
    // Ten digits always fit a qint64, so this range check is what refuses 2147483648, and also 0.
    if (!ok || value < 1 || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

QString roomNumberProblem(const QString& text) {
    if (text.trimmed().isEmpty())
        return QStringLiteral("请输入房间号");
    return QStringLiteral("“%1”不是房间号：房间号是一串数字，例如：385102").arg(text.trimmed().left(20));
}

} // namespace GameHall
