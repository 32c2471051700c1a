// The machine-readable description of the command line (`wflo schema`): the walk over the
// command table, whose leaf rows carry their output fields, and the verbdoc 0.3 document around it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "cli_table.h"
#include "json.h"

// A leaf's output fields as an array of {"name", "type"} objects with the type texts as written
// in its row; an array whose elements are not objects also has "items": {"type": ...}.
Json output_fields_json(const CommandSpec& command);
// What a failure of the leaf carries in its error line's `details`, as one field named "details"
// in the same form; null for a leaf whose failures carry none.
Json error_details_json(const CommandSpec& command);
// The same for a command path ("runs get", "auth session add"); an unknown path gives an empty array.
Json command_output_fields(std::string_view path);
// Every path whose row names output fields, in table order.
std::vector<std::string_view> catalogued_command_paths();

// True for the full paths of the commands that change state.
bool is_mutating_command(std::string_view path);

// One argument entry: name, type, enum, required, default, description.
Json schema_arg_entry(const ArgSpec& arg);
// Appends one entry per visible leaf below `command`, depth first in declaration order.
// `path` is the full path of `command` itself (empty for the root).
void collect_schema_commands(const CommandSpec& command, const std::string& path, Json& entries);

// Turns a catalogue type text into the document's field form: base "type", "nullable", "items"
// (the catalogue's own element type where it names one, else "object").
void finish_output_field(Json& field);
// The pass over the collected entries that adds cardinality, paging, stdout schema and finishes
// the output fields. Elements that are not objects are left alone.
void finish_schema_commands(Json& commands);

// The whole document for a command table.
Json build_schema_document(const CommandSpec& root);
// The document as printed: pretty JSON and a line feed.
std::string schema_document_text(const CommandSpec& root);

inline constexpr std::string_view kVerbdocSchemaUrl = "https://verbdoc.dev/schema/0.3/verbdoc.schema.json";
