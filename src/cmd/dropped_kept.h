// What a command says of the files it wrote over or removed that held members the canonical form
// drops (DroppedKept): the line on standard error, and the `kept` items of its data.
#pragma once
#include <string_view>
#include <vector>

#include "cmd/context.h"
#include "json.h"
#include "store.h"

// One line per file, in text mode also under --quiet: the members are on no disk but the backup.
void say_dropped_kept(const CommandContext& ctx, const std::vector<DroppedKept>& kept);
// Each file as a `kept` item of workflow `id`: {id, file (the backup), reason}.
void add_dropped_kept(Json& items, std::string_view id, const std::vector<DroppedKept>& kept);
// The data's `kept` member with the items of `kept`; a data that has none gets it only then.
void add_dropped_kept_member(Json& data, std::string_view id, const std::vector<DroppedKept>& kept);
