#include "cli.h"

#include "output.h"

std::variant<Cli, ParseFailure> parse_cli(const std::vector<std::string>& args) {
  static const std::string help =
      "Human- and agent-friendly CLI for n8n workflows\n\nUsage: wflo [OPTIONS] <COMMAND>\n";
  if (args.empty()) return ParseFailure{ParseFailure::Kind::Error, help};
  if (args[0] == "--version" || args[0] == "-V")
    return ParseFailure{ParseFailure::Kind::Version, "wflo " + std::string(kVersion) + "\n"};
  if (args[0] == "--help" || args[0] == "-h") return ParseFailure{ParseFailure::Kind::Help, help};
  return ParseFailure{ParseFailure::Kind::Error, "error: unrecognized subcommand\n"};
}
