// Checks that a change goes out once and a create makes one workflow, run through a forwarder on
// 127.0.0.1 in front of a server (the in-process fake, or the real n8n that tests/e2e/run.sh
// started): the forwarder passes each request on and can act between the server's answer and
// the moment that answer would reach wflo.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "api.h"

struct Backend {
  std::string base_url, api_key;
};

// A client of the server with its API key.
ApiClient backend_client(const Backend& server);
// The ids the server lists under exactly `name`.
std::vector<std::string> workflow_ids_named(const Backend& server, const std::string& name);

// For `push`, `push --all` and `node set-remote`: the PUT goes on to the server, another client
// saves an edit of its own, and the PUT's answer is dropped. The PUT reaches the server once, the
// other client's edit stays, wflo says the workflow may have been updated, and running it again
// compares before it sends (push: a conflict; set-remote: no change).
void expect_a_lost_put_reverts_nothing(const Backend& server);

// A pull of the new id runs while the create's answer is held back: the create finishes as its
// own, and after running it again the server holds one workflow of that name.
void expect_a_pull_during_the_create_makes_one_workflow(const Backend& server);

// The create's answer is held while another process comes to track the new id (`pull <id>`,
// `pull --all`, a file of that id written by hand), then dropped: the same command run again
// finds that workflow as its own and posts nothing; the server holds one workflow of the name.
void expect_a_lost_answer_while_the_new_id_is_tracked_makes_one_workflow(const Backend& server);

// The create is held on its way to the server while wflo is killed (one create, and several at
// once); the same commands run again at once wait for it to land, find it and post nothing. The
// longest wait of a re-run goes to `longest` (for the report of the real server's case).
void expect_a_create_killed_while_posting_makes_one_workflow(const Backend& server,
                                                             std::chrono::milliseconds& longest);
