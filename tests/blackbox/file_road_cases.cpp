// A file named on the command line belongs to this repository: one of another repository (inside
// the workflow folder, beside it named by its path, or reached through a link) is refused by every
// command that takes a file before any request or write; one outside the workflow folder only by
// the commands that read its sidecar or act on the server through it. An id's file is the one a
// sidecar ties to it, never an untracked copy, and two sidecars tying it stop every command.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "json.h"
#include "support/fixtures.h"
#include "support/repo_server.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace file_road_cases {

namespace {

// Every entry below `root` (links not followed) with its bytes and mtime.
std::map<std::string, std::pair<std::string, long long>> tree_state(const fs::path& root) {
  std::map<std::string, std::pair<std::string, long long>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
    const long long mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    std::string bytes;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    out[it->path().string()] = {std::move(bytes), mtime};
  }
  return out;
}

// The one workflow file in `folder`.
fs::path workflow_file_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().string().ends_with(".workflow.json")) return entry.path();
  ADD_FAILURE() << "no workflow file in " << folder;
  return {};
}

// This repository tracks "Ours" on its server, edited. Another server holds "Theirs", tracked by
// three other repositories, each edited: one inside this workflow folder, one beside this
// repository, and one that `workflows/link` links to.
struct Others {
  RepoServer f;
  FakeN8n theirs;
  TempDir beside;
  std::string ours, their_id;
  fs::path inner, sibling, linked;
  std::map<std::string, std::string> their_env;

  Others() {
    ours = f.add("Ours");
    EXPECT_EQ(f.repo.run({"pull", ours}).exit_code, 0);
    f.repo.edit_set_node(*f.repo.file_of(ours), "our edit");
    their_id = theirs.add_workflow(FakeN8n::workflow_doc("Theirs", "their-hook"))["id"].get<std::string>();
    their_env = f.repo.env;
    for (const auto& [k, v] : theirs.wflo_env("local")) their_env[k] = v;
    inner = f.repo.workflows() / "inner";
    sibling = beside.path() / "sibling";
    linked = beside.path() / "linked";
    for (const auto& root : {inner, sibling, linked}) {
      f.repo.write(root / "n8n.toml", fixture::local_repo_toml(theirs.base_url()));
      auto r = run_wflo({{"pull", their_id}, their_env, "", root});
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      f.repo.edit_set_node(workflow_file_in(root / "workflows"), "their edit");
    }
    fs::create_directory_symlink(linked / "workflows", f.repo.workflows() / "link");
    f.n8n.clear_requests();
    theirs.clear_requests();
  }
};

// Every command that takes a file, "{f}" standing for it.
const std::vector<std::vector<std::string>>& file_commands() {
  static const std::vector<std::vector<std::string>> lines = {
      {"push", "{f}"},
      {"diff", "{f}"},
      {"diff", "{f}", "--refresh"},
      {"workflow", "rm", "{f}", "--yes"},
      {"workflow", "rm", "{f}", "--local-only", "--yes"},
      {"workflow", "rm", "{f}", "--keep-local", "--yes"},
      {"runs", "stats", "{f}"},
      {"workflow", "show", "{f}"},
      {"secret", "extract", "{f}", "Set"},
      {"workflow", "create", "{f}"},
      {"node", "ls", "{f}"},
      {"node", "add", "{f}", "--name", "Added", "--type", "n8n-nodes-base.noOp"},
      {"node", "set", "{f}", "Set", "mode", "raw"},
      {"node", "rename", "{f}", "Set", "Renamed"},
      {"node", "rm", "{f}", "Set"},
      {"conn", "add", "{f}", "--from", "Webhook", "--to", "Set"},
      {"conn", "rm", "{f}", "--from", "Webhook", "--to", "Set"},
      {"expr", "set", "{f}", "Set", "parameters.value", "={{ 1 }}"},
      {"credential", "set", "{f}", "Set", "--type", "httpHeaderAuth", "--id", "1"},
      {"fmt", "{f}"},
      {"validate", "{f}"},
      {"lint", "{f}"},
  };
  return lines;
}

