// A failure once the server has taken a change: it begins with what was done there, in the words
// of the flush message ("Pushed `a`", "Activated `a`", "Deleted remote workflow `a`"), so that a
// caller who retries knows the change already happened, and its hint is the command that
// finishes what was left undone here.
#pragma once
#include <string>
#include <string_view>

#include "error.h"

// "{done} `{id}`, but {step} failed: {cause}" with `finish` as the hint; kind and exit code stay
// the cause's, and the error carries "{done} `{id}`" as its server change. `step` says what was
// left undone ("storing it").
AppError failed_after_server_change(std::string_view done, std::string_view id, std::string_view step,
                                    AppError cause, std::string finish);

// A change request that failed: when its answer was lost, the hint says what running the same
// command again does (`again`); any other failure keeps its own.
AppError when_answer_lost(AppError error, std::string again);
