// Entries of the workflow folder that are not the file their name promises (a FIFO, a socket, a
// folder, a link, a name that is not UTF-8, a file that does not parse, a FIFO in place of a
// sidecar or a base snapshot): every walk and every command that names one ends, names it, and
// goes on with the rest. A read that waited on a FIFO would hang, so every run has a time-out.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "json.h"
#include "support/text.h"
#include "support/fixtures.h"
#include "support/repo_server.h"

namespace fs = std::filesystem;

namespace {


// A run that waits on an entry is ended after 20 seconds (exit 124, or 137 when it had to be
// killed) and fails; the runner's own limit is far longer.
ProcessResult run_bounded(const SyncRepo& repo, const std::vector<std::string>& args) {
  return run_wflo({args, repo.env, "", repo.root(), {"/usr/bin/timeout", "--kill-after=5", "20"}});
}

bool waited(const ProcessResult& r) { return r.exit_code == 124 || r.exit_code == 137; }

using fixture::sidecar_of;

void make_fifo(const fs::path& path) {
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
}

// A bound socket stays on disk after its descriptor is closed.
void make_socket(const fs::path& path) {
  fs::remove(path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof(addr.sun_path)) << path;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
  ::close(fd);
}

std::string not_regular(const fs::path& path) {
  return "`" + path.string() + "` is not a regular file; replace it with the file itself to check or push it.";
}

Json error_of(const ProcessResult& r) {
  const auto at = r.err.rfind("{\"error\"");
  return at == std::string::npos ? Json() : fixture::parse(r.err.substr(at))["error"];
}

// One repository holding one entry of each kind, before two good files (entries sort first, so a
// walk that stopped at the first never reached the good ones): "Zzy edited" is edited and written
// unformatted, "Zzz faulty" has a duplicate node name.
struct Store {
  RepoServer f;
  struct Entry {
    std::string what;
    std::string id;
    fs::path path;        // what a walk names
    std::string message;  // what it says of it
  };
  std::vector<Entry> entries;
  std::string edited, faulty;
  fs::path edited_file, faulty_file;

