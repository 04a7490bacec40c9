#include "ui/study/StudyListOpeners.h"

#include "common/Navigator.h"

namespace {

QCoro::Task<> pushList(StudyWordListRequest request) {
    Navigator* navigator = Navigator::instance();
    if (!navigator)
        co_return;
    std::any args = std::move(request);
    co_await navigator->pushNamedAllowingDuplicate(Routes::wordList, args);
}

std::function<QCoro::Task<>(bool)> dayList(QString kind, QString title) {
    return [kind, title](bool finished) -> QCoro::Task<> {
        StudyWordListRequest r;
        r.kind = kind;
        r.title = title;
        r.isTodayLearningFinished = finished;
        return pushList(std::move(r));
    };
}

} // namespace

StudyListOpeners StudyListOpeners::defaults() {
    StudyListOpeners o;
    o.stageWords = [](std::function<QWidget*()> button) -> QCoro::Task<> {
        StudyWordListRequest r;
        r.kind = QStringLiteral("stage");
        r.title = QStringLiteral("阶段复习");
        r.isTodayLearningFinished = true;
        r.bottomWidget = std::move(button);
        return pushList(std::move(r));
    };
    o.todayWords = dayList(QStringLiteral("today"), QStringLiteral("今日单词"));
    o.todayNewWords = dayList(QStringLiteral("todayNew"), QStringLiteral("今日新词"));
    o.todayOldWords = dayList(QStringLiteral("todayOld"), QStringLiteral("今日旧词"));
    return o;
}

StudyListOpeners& StudyListOpeners::current() {
    static StudyListOpeners openers = defaults();
    return openers;
}

void StudyListOpeners::install(StudyListOpeners openers) {
    const StudyListOpeners d = defaults();
    StudyListOpeners& c = current();
    c.stageWords = openers.stageWords ? openers.stageWords : d.stageWords;
    c.todayWords = openers.todayWords ? openers.todayWords : d.todayWords;
    c.todayNewWords = openers.todayNewWords ? openers.todayNewWords : d.todayNewWords;
    c.todayOldWords = openers.todayOldWords ? openers.todayOldWords : d.todayOldWords;
}
