// Every generator reads the same flattened view of the table: for each command path, the words
// to offer, the options that take a value (so the walk skips their values), the value lists,
// and the subcommand steps (hidden aliases included, so `wflo list --<tab>` still works).
#include "completion.h"

#include <utility>
#include <vector>

namespace {

struct Word {
  std::string text;
  std::string help;
};

struct Node {
  std::string path;  // "" for the root
  std::vector<Word> words;
  std::vector<std::pair<std::string, std::vector<std::string>>> value_options;  // option, choices
  std::vector<std::pair<std::string, std::string>> steps;  // word -> child path
};

void add_options(Node& n, const CommandSpec& cmd) {
  for (const auto& a : cmd.args) {
    if (a.hidden) continue;
    std::vector<std::string> choices;
    for (const auto& v : a.values) choices.push_back(v.name);
    if (a.positional()) {
      for (const auto& c : choices) n.words.push_back({c, ""});
      continue;
    }
    std::vector<std::string> names = {"--" + a.long_name};
    for (const auto& alias : a.aliases) names.push_back("--" + alias);
    if (a.short_name) names.push_back(std::string("-") + a.short_name);
    for (const auto& name : names) {
      n.words.push_back({name, a.help});
      if (a.takes_value()) n.value_options.push_back({name, choices});
    }
  }
}

void collect(const CommandSpec& cmd, const CommandSpec& root, const std::string& path, std::vector<Node>& out) {
  Node n;
  n.path = path;
  for (const auto& sub : cmd.subcommands) {
    n.words.push_back({sub.name, sub.about});
    std::string child = path.empty() ? sub.name : path + " " + sub.name;
    n.steps.push_back({sub.name, child});
    for (const auto& alias : sub.hidden_aliases) n.steps.push_back({alias, child});
  }
  if (cmd.is_group()) n.words.push_back({"help", "Print this message or the help of the given subcommand(s)"});
  if (&cmd != &root) add_options(n, cmd);
  add_options(n, root);
  n.words.push_back({"--help", "Print help"});
  if (&cmd == &root) n.words.push_back({"--version", "Print version"});
  out.push_back(std::move(n));
  for (const auto& sub : cmd.subcommands)
    collect(sub, root, path.empty() ? sub.name : path + " " + sub.name, out);
}

std::vector<Node> flatten(const CommandSpec& root) {
  std::vector<Node> out;
  collect(root, root, "", out);
  return out;
}

// Single-quoted literal for POSIX shells: ' becomes '\''.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Single-quoted literal where a quote is doubled (PowerShell, elvish).
std::string doubled_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// fish: backslash escapes ' and \ inside single quotes.
std::string fish_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The helper functions shared by bash and zsh: both read this POSIX `case` syntax.
std::string posix_helpers(const std::vector<Node>& nodes, const std::string& fn) {
  std::string out = fn + "_step() {\n    case \"$1|$2\" in\n";
  for (const auto& n : nodes)
    for (const auto& [word, child] : n.steps) out += "        " + sh_quote(n.path + "|" + word) + ") echo " + sh_quote(child) + " ;;\n";
  out += "    esac\n}\n\n" + fn + "_takes_value() {\n    case \"$1|$2\" in\n";
  for (const auto& n : nodes)
    for (const auto& [opt, choices] : n.value_options) out += "        " + sh_quote(n.path + "|" + opt) + ") return 0 ;;\n";
  out += "    esac\n    return 1\n}\n\n" + fn + "_values() {\n    case \"$1|$2\" in\n";
  for (const auto& n : nodes)
    for (const auto& [opt, choices] : n.value_options)
      if (!choices.empty()) out += "        " + sh_quote(n.path + "|" + opt) + ") echo " + sh_quote(join_words(choices)) + " ;;\n";
  out += "    esac\n}\n\n" + fn + "_words() {\n    case \"$1\" in\n";
  for (const auto& n : nodes) {
    std::vector<std::string> words;
    for (const auto& w : n.words) words.push_back(w.text);
    out += "        " + sh_quote(n.path) + ") echo " + sh_quote(join_words(words)) + " ;;\n";
  }
  out += "    esac\n}\n\n";
  // The walk over the words before the cursor: options and their values are skipped.
  out += fn + "_walk() {\n"
         "    local cmdpath=\"\" skip=0 w next\n"
         "    for w in \"$@\"; do\n"
         "        if [ \"$skip\" = 1 ]; then skip=0; continue; fi\n"
         "        case \"$w\" in\n"
         "            --*=*) continue ;;\n"
         "            -*) if " + fn + "_takes_value \"$cmdpath\" \"$w\"; then skip=1; fi; continue ;;\n"
         "        esac\n"
         "        next=\"$(" + fn + "_step \"$cmdpath\" \"$w\")\"\n"
         "        if [ -n \"$next\" ]; then cmdpath=\"$next\"; fi\n"
         "    done\n"
         "    echo \"$cmdpath\"\n"
         "}\n\n";
  return out;
}

std::string bash_script(const std::vector<Node>& nodes, const std::string& program) {
  const std::string fn = "_" + program;
  std::string out = "# bash completion for " + program + "\n\n" + posix_helpers(nodes, fn);
  out += fn + "() {\n"
         "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" cmdpath vals\n"
         "    if [ \"$COMP_CWORD\" -gt 0 ]; then prev=\"${COMP_WORDS[COMP_CWORD-1]}\"; fi\n"
         "    cmdpath=\"$(" + fn + "_walk \"${COMP_WORDS[@]:1:COMP_CWORD-1}\")\"\n"
         "    if [ \"$COMP_CWORD\" -gt 1 ] && " + fn + "_takes_value \"$cmdpath\" \"$prev\"; then\n"
         "        vals=\"$(" + fn + "_values \"$cmdpath\" \"$prev\")\"\n"
         "        if [ -n \"$vals\" ]; then\n"
         "            mapfile -t COMPREPLY < <(compgen -W \"$vals\" -- \"$cur\")\n"
         "        else\n"
         "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
         "        fi\n"
         "        return 0\n"
         "    fi\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"$(" + fn + "_words \"$cmdpath\")\" -- \"$cur\")\n"
         "    return 0\n"
         "}\n\n"
         "complete -F " + fn + " -o bashdefault -o default " + program + "\n";
  return out;
}

std::string zsh_script(const std::vector<Node>& nodes, const std::string& program) {
  const std::string fn = "_" + program;
  std::string out = "#compdef " + program + "\n\n" + posix_helpers(nodes, fn);
  out += fn + "() {\n"
         "    local cur=\"${words[CURRENT]}\" prev=\"${words[CURRENT-1]}\" cmdpath vals\n"
         "    cmdpath=\"$(" + fn + "_walk \"${(@)words[2,CURRENT-1]}\")\"\n"
         "    if (( CURRENT > 2 )) && " + fn + "_takes_value \"$cmdpath\" \"$prev\"; then\n"
         "        vals=\"$(" + fn + "_values \"$cmdpath\" \"$prev\")\"\n"
         "        if [[ -n \"$vals\" ]]; then\n"
         "            compadd -- ${=vals}\n"
         "        else\n"
         "            _files\n"
         "        fi\n"
         "        return\n"
         "    fi\n"
         "    vals=\"$(" + fn + "_words \"$cmdpath\")\"\n"
         "    compadd -- ${=vals}\n"
         "}\n\n"
         "if [ \"$funcstack[1]\" = \"" + fn + "\" ]; then\n"
         "    " + fn + " \"$@\"\n"
         "else\n"
         "    compdef " + fn + " " + program + "\n"
         "fi\n";
  return out;
}

std::string fish_script(const std::vector<Node>& nodes, const std::string& program) {
  const std::string fn = "__" + program;
  std::string out = "# fish completion for " + program + "\n\n";
  out += "function " + fn + "_step\n    switch \"$argv[1]|$argv[2]\"\n";
  for (const auto& n : nodes)
    for (const auto& [word, child] : n.steps)
      out += "        case " + fish_quote(n.path + "|" + word) + "\n            echo " + fish_quote(child) + "\n";
  out += "    end\nend\n\nfunction " + fn + "_takes_value\n    switch \"$argv[1]|$argv[2]\"\n";
  for (const auto& n : nodes)
    for (const auto& [opt, choices] : n.value_options)
      out += "        case " + fish_quote(n.path + "|" + opt) + "\n            return 0\n";
  out += "    end\n    return 1\nend\n\n";
  out += "function " + fn + "_path\n"
         "    set -l cmdpath ''\n"
         "    set -l skip 0\n"
         "    for w in (commandline -opc)[2..-1]\n"
         "        if test $skip = 1\n            set skip 0\n            continue\n        end\n"
         "        switch $w\n"
         "            case '--*=*'\n                continue\n"
         "            case '-*'\n"
         "                if " + fn + "_takes_value \"$cmdpath\" $w\n                    set skip 1\n                end\n"
         "                continue\n"
         "        end\n"
         "        set -l next (" + fn + "_step \"$cmdpath\" $w)\n"
         "        if test -n \"$next\"\n            set cmdpath $next\n        end\n"
         "    end\n"
         "    echo $cmdpath\n"
         "end\n\n"
         "function " + fn + "_path_is\n    test \"$(" + fn + "_path)\" = \"$argv[1]\"\nend\n\n";
  for (const auto& n : nodes) {
    std::string cond = "-n " + fish_quote(fn + "_path_is " + fish_quote(n.path));
    for (const auto& w : n.words) {
      bool wants_file = false;
      for (const auto& [opt, choices] : n.value_options) wants_file = wants_file || (opt == w.text && choices.empty());
      std::string line = "complete -c " + program + (wants_file ? " " : " -f ") + cond;
      if (w.text.starts_with("--")) {
        line += " -l " + w.text.substr(2);
      } else if (w.text.size() == 2 && w.text[0] == '-') {
        line += " -s " + w.text.substr(1);
      } else {
        line += " -a " + fish_quote(w.text);
      }
      for (const auto& [opt, choices] : n.value_options)
        if (opt == w.text) line += " -r" + (choices.empty() ? std::string(" -F") : " -a " + fish_quote(join_words(choices)));
      if (!w.help.empty()) line += " -d " + fish_quote(w.help);
      out += line + "\n";
    }
  }
  return out;
}

std::string powershell_script(const std::vector<Node>& nodes, const std::string& program) {
  std::string out = "using namespace System.Management.Automation\n\n";
  out += "Register-ArgumentCompleter -Native -CommandName " + doubled_quote(program) + " -ScriptBlock {\n";
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n    $steps = @{\n";
  for (const auto& n : nodes)
    for (const auto& [word, child] : n.steps) out += "        " + doubled_quote(n.path + "|" + word) + " = " + doubled_quote(child) + "\n";
  out += "    }\n    $valueOptions = @{\n";
  for (const auto& n : nodes)
    for (const auto& [opt, choices] : n.value_options) {
      out += "        " + doubled_quote(n.path + "|" + opt) + " = @(";
      for (std::size_t i = 0; i < choices.size(); ++i) out += (i ? ", " : "") + doubled_quote(choices[i]);
      out += ")\n";
    }
  out += "    }\n    $words = @{\n";
  for (const auto& n : nodes) {
    out += "        " + doubled_quote(n.path) + " = @(\n";
    for (const auto& w : n.words)
      out += "            @(" + doubled_quote(w.text) + ", " + doubled_quote(w.help.empty() ? w.text : w.help) + ")\n";
    out += "        )\n";
  }
  out += "    }\n\n"
         "    $path = ''\n"
         "    $skip = $false\n"
         "    $prev = ''\n"
         "    # Words wholly before the cursor; the word being typed is left out.\n"
         "    $elements = @($commandAst.CommandElements | Where-Object { $_.Extent.EndOffset -lt $cursorPosition })\n"
         "    for ($i = 1; $i -lt $elements.Count; $i++) {\n"
         "        $w = $elements[$i].ToString()\n"
         "        $prev = $w\n"
         "        if ($skip) { $skip = $false; continue }\n"
         "        if ($w -like '--*=*') { continue }\n"
         "        if ($w.StartsWith('-')) {\n"
         "            if ($valueOptions.ContainsKey(\"$path|$w\")) { $skip = $true }\n"
         "            continue\n"
         "        }\n"
         "        if ($steps.ContainsKey(\"$path|$w\")) { $path = $steps[\"$path|$w\"] }\n"
         "    }\n\n"
         "    if ($skip -and $valueOptions.ContainsKey(\"$path|$prev\")) {\n"
         "        $valueOptions[\"$path|$prev\"] | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
         "            [CompletionResult]::new($_, $_, [CompletionResultType]::ParameterValue, $_)\n"
         "        }\n"
         "        return\n"
         "    }\n"
         "    $words[$path] | Where-Object { $_[0] -like \"$wordToComplete*\" } | ForEach-Object {\n"
         "        $type = if ($_[0].StartsWith('-')) { [CompletionResultType]::ParameterName } else { [CompletionResultType]::ParameterValue }\n"
         "        [CompletionResult]::new($_[0], $_[0], $type, $_[1])\n"
         "    }\n"
         "}\n";
  return out;
}

std::string elvish_script(const std::vector<Node>& nodes, const std::string& program) {
  std::string out = "use str\n\n";
  out += "set edit:completion:arg-completer[" + program + "] = {|@words|\n    var steps = [\n";
  for (const auto& n : nodes)
    for (const auto& [word, child] : n.steps) out += "        &" + doubled_quote(n.path + "|" + word) + "=" + doubled_quote(child) + "\n";
  out += "    ]\n    var value-options = [\n";
  for (const auto& n : nodes)
    for (const auto& [opt, choices] : n.value_options) {
      out += "        &" + doubled_quote(n.path + "|" + opt) + "=[";
      for (std::size_t i = 0; i < choices.size(); ++i) out += (i ? " " : "") + doubled_quote(choices[i]);
      out += "]\n";
    }
  out += "    ]\n    var candidates = [\n";
  for (const auto& n : nodes) {
    out += "        &" + doubled_quote(n.path) + "=[";
    for (std::size_t i = 0; i < n.words.size(); ++i) out += (i ? " " : "") + doubled_quote(n.words[i].text);
    out += "]\n";
  }
  out += "    ]\n"
         "    var path = ''\n"
         "    var skip = $false\n"
         "    var prev = ''\n"
         "    for w $words[1..(- (count $words) 1)] {\n"
         "        set prev = $w\n"
         "        if $skip {\n            set skip = $false\n            continue\n        }\n"
         "        if (str:has-prefix $w '-') {\n"
         "            if (and (not (str:contains $w '=')) (has-key $value-options $path'|'$w)) {\n"
         "                set skip = $true\n"
         "            }\n"
         "            continue\n"
         "        }\n"
         "        if (has-key $steps $path'|'$w) {\n            set path = $steps[$path'|'$w]\n        }\n"
         "    }\n"
         "    if (and $skip (has-key $value-options $path'|'$prev)) {\n"
         "        put $@value-options[$path'|'$prev]\n"
         "        return\n"
         "    }\n"
         "    put $@candidates[$path]\n"
         "}\n";
  return out;
}

}  // namespace

std::string completion_script(CompletionShell shell, const CommandSpec& root, const std::string& program) {
  auto nodes = flatten(root);
  switch (shell) {
    case CompletionShell::Bash: return bash_script(nodes, program);
    case CompletionShell::Zsh: return zsh_script(nodes, program);
    case CompletionShell::Fish: return fish_script(nodes, program);
    case CompletionShell::Powershell: return powershell_script(nodes, program);
    case CompletionShell::Elvish: return elvish_script(nodes, program);
  }
  return "";
}
