/*
 * Answers every speech request without a speech engine: the support checks return false and the
 * tasks finish at once. Only the phrase extraction does real work, on plain strings.
 */
#include "words/Speech.h"

#include "common/Global.h"
#include "common/ToastUtil.h"

#include <QRegularExpression>

namespace PlatformUtils {
bool isAsrSupported() {
    return false;
}
bool isTtsSupported() {
    return false;
}
} // namespace PlatformUtils

QCoro::Task<> Asr::initAsr() {
    co_return;
}

// Leaves the started flag and the state as they are and calls no listener.
QCoro::Task<> Asr::startAsr() {
    if (!PlatformUtils::isAsrSupported())
        ToastUtil::info(QStringLiteral("当前平台暂不支持语音识别功能"));
    co_return;
}

QCoro::Task<> Asr::stopAsr() {
    co_return;
}

QStringList AsrUtil::extractContextualPhrases(const std::vector<MeaningItemVo>& items) {
    // Greedy: one match runs from the first opening bracket to the last closing one, full or half
    // width in any mix.
    static const QRegularExpression bracketed(QStringLiteral("[（\\(].*[）\\)]"));
    static const QRegularExpression separators(QStringLiteral("[；;，,]"));
    QStringList phrases;
    for (const MeaningItemVo& item : items) {
        // A missing meaning becomes an empty string, whose single empty piece is dropped below.
        // For example, "苹果（水果）；公司, " loses its bracket, splits into three pieces and yields "苹果"
        // and "公司".
        QString meaning = item.meaning.value_or(QString());
        meaning.remove(bracketed);
        for (const QString& piece : meaning.split(separators)) {
            const QString trimmed = piece.trimmed();
            if (!trimmed.isEmpty())
                phrases << trimmed;
        }
    }
    return phrases;
}

QCoro::Task<> Tts::init() {
    co_return;
}
QCoro::Task<> Tts::speak(QString) {
    co_return;
}
QCoro::Task<> Tts::stop() {
    co_return;
}
