// A test seam: the kill -9 tests stop the program at a named point of the store and push code
// to show what an interruption there leaves behind.
//
//   WFLO_TEST_CRASH_AT=<point>      dies (SIGKILL) the first time <point> is reached
//   WFLO_TEST_CRASH_AT=<point>:<n>  dies the n-th time
//
// Points: "write-temp" (a file's temporary copy is written, not yet renamed), "write-renamed"
// (it has just been renamed into place), "store-snapshot" and "store-file" (a stored workflow's
// base snapshot, then its file, is in place; the sidecar is not yet), "push-put" (a push's PUT
// landed, nothing stored yet), "create-draft-removed" (a create is stored and its draft gone, its
// pending record not yet), "extract-posted" (the credential of `secret extract` is made and
// recorded, the node not yet rewritten), "rm-remote" (the remote delete of `workflow rm`
// answered) and "rm-unlink" (one of its local files is gone).
// Unset, the variable is read once and every point is a single test of a cached flag.
//
//   WFLO_TEST_FLUSH_FAIL=<cause>    the end-of-command flush of written files fails with <cause>
#pragma once
#include <optional>
#include <string>
#include <string_view>

void crash_point(std::string_view point);

// The cause set by WFLO_TEST_FLUSH_FAIL, if any.
std::optional<std::string> injected_flush_failure();
