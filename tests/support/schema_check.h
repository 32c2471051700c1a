// What a command printed, held against `wflo schema`: every success envelope on standard output
// (the one envelope, or one a line as `runs watch` prints them) and the error line that ends
// standard error. Each member of `data`, at every depth, must be described in the command's entry
// with a type that admits its value (null only where it says nullable, a string of an `enum` one
// of its values); the error line holds the members the document describes, its `details` only
// where the command's `error_details` describe them. Members of an object the entry calls open
// (`additional_members`) beyond those it lists are the server's or the data's own and pass.
//
// The document is built once per process; a check is one walk over what was printed. Output that
// is no envelope (text mode, `schema`, `completions`, a webhook's answer) and a last line of
// standard error that is no JSON object are not checked.
//
//   expect_printed_as_described("runs get", r.out, r.err);   // fails the test once per problem
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The full path ("runs get") of the command a line runs (its arguments without the program's
// name), or empty when the line does not parse to a command.
std::string schema_command_path(const std::vector<std::string>& args);

// What `path` printed that the document does not describe, one text per member (a member of
// many rows once); empty when everything is described. With an empty path only the error line
// is checked.
std::vector<std::string> schema_problems(std::string_view path, std::string_view out, std::string_view err);

// Fails the running test with each problem of schema_problems.
void expect_printed_as_described(std::string_view path, std::string_view out, std::string_view err);
