#include "db/Sql.h"

QString sqlValueText(const SqlValue& v) {
    if (const auto* i = std::get_if<qint64>(&v))
        return QString::number(*i);
    if (const auto* d = std::get_if<double>(&v))
        return QString::number(*d, 'g', 17);
    if (const auto* s = std::get_if<QString>(&v))
        return *s;
    return QStringLiteral("null");
}