  Store() {
    const char* names[] = {"Aaa fifo", "Aab socket", "Aac folder", "Aad link", "Aae name", "Aaf broken", "Aag sidecar"};
    std::vector<std::string> ids;
    for (const char* name : names) ids.push_back(f.add(name));
    edited = f.add("Zzy edited");
    faulty = f.add("Zzz faulty");
    EXPECT_EQ(f.repo.run({"pull", "--all"}).exit_code, 0);
    auto file = [&](const std::string& id) { return *f.repo.file_of(id); };
    const fs::path dir = f.repo.workflows();

    fs::path p = file(ids[0]);
    make_fifo(p);
    entries.push_back({"a FIFO", ids[0], p, not_regular(p)});
    p = file(ids[1]);
    make_socket(p);
    entries.push_back({"a socket", ids[1], p, not_regular(p)});
    p = file(ids[2]);
    fs::remove(p);
    fs::create_directories(p / "inner");
    entries.push_back({"a folder", ids[2], p, not_regular(p)});
    p = file(ids[3]);
    const fs::path copy = f.repo.root() / "copy.json";
    fs::copy_file(p, copy);
    f.repo.edit_set_node(copy, "through the link");
    fs::remove(p);
    fs::create_symlink(copy, p);
    entries.push_back({"a link", ids[3], p, not_regular(p)});
    p = file(ids[4]);
    const fs::path bad = dir / ("aae\xff--" + ids[4] + ".workflow.json");
    fs::rename(sidecar_of(p), sidecar_of(bad));
    fs::rename(p, bad);
    entries.push_back({"a name that is not UTF-8", ids[4], dir / ("aae\xEF\xBF\xBD--" + ids[4] + ".workflow.json"),
                       "The file name is not valid UTF-8; rename the file to check or push it."});
    p = file(ids[5]);
    f.repo.write(p, "{\"id\": \"" + ids[5] + "\", \"nodes\": [");
    entries.push_back({"a file that does not parse", ids[5], p, "Failed to parse " + p.string()});
    p = file(ids[6]);
    make_fifo(sidecar_of(p));
    entries.push_back({"a FIFO sidecar", ids[6], p, not_regular(sidecar_of(p))});

    edited_file = file(edited);
    Json doc = f.repo.read_json(edited_file);
    for (auto& node : doc["nodes"])
      if (node["name"] == "Set") node["parameters"]["note"] = "mine";
    f.repo.write(edited_file, compact_json(doc));
    faulty_file = file(faulty);
    doc = f.repo.read_json(faulty_file);
    doc["nodes"][0]["name"] = "Set";
    f.repo.write_json(faulty_file, doc);
    f.n8n.clear_requests();
  }
};

// Every walk over the store: it ends, names each entry it cannot use (in text, and in JSON where
// the command's rows or its error line say what was found) and still does its work on the rest.
TEST(StoreEntries, EveryWalkEndsNamesEachEntryAndGoesOn) {
  struct Walk {
    std::vector<std::string> args;
    int exit_code;
    // Which entries the walk must name: some walks never read a sidecar.
    std::function<bool(const Store::Entry&)> names;  // none: every entry
    // The JSON run's stdout and error line, after the text run's checks.
    std::function<void(Store&, const Json& out, const Json& err)> check_json = nullptr;
    // What the run did with the rest (after the JSON run).
    std::function<void(Store&)> check_rest = nullptr;
  };
  auto row_of = [](const Json& rows, const std::string& key, const fs::path& path) -> const Json* {
    for (const auto& row : rows)
      if (row.contains(key) && row[key] == path.string()) return &row;
    return nullptr;
  };
  auto sidecar_entry = [](const Store::Entry& e) { return e.what != "a FIFO sidecar"; };
  const Walk walks[] = {
      {{"status"}, 0, {},
       [&](Store& s, const Json& out, const Json&) {
         for (const auto& e : s.entries) {
           SCOPED_TRACE(e.what);
           const Json* row = row_of(out["data"]["workflows"], "file", e.path);
           ASSERT_TRUE(row) << out.dump();
           EXPECT_EQ((*row)["state"], "invalid");
           EXPECT_TRUE(has((*row)["detail"].get<std::string>(), e.message)) << row->dump();
         }
         const Json* row = row_of(out["data"]["workflows"], "file", s.edited_file);
         ASSERT_TRUE(row);
         EXPECT_EQ((*row)["state"], "modified");
       }},
      {{"status", "--refresh"}, 0, {},
       [&](Store& s, const Json& out, const Json&) {
         for (const auto& e : s.entries) EXPECT_TRUE(row_of(out["data"]["workflows"], "file", e.path)) << e.what;
         const Json* row = row_of(out["data"]["workflows"], "file", s.edited_file);
         ASSERT_TRUE(row);
         EXPECT_EQ((*row)["state"], "modified") << row->dump();
       }},
      {{"push", "--all"}, 0, {},
       [&](Store& s, const Json& out, const Json&) {
         for (const auto& e : s.entries) {
           SCOPED_TRACE(e.what);
           const Json* row = row_of(out["data"]["results"], "workflow_path", e.path);
           ASSERT_TRUE(row) << out.dump();
           EXPECT_EQ((*row)["status"], "skipped");
           // A file that does not parse, or whose sidecar cannot be read, is skipped as invalid.
           if (e.what != "a file that does not parse" && e.what != "a FIFO sidecar") {
             EXPECT_TRUE(has((*row)["error"].get<std::string>(), e.message)) << row->dump();
           }
         }
       },
       [&](Store& s) { EXPECT_TRUE(has(s.f.n8n.workflow(s.edited)->dump(), "mine")); }},
      {{"search", "Set"}, 0, sidecar_entry,
       [&](Store& s, const Json& out, const Json&) {
         std::string found;
         for (const auto& r : out["data"]["results"]) found += r["workflow_path"].get<std::string>() + "\n";
         EXPECT_TRUE(has(found, s.edited_file.filename().string())) << found;
         EXPECT_TRUE(has(found, s.faulty_file.filename().string())) << found;
       }},
      {{"validate"}, 10, {},
       [&](Store& s, const Json&, const Json& err) {
         for (const auto& e : s.entries) EXPECT_TRUE(has(err["details"].dump(), e.message)) << e.what << err.dump();
         EXPECT_TRUE(row_of(err["details"], "path", s.faulty_file)) << err.dump();
       }},
      {{"lint"}, 10, sidecar_entry,
       [&](Store& s, const Json& out, const Json& err) {
         for (const auto& e : s.entries) {
           if (e.what == "a FIFO sidecar") continue;
           SCOPED_TRACE(e.what);
           const Json* row = row_of(err["details"], "path", e.path);
           ASSERT_TRUE(row) << err.dump();
           EXPECT_TRUE(has(row->dump(), e.message)) << row->dump();
         }
         EXPECT_EQ(out["data"]["files_checked"], s.entries.size() + 2) << out.dump();
       }},
      {{"fmt", "--check"}, 10, sidecar_entry,
       [&](Store& s, const Json&, const Json& err) {
         EXPECT_EQ(err["message"], "Failed to format 6 file(s). 1 file(s) would be reformatted.") << err.dump();
         EXPECT_EQ(err["details"]["changed"], Json::array({s.edited_file.string()})) << err.dump();
         for (const auto& e : s.entries)
           if (sidecar_entry(e)) {
             EXPECT_TRUE(row_of(err["details"]["failed"], "path", e.path)) << e.what << err.dump();
           }
       }},
      {{"fmt"}, 10, sidecar_entry,
       [&](Store& s, const Json&, const Json& err) {
         EXPECT_EQ(err["message"], "Failed to format 6 file(s).") << err.dump();
         for (const auto& e : s.entries)
           if (sidecar_entry(e)) {
             EXPECT_TRUE(row_of(err["details"]["failed"], "path", e.path)) << e.what << err.dump();
           }
       },
       [&](Store& s) {
         const std::string text = s.f.repo.read(s.edited_file);
         EXPECT_EQ(text, pretty_json(fixture::parse(text)) + "\n") << "the rest is formatted";
       }},
      {{"pull", "--all"}, 6, {},
       [&](Store& s, const Json& out, const Json&) {
         for (const auto& e : s.entries) {
           if (e.what == "a file that does not parse" || e.what == "a FIFO sidecar") continue;
           SCOPED_TRACE(e.what);
           const Json* row = result_row(out["data"]["results"], e.id);
           ASSERT_TRUE(row) << out.dump();
           EXPECT_EQ((*row)["status"], "failed");
         }
         EXPECT_EQ(out["data"]["total"], s.entries.size() + 2) << out.dump();
       }},
      {{"credential", "ls"}, 0, [](const Store::Entry&) { return false; }},
  };
  for (const auto& walk : walks) {
    SCOPED_TRACE(walk.args[0] + (walk.args.size() > 1 ? " " + walk.args[1] : ""));
    Store s;
    for (const bool json : {false, true}) {
      SCOPED_TRACE(json ? "json" : "text");
      std::vector<std::string> args = {"--output", json ? "json" : "text"};
      args.insert(args.end(), walk.args.begin(), walk.args.end());
      auto r = run_bounded(s.f.repo, args);
      ASSERT_FALSE(waited(r)) << "waited on an entry";
      EXPECT_EQ(r.exit_code, walk.exit_code) << r.out << r.err;
      if (!json) {
        for (const auto& e : s.entries)
          if (!walk.names || walk.names(e)) {
            // The entry's path, or the message that names its sidecar.
            EXPECT_TRUE(has(r.out + r.err, e.path.string()) || has(r.out + r.err, e.message))
                << e.what << "\n" << r.out << r.err;
          }
      } else if (walk.check_json) {
        walk.check_json(s, r.out.empty() ? Json() : fixture::parse(r.out), error_of(r));
      }
    }
    if (walk.check_rest) walk.check_rest(s);
    EXPECT_EQ(fs::symlink_status(s.entries[0].path).type(), fs::file_type::fifo) << "no writer replaced the FIFO";
  }
}

// A sidecar that is no regular file and has no workflow file beside it stands for no file a walk
// reads, yet it is named as an invalid entry, not passed over.
TEST(StoreEntries, AnOrphanSidecarThatIsNoFileIsNamed) {
  struct Walk {
    std::vector<std::string> args;
    int exit_code;
    std::function<void(const Json& out, const Json& err, const fs::path& entry)> check_json;
  };
  const Walk walks[] = {
      {{"status"}, 0,
       [](const Json& out, const Json&, const fs::path& entry) {
         bool named = false;
         for (const auto& row : out["data"]["workflows"])
           if (row["file"] == entry.string()) {
             named = true;
             EXPECT_EQ(row["state"], "invalid");
             EXPECT_EQ(row["detail"], not_regular(entry));
           }
         EXPECT_TRUE(named) << out.dump();
       }},
      {{"validate"}, 10,
       [](const Json&, const Json& err, const fs::path& entry) {
         EXPECT_TRUE(has(err["details"].dump(), not_regular(entry))) << err.dump();
       }},
  };
  const std::function<void(const fs::path&)> makers[] = {make_fifo, make_socket};
  for (const auto& walk : walks) {
    for (const auto& make : makers) {
      SCOPED_TRACE(walk.args[0]);
      RepoServer f;
      ASSERT_EQ(f.repo.run({"pull", f.add("Kept")}).exit_code, 0);
      const fs::path entry = f.repo.workflows() / "gone--w9.meta.json";
      make(entry);
      for (const bool json : {false, true}) {
        std::vector<std::string> args = {"--output", json ? "json" : "text"};
        args.insert(args.end(), walk.args.begin(), walk.args.end());
        auto r = run_bounded(f.repo, args);
        ASSERT_FALSE(waited(r));
        EXPECT_EQ(r.exit_code, walk.exit_code) << r.out << r.err;
        if (json) walk.check_json(r.out.empty() ? Json() : fixture::parse(r.out), error_of(r), entry);
        else EXPECT_TRUE(has(r.out + r.err, not_regular(entry))) << r.out << r.err;
      }
    }
  }
}

// A command that is named one entry, or that reads a sidecar or base snapshot on its way: it
// ends, and names what it cannot read.
TEST(StoreEntries, ACommandNamedAnEntryThatIsNoFileEndsAndNamesIt) {
  RepoServer f;
  const std::string id = f.add("Named", "named-hook");
  ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
  const fs::path file = *f.repo.file_of(id);
  const fs::path fifo = f.repo.root() / "named.workflow.json";
  make_fifo(fifo);
  const fs::path snapshot = f.repo.root() / ".n8n" / "cache" / ("local--" + id + ".workflow.json");
  const std::string named = "`" + fifo.string() + "` is not a regular file.";
  const fs::path folder = f.repo.root() / "folder.workflow.json";
  fs::create_directories(folder);
  const std::string named_folder = "`" + folder.string() + "` is not a regular file.";

  enum class Put { nothing, fifo_sidecar, fifo_snapshot };
  struct Case {
    std::vector<std::string> args;
    Put put;
    int exit_code;
    std::string says;
  };
  const Case cases[] = {
      {{"validate", fifo.string()}, Put::nothing, 10, named},
      {{"lint", fifo.string()}, Put::nothing, 10, named},
      {{"fmt", fifo.string()}, Put::nothing, 10, named},
      {{"fmt", "--check", fifo.string()}, Put::nothing, 10, named},
      {{"status", fifo.string()}, Put::nothing, 10, named},
      {{"diff", fifo.string()}, Put::nothing, 10, named},
      {{"push", fifo.string()}, Put::nothing, 10, named},
      {{"workflow", "create", fifo.string()}, Put::nothing, 10, named},
      {{"secret", "extract", fifo.string(), "Set"}, Put::nothing, 10, named},
      {{"workflow", "create", folder.string()}, Put::nothing, 10, named_folder},
      // The sidecar is the store's own record: the pull writes it anew in place of the FIFO.
      {{"pull", id}, Put::fifo_sidecar, 0, ""},
      {{"activate", id}, Put::fifo_sidecar, 10, "Failed to read " + sidecar_of(file).string() + ": not a regular file"},
      {{"diff", id}, Put::fifo_snapshot, 10, "`" + snapshot.string() + "` is not a regular file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const std::string sidecar_text = f.repo.read(sidecar_of(file)), snapshot_text = f.repo.read(snapshot);
    if (c.put == Put::fifo_sidecar) make_fifo(sidecar_of(file));
    if (c.put == Put::fifo_snapshot) make_fifo(snapshot);
    for (const char* mode : {"text", "json"}) {
      std::vector<std::string> args = {"--output", mode};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = run_bounded(f.repo, args);
      ASSERT_FALSE(waited(r)) << "waited on the entry";
      EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
      EXPECT_TRUE(has(r.err, c.says)) << r.out << r.err;
    }
    if (c.put == Put::fifo_sidecar && c.exit_code == 0) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(sidecar_of(file)))) << "the record is written anew";
    }
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
    fs::remove(sidecar_of(file));
    fs::remove(snapshot);
    f.repo.write(sidecar_of(file), sidecar_text);
    f.repo.write(snapshot, snapshot_text);
  }
  EXPECT_EQ(f.count_requests("PUT", "/workflows/"), 0u);
}

}  // namespace