std::vector<std::string> with_file(std::vector<std::string> args, const std::string& file) {
  for (auto& a : args)
    if (a == "{f}") a = file;
  return args;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

// From this repository, each command given the file of another repository says whose it is and
// how to run it there, and changes nothing in either repository nor asks either server.
TEST(FileRoad, AFileOfAnotherRepositoryIsRefusedByEveryCommandThatTakesOne) {
  Others o;
  struct Placement {
    std::string name;
    std::string typed;  // as given, from this repository's root
    fs::path root;      // the repository it lies in
  };
  const std::string inner_name = workflow_file_in(o.inner / "workflows").filename().string();
  const Placement placements[] = {
      {"inside the workflow folder", "workflows/inner/workflows/" + inner_name, o.inner},
      {"beside, by its path", workflow_file_in(o.sibling / "workflows").string(), o.sibling},
      {"through a link", "workflows/link/" + workflow_file_in(o.linked / "workflows").filename().string(), o.linked},
  };
  const auto ours_before = tree_state(o.f.repo.root());
  const auto sibling_before = tree_state(o.sibling);
  const auto linked_before = tree_state(o.linked);
  for (const auto& p : placements) {
    for (const auto& line : file_commands()) {
      const std::vector<std::string> args = with_file(line, p.typed);
      SCOPED_TRACE(p.name + ": " + joined(args));
      auto r = o.f.repo.run(args);
      EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
      const std::string root = fs::canonical(p.root).string();
      EXPECT_TRUE(has(r.err, "` lies in the repository at " + root + ".")) << r.err;
      EXPECT_TRUE(has(r.err, p.typed + "` lies in")) << r.err;
      EXPECT_TRUE(has(r.err, " --repo-root " + root)) << r.err;
      EXPECT_EQ(o.f.n8n.request_count(), 0u);
      EXPECT_EQ(o.theirs.request_count(), 0u);
    }
  }
  EXPECT_EQ(tree_state(o.f.repo.root()), ours_before) << "this repository (and the inner one) changed";
  EXPECT_EQ(tree_state(o.sibling), sibling_before);
  EXPECT_EQ(tree_state(o.linked), linked_before);
  // The line the hint gives runs in that repository, on its server.
  auto refused = o.f.repo.run({"workflow", "rm", placements[0].typed, "--yes"});
  const auto at = refused.err.find("Run `wflo ");
  ASSERT_NE(at, std::string::npos) << refused.err;
  const std::string hint_line = refused.err.substr(at + 5, refused.err.find('`', at + 5) - at - 5);
  auto there = run_wflo({.env = o.their_env, .cwd = o.beside.path(),
                         .launcher = {"/bin/sh", "-c", "\"$1\"" + hint_line.substr(4), "sh"}});
  EXPECT_EQ(there.exit_code, 0) << there.out << there.err;
  EXPECT_FALSE(o.theirs.workflow(o.their_id).has_value()) << "deleted on its own server";
  EXPECT_TRUE(o.f.n8n.workflow(o.ours).has_value());
  EXPECT_EQ(o.f.n8n.request_count(), 0u);
  EXPECT_FALSE(fs::exists(o.inner / "workflows" / inner_name));
  EXPECT_FALSE(fs::exists(o.f.repo.root() / ".n8n" / "backup")) << "its edit went to its own backup";
}

// A walk of this repository names the linked folder as another repository and reads nothing of it.
TEST(FileRoad, AWalkNamesALinkToAnotherRepository) {
  Others o;
  const std::string link = (o.f.repo.workflows() / "link").string();
  const std::string says = "`" + link + "` is another repository; it was left out.";
  auto r = o.f.repo.run({"--output", "text", "status"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.out, says + "\n")) << r.out;
  const Json data = o.f.repo.run_json({"status"});
  bool named = false;
  for (const auto& row : data["other_repositories"]) named = named || row["folder"] == link;
  EXPECT_TRUE(named) << data.dump();
  for (const auto& row : data["workflows"]) EXPECT_FALSE(has(row["file"].get<std::string>(), "/link/")) << row.dump();
}

// A file in no repository, or in this one outside its workflow folder, is refused by the commands
// that read its sidecar or snapshot or act on the server through it; the others work on the file.
TEST(FileRoad, AFileOutsideTheWorkflowFolderIsTheFileAlone) {
  Others o;
  const fs::path loose = o.beside.path() / "loose" / "loose.workflow.json";
  const fs::path here = o.f.repo.root() / "drafts" / "here.workflow.json";
  Json doc = FakeN8n::workflow_doc("Loose", "loose-hook");
  doc["id"] = "loose1";
  for (const auto& file : {loose, here}) o.f.repo.write(file, compact_json(doc));
  // A sidecar beside the loose file makes it no tracked file of this repository.
  Json meta = o.f.repo.read_json(fixture::sidecar_of(*o.f.repo.file_of(o.ours)));
  meta["workflow_id"] = "loose1";
  o.f.repo.write(fixture::sidecar_of(loose), compact_json(meta));
  const std::string dir = o.f.repo.workflows().string();
  for (const auto& file : {loose, here}) {
    for (const auto& line : file_commands()) {
      const std::vector<std::string> args = with_file(line, file.string());
      SCOPED_TRACE(joined(args));
      const std::string first = args[0] == "workflow" || args[0] == "runs" ? args[0] + " " + args[1] : args[0];
      const bool refused = first == "push" || first == "diff" || first == "workflow rm" || first == "runs stats";
      if (!refused && (first == "workflow create" || first == "secret extract")) continue;  // a draft: posted
      auto r = o.f.repo.run(args);
      if (refused) {
        EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "`" + file.string() + "` is outside the workflow folder " + dir + ".")) << r.err;
        EXPECT_EQ(o.f.n8n.request_count(), 0u);
      } else {
        EXPECT_NE(r.exit_code, 10) << r.out << r.err;
        EXPECT_FALSE(has(r.err, "outside the workflow folder")) << r.err;
      }
    }
  }
  // Outside any repository `workflow show` shows the file, sidecar or not.
  for (const bool with_sidecar : {true, false}) {
    if (!with_sidecar) fs::remove(fixture::sidecar_of(loose));
    auto shown = run_wflo({{"--output", "json", "workflow", "show", loose.string()}, o.f.repo.env, "", o.beside.path()});
    EXPECT_EQ(shown.exit_code, 0) << shown.out << shown.err;
    EXPECT_TRUE(has(shown.out, "\"name\": \"Loose\"")) << shown.out;
  }
}

