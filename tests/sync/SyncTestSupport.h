#pragma once

// Pieces the synchronisation tests share: the learner's error messages, and a run cut at a request.

#include "api/HttpClient.h"
#include "common/AppError.h"
#include "common/ToastUtil.h"

#include <QStringList>

namespace synctest {

struct RecordingToasts : ToastPresenter {
    QStringList errors;
    void present(const Toast& t) override {
        if (t.kind == ToastKind::error)
            errors << t.text;
    }
};

// Kills a run at a chosen request: before it goes out, or after the back end answered but before the
// run could use the answer. The run's transaction is then dropped uncommitted, as a kill drops it.
struct Killer : Interceptor {
    int countdown = -1; // requests to let through before the kill; -1: none
    bool afterAnswer = false;
    int requests = 0;
    QCoro::Task<> onRequest(OutgoingRequest&) override {
        ++requests;
        if (countdown == 0 && !afterAnswer) {
            countdown = -1;
            throw AppError(QStringLiteral("killed"));
        }
        co_return;
    }
    void onResponse(const IncomingReply&) override {
        if (countdown < 0)
            return;
        if (countdown == 0) {
            countdown = -1;
            throw AppError(QStringLiteral("killed"));
        }
        --countdown;
    }
};

} // namespace synctest
