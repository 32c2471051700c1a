// The main task: parse, decide the output mode, dispatch, report.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

// The usage message of a rendered parse failure: its first non-blank line, trimmed and free of
// escape sequences; "Invalid arguments" when there is none.
std::string usage_error_message(std::string_view rendered);
bool decide_json_mode(const Cli& cli, bool stdout_is_tty);
std::uint8_t async_main(const std::vector<std::string>& args);