// With an untracked copy of the tracked file that sorts before it, a command given the id acts
// on the tracked file alone: the copy is left as it is.
TEST(FileRoad, TheFileOfAnIdIsTheTrackedOne) {
  struct Case {
    std::vector<std::string> args;  // "{id}" names the workflow
    std::function<void(RepoServer&, const std::string& id, const fs::path& tracked)> check;
    // Whether the copy stays where it is: a store that writes the id's pair keeps the copy's
    // edit under .n8n/backup/ instead, as it does with every other file of the id.
    bool copy_stays = true;
  };
  const Case cases[] = {
      {{"workflow", "rm", "{id}", "--yes"},
       [](RepoServer& f, const std::string& id, const fs::path& tracked) {
         EXPECT_FALSE(f.n8n.workflow(id).has_value());
         EXPECT_FALSE(fs::exists(tracked));
         EXPECT_FALSE(fs::exists(fixture::sidecar_of(tracked)));
         EXPECT_FALSE(fs::exists(f.repo.root() / ".n8n" / "backup")) << "nothing was an edit";
       }},
      {{"activate", "{id}"},
       [](RepoServer& f, const std::string& id, const fs::path& tracked) {
         EXPECT_EQ(f.repo.read_json(tracked)["active"], true);
         // The tracked file's base is the server's copy: its next edit pushes.
         f.repo.edit_set_node(tracked, "after activate");
         auto pushed = f.repo.run({"push", id});
         EXPECT_EQ(pushed.exit_code, 0) << pushed.out << pushed.err;
         EXPECT_TRUE(has(f.n8n.workflow(id)->dump(), "after activate"));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RepoServer f;
    const std::string id = f.add("Flow", "flow-hook");
    ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
    const fs::path tracked = *f.repo.file_of(id);
    const fs::path copy = f.repo.workflows() / "a" / tracked.filename();
    Json edited = f.repo.read_json(tracked);
    edited["nodes"][0]["parameters"]["note"] = "the copy's own";
    f.repo.write(copy, compact_json(edited));
    const std::string copy_bytes = f.repo.read(copy);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "{id}") a = id;
    auto r = f.repo.run(args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    if (c.copy_stays) {
      EXPECT_EQ(f.repo.read(copy), copy_bytes) << "the copy was acted on";
    } else {
      bool kept = fs::exists(copy) && f.repo.read(copy) == copy_bytes;
      if (fs::exists(f.repo.root() / ".n8n" / "backup"))
        for (const auto& entry : fs::directory_iterator(f.repo.root() / ".n8n" / "backup"))
          kept = kept || f.repo.read(entry.path()) == copy_bytes;
      EXPECT_TRUE(kept) << "the copy's edit was lost";
    }
    c.check(f, id, tracked);
  }
}

// Two edited files whose sidecars tie one id to one instance: every command that names the id, or
// either file, stops before any request or write and names both files.
TEST(FileRoad, AnIdTrackedByTwoFilesIsRefused) {
  RepoServer f;
  const std::string id = f.add("Orders", "orders-hook");
  ASSERT_EQ(f.repo.run({"pull", id}).exit_code, 0);
  const fs::path main = *f.repo.file_of(id);
  const fs::path variant = f.repo.workflows() / "variants" / main.filename();
  f.repo.write(variant, f.repo.read(main));
  f.repo.write(fixture::sidecar_of(variant), f.repo.read(fixture::sidecar_of(main)));
  // Both edited: whichever a command acted through, the other's edit would be lost.
  f.repo.edit_set_node(variant, "variant edit");
  f.repo.edit_set_node(main, "main edit");
  const std::string says = "`" + id + "` on `local` is tracked by 2 files: " + main.string() + ", " +
                           variant.string() + "; keep one and move the others out of the workflow folder.";
  const std::vector<std::vector<std::string>> lines = {
      {"push", id}, {"push", variant.string()}, {"push", main.string()}, {"diff", id, "--refresh"},
      {"get", id}, {"activate", id}, {"deactivate", id}, {"archive", id}, {"unarchive", id},
      {"node", "set-remote", id, "Set", "mode", "raw"}, {"secret", "extract", id, "Set"},
      {"workflow", "rm", id, "--yes"}, {"workflow", "rm", variant.string(), "--yes"},
      {"workflow", "execute", id, "--no-wait"}, {"credential", "ls", "--workflow", id},
      {"runs", "ls", "--workflow", id}, {"runs", "stats", id}, {"runs", "stats", main.string()},
      {"push", "orders"}, {"activate", "orders"}, {"activate", "Orders"}};
  const auto before = tree_state(f.repo.root());
  f.n8n.clear_requests();
  for (const auto& args : lines) {
    SCOPED_TRACE(joined(args));
    auto r = f.repo.run(args);
    EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
    EXPECT_TRUE(has(r.err, says)) << r.err;
    EXPECT_EQ(f.n8n.request_count(), 0u);
  }
  EXPECT_EQ(tree_state(f.repo.root()), before);
}


namespace {

// A repository of two instances, `local` and `peer`, tracking an edited workflow on each. With
// `synced`, its workflow folder is a link to a synced folder in a home folder that holds an
// n8n.toml of its own (a stray init), whose `local` and `peer` are other servers holding
// workflows of the same ids.
struct TwoInstances {
  FakeN8n our_peer, stray, stray_peer;
  RepoServer f{{{"peer", our_peer.base_url()}}};
  TempDir home;
  std::string ours, peers;
  fs::path synced;

  explicit TwoInstances(bool linked) {
    for (const auto& [k, v] : our_peer.wflo_env("peer")) f.repo.env[k] = v;
    if (linked) {
      f.repo.write(home.path() / "n8n.toml",
                   fixture::local_repo_toml(stray.base_url()) + "\n[instances.peer]\nbase_url = \"" +
                       stray_peer.base_url() + "\"\napi_version = \"v1\"\n");
      synced = home.path() / "Sync" / "flows";
      fs::create_directories(synced);
      fs::remove_all(f.repo.workflows());
      fs::create_directory_symlink(synced, f.repo.workflows());
    }
    // The other servers hold workflows of the same ids as ours.
    ours = f.add("Ours");
    for (FakeN8n* n : {&our_peer, &stray_peer}) n->add_workflow(FakeN8n::workflow_doc("Filler"));
    peers = our_peer.add_workflow(FakeN8n::workflow_doc("Peers", "peers-hook"))["id"].get<std::string>();
    for (FakeN8n* other : {&stray, &stray_peer}) other->add_workflow(FakeN8n::workflow_doc("Not ours"));
    EXPECT_EQ(f.repo.run({"pull", ours}).exit_code, 0);
    EXPECT_EQ(f.repo.run({"pull", peers, "--instance", "peer"}).exit_code, 0);
    for (const std::string* id : {&ours, &peers}) names[*id] = "workflows/" + f.repo.file_of(*id)->filename().string();
    f.repo.edit_set_node(*f.repo.file_of(ours), "our edit");
    f.repo.edit_set_node(*f.repo.file_of(peers), "peer edit");
    for (FakeN8n* n : {&f.n8n, &our_peer, &stray, &stray_peer}) n->clear_requests();
  }

  // The file's name below the repository root, as a user types it (as pulled).
  std::map<std::string, std::string> names;
  const std::string& typed(const std::string& id) const { return names.at(id); }
  std::size_t stray_requests() const { return stray.request_count() + stray_peer.request_count(); }
};

// Every command that takes a file, those that remove it last, so each line runs on the file.
std::vector<std::vector<std::string>> removals_last() {
  std::vector<std::vector<std::string>> lines = file_commands();
  std::stable_partition(lines.begin(), lines.end(),
                        [](const auto& l) { return !(l[0] == "workflow" && l[1] == "rm"); });
  return lines;
}

// A run's output with this fixture's roots and servers in words, so runs of two fixtures compare.
std::string in_words(std::string text, const TwoInstances& t) {
  const std::vector<std::pair<std::string, std::string>> words = {
      {t.synced.empty() ? std::string("\x01") : t.synced.string(), "<folder>"},
      {fs::canonical(t.f.repo.root()).string(), "<root>"},
      {t.f.repo.root().string(), "<root>"},
      {t.f.n8n.base_url(), "<local>"},
      {t.our_peer.base_url(), "<peer>"}};
  for (const auto& [from, to] : words)
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  // The time a backup is named by.
  static const std::regex stamp(R"(\.\d{8}T\d{6}Z)");
  return std::regex_replace(text, stamp, ".<time>");
}

// Whether wflo may run in a mount namespace of its own here (no root needed).
bool can_bind_mount() {
  static const bool can = run_wflo({.args = {"--version"}, .launcher = {"unshare", "-rm", "/bin/sh", "-c",
                                                                        "exec \"$@\"", "sh"}})
                              .exit_code == 0;
  return can;
}

}  // namespace

// With the workflow folder a link to a synced folder below another n8n.toml, every command that
// takes a file takes `workflows/FILE` as this repository's: it does exactly what it does in a
// repository whose folder is its own, on this repository's servers, and the other one's servers
// hear nothing, its alias `peer` included.
TEST(FileRoad, AFileInALinkedWorkflowFolderIsThisRepositorys) {
  TwoInstances plain(false), linked(true);
  const fs::path stray_config = linked.home.path() / "n8n.toml";
  const std::string stray_before = linked.f.repo.read(stray_config);
  for (const std::string* id : {&plain.ours, &plain.peers}) {
    for (const auto& line : removals_last()) {
      const std::string file = plain.typed(*id);
      ASSERT_EQ(linked.typed(*id), file);
      const std::vector<std::string> args = with_file(line, file);
      SCOPED_TRACE(joined(args));
      auto want = plain.f.repo.run(args);
      auto got = linked.f.repo.run(args);
      EXPECT_FALSE(has(got.err, "lies in the repository")) << got.err;
      EXPECT_EQ(got.exit_code, want.exit_code) << got.out << got.err;
      EXPECT_EQ(in_words(got.out, linked), in_words(want.out, plain));
      EXPECT_EQ(in_words(got.err, linked), in_words(want.err, plain));
      EXPECT_EQ(linked.stray_requests(), 0u);
    }
  }
  EXPECT_EQ(linked.f.n8n.request_count(), plain.f.n8n.request_count());
  EXPECT_EQ(linked.our_peer.request_count(), plain.our_peer.request_count());
  EXPECT_GT(linked.our_peer.request_count(), 0u);
  EXPECT_EQ(linked.f.repo.read(stray_config), stray_before);
  EXPECT_FALSE(fs::exists(linked.home.path() / ".n8n")) << "the stray repository was written";
}

// The same repository reached by a second path is this repository: its root bind-mounted
// elsewhere or linked to, one of the two given as --repo-root and its files named below the
// other; with its own workflow folder and with the folder linked as above.
TEST(FileRoad, TheRepositoryByASecondPathIsThisOne) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked folder" : "own folder");
    TwoInstances t(linked);
    TempDir beside;
    const fs::path root = t.f.repo.root();
    const fs::path link = beside.path() / "link-to-repo";
    fs::create_directory_symlink(root, link);
    const fs::path mounted = beside.path() / "mounted";
    fs::create_directories(mounted);
    struct Way {
      std::string name;
      fs::path repo_root;   // as given
      fs::path file_below;  // the root the file is named below
      bool bind = false;
    };
    const Way ways[] = {
        {"--repo-root through a link", link, root},
        {"a file through a linked root", root, link},
        {"--repo-root a bind mount", mounted, root, true},
        {"a file through a bind mount", root, mounted, true},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(way.name);
      if (way.bind && !can_bind_mount()) {
        std::cerr << "no mount namespace here: " << way.name << " not checked\n";
        continue;
      }
      std::vector<std::string> launcher;
      if (way.bind)
        launcher = {"unshare", "-rm", "/bin/sh", "-c", "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                    "sh", root.string(), mounted.string()};
      for (const std::string* id : {&t.ours, &t.peers}) {
        const std::string file = (way.file_below / t.typed(*id)).string();
        const std::string note = "note " + way.name + " " + *id;
        const std::vector<std::vector<std::string>> lines = {
            {"diff", file}, {"node", "set", file, "Set", "mode", note}, {"validate", file},
            {"workflow", "show", file}, {"push", file}};
        for (const auto& line : lines) {
          SCOPED_TRACE(joined(line));
          std::vector<std::string> args = {"--repo-root", way.repo_root.string()};
          args.insert(args.end(), line.begin(), line.end());
          auto r = run_wflo({.args = args, .env = t.f.repo.env, .cwd = beside.path(), .launcher = launcher});
          EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
          EXPECT_FALSE(has(r.err, "lies in the repository")) << r.err;
        }
        EXPECT_TRUE(has((*id == t.ours ? t.f.n8n : t.our_peer).workflow(*id)->dump(), note)) << "pushed";
      }
      EXPECT_EQ(t.stray_requests(), 0u);
    }
    EXPECT_EQ(t.f.repo.run({"status"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(t.home.path() / ".n8n")) << "the stray repository was written";
  }
}

// A file truly in another repository is still refused, with the line to run there: the stray
// home's own file, and a repository inside the linked folder. The line, pasted, acts on that
// repository and its servers; a workflow file given for an id points at this repository's peer.
TEST(FileRoad, TheLineToRunThereActsOnTheRightRepository) {
  TwoInstances t(true);
  const std::map<std::string, std::string> stray_env = [&] {
    auto env = t.f.repo.env;
    for (const auto& [k, v] : t.stray.wflo_env("local")) env[k] = v;
    return env;
  }();
  const std::string& theirs = t.ours;
  const fs::path inner = t.synced / "inner";
  t.f.repo.write(inner / "n8n.toml", fixture::local_repo_toml(t.stray.base_url()));
  for (const fs::path& at : {t.home.path(), inner}) {
    auto r = run_wflo({{"pull", theirs}, stray_env, "", at});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  t.stray.clear_requests();
  struct Case {
    std::string typed;
    fs::path root;  // the repository it lies in
  };
  const Case cases[] = {
      {workflow_file_in(t.home.path() / "workflows").string(), t.home.path()},
      {"workflows/inner/workflows/" + workflow_file_in(inner / "workflows").filename().string(), inner},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string root = fs::canonical(c.root).string();
    const std::string real = fs::canonical(t.f.repo.root() / c.typed).string();
    auto r = t.f.repo.run({"node", "set", c.typed, "Set", "mode", "raw"});
    EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
    const std::string file = c.typed.front() == '/' ? c.typed : (t.f.repo.root() / c.typed).string();
    EXPECT_EQ(r.err, error_line("validation", "`" + file + "` lies in the repository at " + root + ".",
                                "Run `wflo node set " + real + " Set mode raw --repo-root " + root + "`."));
    auto there = run_wflo({{"node", "set", real, "Set", "mode", "raw", "--repo-root", root}, stray_env, "",
                           t.f.repo.root()});
    EXPECT_EQ(there.exit_code, 0) << there.out << there.err;
    EXPECT_TRUE(has(t.f.repo.read(real), "\"mode\": \"raw\"")) << "changed in that repository";
  }
  EXPECT_EQ(t.stray.request_count(), 0u);
  // A workflow file where an id belongs: the line it gives acts on this repository's `peer`.
  auto refused = t.f.repo.run({"activate", t.typed(t.peers)});
  EXPECT_EQ(refused.exit_code, 2) << refused.out << refused.err;
  const std::string line = "wflo activate " + t.peers + " --instance peer";
  EXPECT_TRUE(has(refused.err, "run `" + line + "`.")) << refused.err;
  auto pasted = t.f.repo.run({"activate", t.peers, "--instance", "peer"});
  EXPECT_EQ(pasted.exit_code, 0) << pasted.out << pasted.err;
  EXPECT_EQ(t.our_peer.workflow(t.peers)->at("active"), true);
  EXPECT_EQ(t.stray_requests(), 0u);
  EXPECT_EQ(t.f.n8n.request_count(), 0u);
}

}  // namespace file_road_cases
