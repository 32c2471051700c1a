// A test seam: the kill -9 tests stop the program at a named point of the store and push code
// to show what an interruption there leaves behind.
//
//   WFLO_TEST_CRASH_AT=<point>      dies (SIGKILL) the first time <point> is reached
//   WFLO_TEST_CRASH_AT=<point>:<n>  dies the n-th time
//
// Points: "write-temp" (a file's temporary copy is written, not yet renamed), "write-renamed"
// (it has just been renamed into place), "store-snapshot" and "store-file" (a stored workflow's
// base snapshot, then its file, is in place; the sidecar is not yet), "push-put" (a push's PUT
// landed, nothing stored yet), "rm-remote" (the remote delete of `workflow rm` answered) and
// "rm-unlink" (one of its local files is gone). The judged removal of a workflow file reaches
// "remove-judged" just before it moves the file aside and "remove-aside" once it has, before it
// reads what it moved.
// The moments of a create request (`workflow create`, `secret extract`) have names of their own,
// so that a test's kill does not move when a write is added: "create-answered" and
// "extract-answered" (the server answered, its id not yet recorded), "create-recorded" and
// "extract-recorded" (the id is recorded), "create-stored" (the workflow is stored, the draft
// still there), "create-draft-removed" (the draft is gone; activation and the record's removal
// follow) and "extract-rewritten" (the node uses the credential; the record is not yet removed).
// Unset, the variable is read once and every point is a single test of a cached flag.
//
//   WFLO_TEST_FLUSH_FAIL=<cause>    the end-of-command flush of written files fails with <cause>
//   WFLO_TEST_NO_RENAME_FLAGS=1     every rename with a flag (exchange, no-replace) is refused
//                                   with EINVAL, as on a file system that has none (NFS)
//   WFLO_TEST_HOLD_READ=<path>      the first read of the file <path> creates <path>.held and waits
//                                   while it is there (30 s at most): a test holds a walk on a file
//   WFLO_TEST_VANISH=<name>[:<n>]   the n-th listing of a folder (1st by default) that lists an
//                                   entry named <name> takes it away right after the listing,
//                                   before anything looks at it: an entry renamed away during a
//                                   walk. A file is unlinked; a folder is renamed, whole, into
//                                   the repository's .n8n/vanished/
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

void crash_point(std::string_view point);

// In-process tests run `hook` at every point reached (none: the default).
void set_crash_point_hook(std::function<void(std::string_view point)> hook);

// The cause set by WFLO_TEST_FLUSH_FAIL, if any.
std::optional<std::string> injected_flush_failure();

// Whether WFLO_TEST_NO_RENAME_FLAGS is set (read at every rename, so in-process tests can set it).
bool rename_flags_refused();

// Waits here while WFLO_TEST_HOLD_READ names `path` and its ".held" mark stands.
void read_hold_point(const std::string& path);

// Every folder listing calls this with each entry it listed, before it looks at any of them
// (WFLO_TEST_VANISH).
void listed_entry_point(const std::string& dir, std::string_view name);
