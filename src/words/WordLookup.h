#pragma once

#include "api/WordVo.h"

#include <QCoroTask>
#include <QString>

namespace Util {
// The word behind a tapped token: the local spelling look-up first, then the back end's search
// ("/searchWord.do" with the logged-in user's id, or "" when nobody is logged in). A failing back-end
// call throws (the REST client has shown its own toast by then).
QCoro::Task<SearchWordResult> searchWordWithVariants(QString token);
} // namespace Util
