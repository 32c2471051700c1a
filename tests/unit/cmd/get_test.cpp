#include <gtest/gtest.h>

#include "support/repo_server.h"

namespace get_test {

namespace {

// U+009B is the one-byte form of CSI: "\xC2\x9B" "31m" turns a terminal red.
constexpr const char* kCsi = "\xC2\x9B";

bool has_c1(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  return false;
}

TEST(GetText, ControlCharactersFromTheServerOnATerminal) {
  RepoServer fx;
  Json doc = FakeN8n::workflow_doc(std::string("Red") + kCsi + "31m");
  doc["nodes"][1]["name"] = std::string("Set") + kCsi + "2J";
  doc["connections"]["Manual Trigger"]["main"][0][0]["node"] = doc["nodes"][1]["name"];
  const std::string id = fx.n8n.add_workflow(doc)["id"];
  const std::string node = doc["nodes"][1]["name"];
  const std::vector<std::vector<std::string>> views = {{}, {"--node", node}, {"--nodes"}, {"--connections"}};
  for (const auto& view : views) {
    std::vector<std::string> args = {"--output", "text", "get", id};
    args.insert(args.end(), view.begin(), view.end());
    SCOPED_TRACE(view.empty() ? "workflow" : view[0]);
    for (bool terminal : {true, false}) {
      CapturedContext cap;
      cap.ctx.out_is_terminal = terminal;
      ASSERT_TRUE(fx.run_in_process(args, cap).ok()) << cap.err;
      EXPECT_EQ(has_c1(cap.out), !terminal) << cap.out;
      EXPECT_EQ(cap.out.find("\xEF\xBF\xBD") != std::string::npos, terminal) << cap.out;
    }
  }
  CapturedContext json;  // JSON is never changed
  json.ctx.out_is_terminal = true;
  ASSERT_TRUE(fx.run_in_process({"--json", "get", id}, json).ok());
  EXPECT_EQ(json.envelope_data()["workflow"]["name"], doc["name"]);
}

}  // namespace

}  // namespace get_test
