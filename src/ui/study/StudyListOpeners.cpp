/*
 * Holds one replaceable set of functions through which the study screens open word lists. Callers
 * go through current(), which starts out as defaults(), thin wrappers around WordListOpeners;
 * install() overwrites that same set in place.
 */
#include "ui/study/StudyListOpeners.h"

#include "words/WordListProviders.h"

#include <QWidget>

StudyListOpeners StudyListOpeners::defaults() {
    StudyListOpeners o;
    o.stageWords = [](std::function<QWidget*()> button) -> QCoro::Task<> {
        ExtraButtonFactory extra = [button](QWidget* parent) -> QWidget* {
            // The button is built only when the list calls the factory, and is then put under the
            // parent the list passes.
            QWidget* w = button();
            w->setParent(parent);
            return w;
        };
        co_await WordListOpeners::toStageWordsListPage(extra);
    };
    o.todayWords = [](bool finished) -> QCoro::Task<> {
        co_await WordListOpeners::toTodayWordsListPage(finished);
    };
    o.todayNewWords = [](bool finished) -> QCoro::Task<> {
        co_await WordListOpeners::toTodayNewWordsListPage(finished);
    };
    o.todayOldWords = [](bool finished) -> QCoro::Task<> {
        co_await WordListOpeners::toTodayOldWordsListPage(finished);
    };
    return o;
}

StudyListOpeners& StudyListOpeners::current() {
    static StudyListOpeners openers = defaults();
    return openers;
}

// Replaces the whole set, so earlier installs do not add up: installing only todayWords and then
// only stageWords puts todayWords back to its default. An empty StudyListOpeners restores all
// four.
void StudyListOpeners::install(StudyListOpeners openers) {
    const StudyListOpeners d = defaults();
    StudyListOpeners& c = current();
    c.stageWords = openers.stageWords ? openers.stageWords : d.stageWords;
    c.todayWords = openers.todayWords ? openers.todayWords : d.todayWords;
    c.todayNewWords = openers.todayNewWords ? openers.todayNewWords : d.todayNewWords;
    c.todayOldWords = openers.todayOldWords ? openers.todayOldWords : d.todayOldWords;
}
