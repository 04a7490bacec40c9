#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <optional>

// The small key-value store kept in one JSON file ("currentUserId", "TavoPageArgs"). The file is
// read at the first access, so a caller that comes before the start-up's open() still sees the
// stored values; every write replaces the file atomically.
class KeyValueStore {
public:
    static KeyValueStore& instance();

    QCoro::Task<> open();
    std::optional<QString> getString(const QString& key);
    QCoro::Task<> setString(QString key, QString value);
    QCoro::Task<> remove(QString key);

    QString filePath() const;
    // Tests point the store at another file (or the default one again with an empty path).
    void setFilePath(const QString& path);

private:
    void load();
    void save();

    QString m_path;
    QJsonObject m_values;
    bool m_loaded = false;
};
