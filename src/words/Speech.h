#pragma once

#include "api/WordVo.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// Speech recognition and text-to-speech exist only on the mobile platforms with the native bridge.
// On the desktop every operation is a no-op; starting recognition says so once in a toast.
namespace PlatformUtils {
bool isAsrSupported();
bool isTtsSupported();
} // namespace PlatformUtils

enum class AsrState { unknown, started, stopped };

class Asr {
public:
    using StateListener = std::function<void(AsrState)>;
    static inline const QString commandChannel = QStringLiteral("lexvo/asr_commands");
    static inline const QString meterChannel = QStringLiteral("lexvo/asr_meter");

    QCoro::Task<> initAsr();
    // Where recognition is not supported: the info toast "当前平台暂不支持语音识别功能".
    QCoro::Task<> startAsr();
    QCoro::Task<> stopAsr();
    // Sound levels (0 to 1) of the recogniser's input; never called on the desktop.
    void setMeterListener(std::function<void(double)> listener) { m_meter = std::move(listener); }
    void addStateListener(StateListener listener) { m_listeners.push_back(std::move(listener)); }
    void dispose() { m_listeners.clear(); }

    bool started() const { return m_started; }
    AsrState state() const { return m_state; }
    int listenerCount() const { return int(m_listeners.size()); }

private:
    bool m_started = false;
    AsrState m_state = AsrState::unknown;
    std::vector<StateListener> m_listeners;
    std::function<void(double)> m_meter;
};

namespace AsrUtil {
// The short phrases of a word's meanings a recogniser can be primed with: each meaning without its
// bracketed part, split at "；", ";", "，" and ",", trimmed, empty pieces dropped (repeats stay).
QStringList extractContextualPhrases(const std::vector<MeaningItemVo>& items);
} // namespace AsrUtil

class Tts {
public:
    QCoro::Task<> init();
    QCoro::Task<> speak(QString text);
    QCoro::Task<> stop();
};
