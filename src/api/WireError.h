#pragma once

#include "common/AppError.h"

// A reply or payload that breaks the wire rules (a required field missing, null or of the wrong JSON
// kind). The whole enclosing reply is refused: no partial record is ever handed on.
class WireFormatError : public AppError {
public:
    using AppError::AppError;
};
