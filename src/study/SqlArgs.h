#pragma once

#include "db/Sql.h"

#include <utility>

// Statement parameters without a braced list: GCC 12 fails to compile a braced initializer list that
// sits inside a co_await expression ("array used as initializer"), so coroutines build them here.
template <typename... Args> SqlParams sqlArgs(Args&&... args) {
    SqlParams params;
    params.reserve(sizeof...(Args));
    (params.push_back(SqlValue(std::forward<Args>(args))), ...);
    return params;
}
