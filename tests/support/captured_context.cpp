/*
 * Builds a command context whose output, input, environment, secrets and clock are fields of one
 * test object. The constructor puts callbacks into ctx that refer back to those fields, so a test
 * may change a field after construction and the next call sees it. Output gathers in out and err,
 * where envelope_data() and expect_notes() check it. EnvTable and secret_sources() also serve code
 * that is tested without a context.
 */
#include "support/captured_context.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/fixtures.h"

std::chrono::system_clock::time_point CapturedContext::default_instant() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1767323045));
}

void EnvTable::set(const std::string& name, std::optional<std::string> value) {
  if (value) vars_[name] = std::move(*value);
  else vars_.erase(name);
}

void EnvTable::set(const std::map<std::string, std::string>& vars) {
  for (const auto& [name, value] : vars) vars_[name] = value;
}

std::optional<std::string> EnvTable::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

EnvLookup EnvTable::lookup() const {
  // Captures the table's address, so the table must stay in place for as long as the lookup is
  // used.
  return [this](std::string_view name) { return get(name); };
}

SecretSources secret_sources(const EnvTable& env, SecretStore& store) {
  return {env.lookup(), [&store]() -> SecretStore& { return store; }, [](CommandLine line) { return line.text(); }};
}

namespace {

// Standard input of a captured context, read from the context's own fields at each call.
class CapturedInput final : public Input {
 public:
  CapturedInput(std::string& text, const bool& terminal, std::deque<std::string>& answers)
      : text_(text), terminal_(terminal), answers_(answers) {}

  bool is_terminal() override { return terminal_; }
  Text read_all() override { return std::exchange(text_, std::string()); }
  // What was typed or pasted up to end of input.
  Text read_typed(const Ask& ask) override {
    if (!ask()) return fail("the question could not be written");
    return read_all();
  }
  Result<std::optional<std::string>, std::string> read_answer(bool, const Ask& ask) override {
    // The question goes out before an answer is taken, so a failed write leaves the scripted
    // answers as they were.
    if (!ask()) return fail("the question could not be written");
    // nullopt stands for ended input, unlike an empty string, which is a line with nothing typed.
    if (answers_.empty()) return std::optional<std::string>();
    std::string answer = std::move(answers_.front());
    answers_.pop_front();
    return std::optional<std::string>(std::move(answer));
  }

 private:
  std::string& text_;
  const bool& terminal_;
  std::deque<std::string>& answers_;
};

}  // namespace

CapturedContext::CapturedContext(std::optional<std::filesystem::path> repo_root, bool json, bool quiet) {
  ctx.repo_root = std::move(repo_root);
  ctx.json = json;
  ctx.quiet = quiet;
  ctx.out_sink = [this](std::string_view text) {
    if (out_write_error) out_unwritten = out_write_error;
    else out.append(text);
  };
  ctx.err_sink = [this](std::string_view text) { err.append(text); };
  ctx.env_lookup = env.lookup();
  input_ = std::make_unique<CapturedInput>(stdin_text, stdin_is_terminal, answers);
  ctx.stdin_source = input_.get();
  ctx.secret_store = &secret_store;
  ctx.clock = [this] { return instant; };
  // Sleeping moves the clock, so a body that waits for a deadline reaches it.
  ctx.sleeper = [this](std::chrono::milliseconds d) {
    // No real time passes: a 500 ms sleep returns at once with instant 500 ms later.
    sleeps.push_back(d);
    instant += d;
  };
}

void CapturedContext::expect_notes(bool json, const std::vector<std::string>& notes) const {
  if (json) {
    Json expected = Json::array();
    for (const auto& n : notes) expected.push_back(n);
    // JSON mode needs the exact list in order, while text mode below only looks for each line, so
    // extra lines or another order pass there.
    EXPECT_EQ(envelope_data()["notes"], expected);
    return;
  }
  for (const auto& n : notes) EXPECT_NE(err.find(n + "\n"), std::string::npos) << err;
}

Json CapturedContext::envelope_data() const {
  Json envelope = fixture::parse(out);
  // is_object() comes first because value() throws on anything but an object.
  if (!envelope.is_object() || envelope.value("ok", false) != true || !envelope.contains("data")) {
    ADD_FAILURE() << "not a success envelope:\n" << out;
    return Json();
  }
  return envelope["data"];
}

// Leaves stdin_text, answers, instant and out_unwritten alone, so a second run starts at the time
// the first one reached.
void CapturedContext::clear() {
  out.clear();
  err.clear();
  sleeps.clear();
}
