/*
 * Builds a repository on disk in which tests run wflo. The constructor writes the config, the
 * folders and the token's variable in `env`; `run` then starts wflo there with that environment,
 * and `run_json` unpacks the envelope it prints. The JSON helpers go through `read` and `write`,
 * which work on paths under the same root.
 */
#include "support/sync_repo.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace fs = std::filesystem;

SyncRepo::SyncRepo(const std::string& base_url, const std::string& api_key,
                   const std::map<std::string, std::string>& extra) {
  dir_.write("n8n.toml", fixture::local_repo_toml(base_url));
  for (const auto& [alias, url] : extra) add_instance(alias, url);
  fs::create_directories(dir_.path() / "workflows");
  fs::create_directories(dir_.path() / ".n8n" / "cache");
  env["WFLO_TOKEN_LOCAL"] = api_key;
}

void SyncRepo::add_instance(const std::string& alias, const std::string& base_url) const {
  // The config is read back and written whole with one more table, which is why the constructor
  // writes n8n.toml before it adds instances.
  dir_.write("n8n.toml", dir_.read("n8n.toml") + "\n[instances." + alias + "]\nbase_url = \"" + base_url +
                             "\"\napi_version = \"v1\"\n");
}

ProcessResult SyncRepo::run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra,
                            const std::string& stdin_data) const {
  auto all = env;
  for (const auto& [k, v] : extra) all[k] = v;
  return run_wflo({args, all, stdin_data, dir_.path()});
}

Json SyncRepo::run_json(const std::vector<std::string>& args, int expected_exit,
                        const std::map<std::string, std::string>& extra) const {
  std::vector<std::string> full = {"--json"};
  full.insert(full.end(), args.begin(), args.end());
  auto r = run(full, extra);
  EXPECT_EQ(r.exit_code, expected_exit) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  Json envelope = fixture::parse(r.out);
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded and the
  // caller goes on with a null Json.
  if (!envelope.is_object() || !envelope.contains("data")) {
    ADD_FAILURE() << "no envelope; stderr:\n" << r.err;
    return Json();
  }
  EXPECT_EQ(envelope["ok"], true);
  return envelope["data"];
}

void SyncRepo::check(CliCase c) const {
  // emplace leaves a variable the case already sets, so the case's own value wins, as `extra` does
  // in `run`.
  for (const auto& [k, v] : env) c.env.emplace(k, v);
  check_cli_case(c, dir_.path());
}

std::optional<fs::path> SyncRepo::file_of(const std::string& id) const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(workflows(), ec)) {
    std::string name = e.path().filename().string();
    std::string tail = "--" + id + ".workflow.json";
    // For the id 7, a--7.workflow.json matches but a--17.workflow.json does not, since the dashes
    // belong to the tail. Something must stand before the dashes.
    if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return e.path();
  }
  return std::nullopt;
}

std::string SyncRepo::read(const fs::path& p) const {
  // Joining with an absolute path yields that path alone, so results of `file_of` can be passed as
  // well as relative names.
  std::ifstream f(root() / p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void SyncRepo::write(const fs::path& p, const std::string& text) const {
  const fs::path file = root() / p;
  fs::create_directories(file.parent_path());
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << text;
}

Json SyncRepo::read_json(const fs::path& p) const { return fixture::parse(read(p)); }

void SyncRepo::write_json(const fs::path& p, const Json& value) const { write(p, pretty_json(value) + "\n"); }

std::map<std::string, std::string> SyncRepo::written_files() const {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root()))
    if (e.is_regular_file()) out[fs::relative(e.path(), root()).generic_string()] = read(e.path());
  return out;
}

void SyncRepo::edit_set_node(const fs::path& file, const std::string& value) const {
  Json doc = read_json(file);
  for (auto& node : doc["nodes"])
    if (node["name"] == "Set") node["parameters"]["note"] = value;
  write_json(file, doc);
}

// The pointer leads into `results` and is valid only while that object lives unchanged.
const Json* result_row(const Json& results, const std::string& id) {
  for (const auto& r : results)
    if (r.value("workflow_id", "") == id) return &r;
  return nullptr;
}
