// wflo doctor: checks of the repository, the instance and its credentials.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

// Loads the repository first: the checks run only against one that was just loaded.
Status run_doctor(const DoctorArgs& args, const CommandContext& ctx);
