/*
 * Keeps the values as one JSON object in memory, backed by a file. Reads and changes first go
 * through load(), which reads the file once; a change then alters the object and save() rewrites
 * the whole file from it. The coroutines never suspend, so the file work is done within the call.
 */
#include "common/KeyValueStore.h"

#include "common/AppError.h"
#include "common/Global.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

KeyValueStore& KeyValueStore::instance()
{
    static KeyValueStore store;
    return store;
}

QString KeyValueStore::filePath() const
{
    if (!m_path.isEmpty())
        return m_path;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Welko/kv.json");
}

void KeyValueStore::setFilePath(const QString& path)
{
    m_path = path;
    // Forgetting the old values makes the next access read the new file.
    m_loaded = false;
    m_values = {};
}

void KeyValueStore::load()
{
    if (m_loaded)
        return;
    // Set before reading, so a missing or unreadable file counts as an empty store and is not
    // tried again on each access.
    m_loaded = true;
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const auto doc = QJsonDocument::fromJson(file.readAll());
    if (doc.isObject())
        m_values = doc.object();
    else
        Global::logger().w(QStringLiteral("⚠️ 键值存储文件无法读取，已按空存储处理: ") + filePath());
}

void KeyValueStore::save()
{
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("无法写入键值存储: ") + path);
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Compact));
    if (!file.commit())
        throw AppError(QStringLiteral("无法写入键值存储: ") + path);
}

QCoro::Task<> KeyValueStore::open()
{
    load();
    co_return;
}

std::optional<QString> KeyValueStore::getString(const QString& key)
{
    load();
    const auto v = m_values.value(key);
    // A missing key gives an undefined value, so it ends here like a value of another type.
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

QCoro::Task<> KeyValueStore::setString(QString key, QString value)
{
    load();
    m_values.insert(key, value);
    save();
    co_return;
}

QCoro::Task<> KeyValueStore::remove(QString key)
{
    load();
    // An absent key leaves the file unwritten.
    if (m_values.contains(key)) {
        m_values.remove(key);
        save();
    }
    co_return;
}
