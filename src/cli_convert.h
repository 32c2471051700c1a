// The record conversions: one function per leaf, named by its row, turning the leaf's checked
// values into the command's record.
#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli_args.h"
#include "cli_table.h"

// Reads one command's values, falling back to the table's defaults. Every value has been
// checked against its argument already.
class ArgValues {
 public:
  // Both arguments are kept by reference, so the command row and the value map must outlive the
  // reader. A map built as a temporary in the constructor call would leave `given_` dangling after
  // that statement.
  ArgValues(const CommandSpec& spec, const std::map<std::string, std::vector<std::string>>& given)
      : spec_(spec), given_(given) {}

  // The key's presence is the whole answer: a given flag is stored with one empty entry, so its
  // text says nothing, and a flag that was not given has no key.
  bool flag(const std::string& id) const { return given_.count(id) > 0; }
  std::optional<std::string> opt(const std::string& id) const;
  // An absent value and an empty one both read as an empty string here; use `opt` where the two
  // must differ.
  std::string text(const std::string& id) const { return opt(id).value_or(""); }
  std::optional<Path> opt_path(const std::string& id) const;
  Path path(const std::string& id) const { return Path(text(id)); }
  std::vector<std::string> texts(const std::string& id) const;
  std::vector<Path> paths(const std::string& id) const;
  // The parse limit is T's own maximum, so the cast has nothing to narrow: for std::uint16_t the
  // limit is 65535. T should be the type the row's range was written for, as with a `u16` row.
  template <class T>
  std::optional<T> opt_uint(const std::string& id) const {
    auto v = opt(id);
    if (!v) return std::nullopt;
    return static_cast<T>(parse_uint(*v, std::numeric_limits<T>::max()));
  }
  // Dereferences without a check, so the argument must be required or have a default. `limit` of
  // `runs ls` has the default 20 and fits; `iterations` of `runs watch` has none and needs
  // `opt_uint`.
  template <class T>
  T uint(const std::string& id) const { return *opt_uint<T>(id); }
  std::int64_t int64(const std::string& id) const;
  std::optional<double> opt_float(const std::string& id) const;
  RemoteArgs remote() const;
  RunsTimeArgs time() const;
  ValueModeArgs value_mode() const;
  IdArgs id_args() const;

 private:
  static std::uint64_t parse_uint(const std::string& text, std::uint64_t max);
  const CommandSpec& spec_;
  const std::map<std::string, std::vector<std::string>>& given_;
};

namespace record {
// These functions are the first entry of a leaf's route in the command table. They share one
// signature and return the common Command type, so leaves with different records fit the same
// slot.
Command init(const ArgValues& v);
Command doctor(const ArgValues& v);
Command auth_add(const ArgValues& v);
Command auth_test(const ArgValues& v);
Command auth_session_add(const ArgValues& v);
Command auth_session_test(const ArgValues& v);
Command auth_session_remove(const ArgValues& v);
Command auth_list(const ArgValues& v);
Command auth_remove(const ArgValues& v);
Command ls(const ArgValues& v);
Command get(const ArgValues& v);
Command runs_ls(const ArgValues& v);
Command runs_get(const ArgValues& v);
Command runs_watch(const ArgValues& v);
Command runs_stats(const ArgValues& v);
Command pull(const ArgValues& v);
Command push(const ArgValues& v);
Command workflow_new(const ArgValues& v);
Command workflow_create(const ArgValues& v);
Command workflow_execute(const ArgValues& v);
Command workflow_show(const ArgValues& v);
Command workflow_rm(const ArgValues& v);
Command node_ls(const ArgValues& v);
Command node_add(const ArgValues& v);
Command node_set(const ArgValues& v);
Command node_set_remote(const ArgValues& v);
Command node_rename(const ArgValues& v);
Command node_rm(const ArgValues& v);
Command conn_add(const ArgValues& v);
Command conn_rm(const ArgValues& v);
Command expr_set(const ArgValues& v);
Command credential_ls(const ArgValues& v);
Command credential_schema(const ArgValues& v);
Command credential_set(const ArgValues& v);
Command secret_extract(const ArgValues& v);
Command status(const ArgValues& v);
Command diff(const ArgValues& v);
Command activate(const ArgValues& v);
Command deactivate(const ArgValues& v);
Command archive(const ArgValues& v);
Command unarchive(const ArgValues& v);
Command trigger(const ArgValues& v);
Command fmt(const ArgValues& v);
Command validate(const ArgValues& v);
Command lint(const ArgValues& v);
Command search(const ArgValues& v);
Command completions(const ArgValues& v);
Command schema(const ArgValues& v);
}  // namespace record
