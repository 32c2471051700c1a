// `wflo trigger`: calls a webhook URL of an instance as an outside system would.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

using KeyValuePairs = std::vector<std::pair<std::string, std::string>>;

// Splits at the first separator; neither side is trimmed. No separator is a usage error.
Result<std::pair<std::string, std::string>> parse_key_value_arg(std::string_view command, std::string_view label,
                                                                 std::string_view value, std::string_view separator);
Result<KeyValuePairs> parse_key_value_pairs(std::string_view command, std::string_view label,
                                            const std::vector<std::string>& values, std::string_view separator);

Status run_trigger(const TriggerArgs& args, const CommandContext& ctx);
