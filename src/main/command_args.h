#pragma once
// Argument reading inside a command body that has an `InvokeMessage& msg`.

#include <utility>

// Reads one argument; on a fault the decoding error is the answer and the
// command returns before doing anything.
#define SHELL_TRY_ARG(var, expr)                         \
    auto var##_read = (expr);                            \
    if (!var##_read) {                                   \
        msg.responder.reject(var##_read.error().message); \
        return;                                          \
    }                                                    \
    auto var = std::move(*var##_read)
