// Every generator reads the same flattened view of the table: for each command path, the words
// to offer, the options that take a value (so the walk skips their values), what each value and
// each positional slot completes to, and the subcommand steps (hidden aliases included, so
// `wflo list --<tab>` still works).
#include "completion.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Turns a command table into the source of a completion script for one of five shells.
// completion_script flattens the command tree into nodes and hands them to one generator, which
// builds the script as a string. The scripts carry tables keyed by command path and word, and a
// walk over the words already typed uses them to find the current command and whether an option
// still awaits its value. bash and zsh share one walk, while fish, PowerShell and elvish each have
// their own, so a change to the walking rules has to be made in four places.
struct Word {
  std::string text;
  std::string help;
};

// What one value completes to: a fixed list, file names, or nothing to guess (an id, a name).
struct Slot {
  // May be set together with files. The POSIX helpers then test files first and never reach the
  // choices, while fish gets a rule for each.
  std::vector<std::string> choices;
  bool files = false;
};

// words is the full list with help texts, read by PowerShell, elvish and fish. commands and
// options hold parts of it again, because the POSIX helpers offer them separately depending on the
// position. A path is the subcommand names joined by single spaces, and it is the first half of
// the table keys, as in "a b|word".
struct Node {
  std::string path;  // "" for the root
  std::vector<Word> words;  // subcommands, positional choices and options, as offered
  std::vector<std::string> commands;  // subcommands and `help`
  std::vector<std::string> options;
  std::vector<std::pair<std::string, Slot>> value_options;  // option, its value
  std::vector<Slot> positionals;  // in order; the last may take many values
  bool last_many = false;
  std::vector<std::pair<std::string, std::string>> steps;  // word -> child path
};

Slot slot_of(const ArgSpec& a) {
  Slot s;
  for (const auto& v : a.values)
    if (!v.hidden) s.choices.push_back(v.name);
  // Suggestions step in when no visible value is left, which covers both an argument without
  // values and one whose values are all hidden.
  if (s.choices.empty()) s.choices = a.suggestions;
  s.files = a.kind == ArgKind::Path || a.names_file;
  return s;
}

// Appends to what the node already holds. collect calls it for the command first and for the root
// second, so the command's own positionals take the lower slot numbers.
void add_options(Node& n, const CommandSpec& cmd) {
  for (const auto& a : cmd.args) {
    if (a.hidden) continue;
    Slot slot = slot_of(a);
    if (a.positional()) {
      for (const auto& c : slot.choices) n.words.push_back({c, ""});
      n.positionals.push_back(slot);
      // Overwritten for each positional, so it ends up describing the last one added, which is the
      // only one that may repeat.
      n.last_many = a.repeatable;
      continue;
    }
    std::vector<std::string> names = {"--" + a.long_name};
    for (const auto& alias : a.aliases) names.push_back("--" + alias);
    if (a.short_name) names.push_back(std::string("-") + a.short_name);
    // Each spelling gets entries of its own, since the scripts look up the word exactly as typed.
    // An option with one alias and a short form adds three words and, if it takes a value, three
    // value_options with the same slot.
    for (const auto& name : names) {
      n.words.push_back({name, a.help});
      n.options.push_back(name);
      if (a.takes_value()) n.value_options.push_back({name, slot});
    }
  }
}

// Emits the command before its subcommands, so the root is the first node. root is passed down
// unchanged because its options are offered under each command, and it must be the same object
// throughout: the code below tells the root apart by address.
void collect(const CommandSpec& cmd, const CommandSpec& root, const std::string& path, std::vector<Node>& out) {
  Node n;
  n.path = path;
  for (const auto& sub : cmd.subcommands) {
    n.words.push_back({sub.name, sub.about});
    n.commands.push_back(sub.name);
    std::string child = path.empty() ? sub.name : path + " " + sub.name;
    n.steps.push_back({sub.name, child});
    // An alias leads to the same child path as the real name but is left out of words and
    // commands, so it is followed when typed and not offered.
    for (const auto& alias : sub.hidden_aliases) n.steps.push_back({alias, child});
  }
  // help gets no step. The walk therefore stays on the group's path, and a subcommand name typed
  // after help is still followed from there.
  if (cmd.is_group()) {
    n.words.push_back({"help", "Print this message or the help of the given subcommand(s)"});
    n.commands.push_back("help");
  }
  // At the root the two calls would add the same arguments twice, doubling its options and
  // positional slots, so the first is skipped.
  if (&cmd != &root) add_options(n, cmd);
  add_options(n, root);
  n.words.push_back({"--help", "Print help"});
  n.options.push_back("--help");
  if (&cmd == &root) {
    n.words.push_back({"--version", "Print version"});
    n.options.push_back("--version");
  }
  // n is empty after the move; the loop below works from cmd and path alone.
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
  // Closes the literal, adds an escaped quote and opens it again, because a POSIX single-quoted
  // string cannot hold a quote: it's becomes 'it'\''s'.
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
    // The backslash needs escaping as well, or one at the end of the text would escape the closing
    // quote.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The shells split the result on whitespace again, so a word must not contain a space: "a b" would
// be offered as two candidates.
std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The key of positional slot `i` in the value tables; options are keyed by their name.
std::string slot_key(std::size_t i) { return "#" + std::to_string(i); }

// Every value that completes to something: option values and positional slots alike.
std::vector<std::pair<std::string, Slot>> keyed_slots(const Node& n) {
  auto out = n.value_options;
  // The # keeps slot keys apart from option names, which start with a dash, so both kinds can
  // share one table.
  for (std::size_t i = 0; i < n.positionals.size(); ++i) out.push_back({slot_key(i), n.positionals[i]});
  return out;
}

// The helper functions shared by bash and zsh: both read this POSIX `case` syntax.
std::string posix_helpers(const std::vector<Node>& nodes, const std::string& fn) {
  // Generates lookup functions whose only data are case arms. For a subcommand b under a, _step
  // has the arm 'a|b' and prints "a b". For any other word it prints nothing, which the walk reads
  // as "not a subcommand".
  std::string out = fn + "_step() {\n    case \"$1|$2\" in\n";
  for (const auto& n : nodes)
    for (const auto& [word, child] : n.steps) out += "        " + sh_quote(n.path + "|" + word) + ") echo " + sh_quote(child) + " ;;\n";
  out += "    esac\n}\n\n" + fn + "_takes_value() {\n    case \"$1|$2\" in\n";
  for (const auto& n : nodes)
    for (const auto& [opt, slot] : n.value_options) out += "        " + sh_quote(n.path + "|" + opt) + ") return 0 ;;\n";
  // A case without a matching arm exits with status 0, so the return 1 written here is what makes
  // _takes_value answer no for an unknown option. _files ends the same way for the same reason.
  out += "    esac\n    return 1\n}\n\n" + fn + "_values() {\n    case \"$1|$2\" in\n";
  for (const auto& n : nodes)
    for (const auto& [key, slot] : keyed_slots(n))
      if (!slot.choices.empty()) out += "        " + sh_quote(n.path + "|" + key) + ") echo " + sh_quote(join_words(slot.choices)) + " ;;\n";
  out += "    esac\n}\n\n" + fn + "_files() {\n    case \"$1|$2\" in\n";
  for (const auto& n : nodes)
    for (const auto& [key, slot] : keyed_slots(n))
      if (slot.files) out += "        " + sh_quote(n.path + "|" + key) + ") return 0 ;;\n";
  // The slot that the next positional word fills, given how many came before it.
  out += "    esac\n    return 1\n}\n\n" + fn + "_slot() {\n    case \"$1|$2\" in\n";
  for (const auto& n : nodes)
    for (std::size_t i = 0; i < n.positionals.size(); ++i) {
      // A repeatable last slot matches any count. With two slots, the second repeatable, the arms
      // are 'p|0' and 'p|'*, so count 0 gives #0 and counts 1, 2 and so on give #1. The exact arms
      // must come first, as case takes the first match, and the star must stay outside the quotes
      // to act as a pattern.
      bool many = n.last_many && i + 1 == n.positionals.size();
      out += "        " + sh_quote(n.path + "|" + (many ? "" : std::to_string(i))) + (many ? "*" : "") + ") echo " +
             sh_quote(slot_key(i)) + " ;;\n";
    }
  // A command without subcommands gets no arm here and so prints nothing. _options needs no such
  // check, since --help is in each node.
  out += "    esac\n}\n\n" + fn + "_commands() {\n    case \"$1\" in\n";
  for (const auto& n : nodes)
    if (!n.commands.empty()) out += "        " + sh_quote(n.path) + ") echo " + sh_quote(join_words(n.commands)) + " ;;\n";
  out += "    esac\n}\n\n" + fn + "_options() {\n    case \"$1\" in\n";
  for (const auto& n : nodes) out += "        " + sh_quote(n.path) + ") echo " + sh_quote(join_words(n.options)) + " ;;\n";
  // Suppose get is a subcommand and --limit takes a value. For the words get --limit 5 abc, the
  // walk steps into get and sets npos to 0, marks skip at --limit, drops 5 and counts abc, so it
  // prints "0 1 get". The path comes last because read gives its last variable the rest of the
  // line, spaces included. When skip is 1, the empty loop in _offer leaves key holding the last
  // word, which is the waiting option.
  out += "    esac\n}\n\n";
  // The walk over the words before the cursor prints three things: whether the last word is an
  // option still waiting for its value, how many positional words the command has so far, and
  // the command path. Options and their values are skipped; after `--` every word is positional.
  out += fn + "_walk() {\n"
         "    local cmdpath=\"\" skip=0 npos=0 rest=0 w next\n"
         "    for w in \"$@\"; do\n"
         "        if [ \"$skip\" = 1 ]; then skip=0; continue; fi\n"
         "        if [ \"$rest\" = 0 ]; then\n"
         "            case \"$w\" in\n"
         "                --) rest=1; continue ;;\n"
         "                --*=*) continue ;;\n"
         "                -?*) if " + fn + "_takes_value \"$cmdpath\" \"$w\"; then skip=1; fi; continue ;;\n"
         "            esac\n"
         "            next=\"$(" + fn + "_step \"$cmdpath\" \"$w\")\"\n"
         "            if [ -n \"$next\" ]; then cmdpath=\"$next\"; npos=0; continue; fi\n"
         "        fi\n"
         "        npos=$((npos + 1))\n"
         "    done\n"
         "    echo \"$skip $npos $cmdpath\"\n"
         "}\n\n";
  // What the word being typed completes to, given the words before it: `:files` for file names,
  // else the words to offer. A slot that takes an id or a name offers nothing, rather than the
  // options, whose common `-` the shell would insert.
  out += fn + "_offer() {\n"
         "    local cur=\"$1\" skip npos cmdpath key vals\n"
         "    shift\n"
         "    read -r skip npos cmdpath <<< \"$(" + fn + "_walk \"$@\")\"\n"
         "    if [ \"$skip\" = 1 ]; then\n"
         "        for key in \"$@\"; do :; done\n"
         "    else\n"
         "        case \"$cur\" in\n"
         "            -*) " + fn + "_options \"$cmdpath\"; return ;;\n"
         "        esac\n"
         "        key=\"$(" + fn + "_slot \"$cmdpath\" \"$npos\")\"\n"
         "        if [ -z \"$key\" ]; then\n"
         "            echo \"$(" + fn + "_commands \"$cmdpath\") $(" + fn + "_options \"$cmdpath\")\"\n"
         "            return\n"
         "        fi\n"
         "    fi\n"
         "    if " + fn + "_files \"$cmdpath\" \"$key\"; then echo :files; return; fi\n"
         "    vals=\"$(" + fn + "_values \"$cmdpath\" \"$key\")\"\n"
         "    if [ \"$skip\" = 0 ] && [ -n \"$vals\" ]; then vals=\"$vals $(" + fn + "_options \"$cmdpath\")\"; fi\n"
         "    echo \"$vals\"\n"
         "}\n\n";
  return out;
}

std::string bash_script(const std::vector<Node>& nodes, const std::string& program) {
  // The program name prefixes each generated function, which keeps the helpers apart from those of
  // other completion scripts in the same shell session.
  const std::string fn = "_" + program;
  std::string out = "# bash completion for " + program + "\n\n" + posix_helpers(nodes, fn);
  // The slice passes the words after the program name and before the cursor. For --format=js bash
  // holds the words --format, = and js. With the cursor on js, n starts at 2 and drops to 1, so
  // the walk sees --format last and reports a pending value. With the cursor on the = itself, n
  // already ends at the option and only cur has to be emptied.
  out += fn + "() {\n"
         "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" n=$((COMP_CWORD - 1)) offer\n"
         "    # COMP_WORDBREAKS splits --opt=value into three words; the value is what is completed.\n"
         "    if [ \"$cur\" = \"=\" ] && [[ \"${COMP_WORDS[COMP_CWORD-1]}\" == --* ]]; then\n"
         "        cur=\"\"\n"
         "    elif [ \"$n\" -gt 1 ] && [ \"${COMP_WORDS[COMP_CWORD-1]}\" = \"=\" ] && [[ \"${COMP_WORDS[COMP_CWORD-2]}\" == --* ]]; then\n"
         "        n=$((n - 1))\n"
         "    fi\n"
         "    offer=\"$(" + fn + "_offer \"$cur\" \"${COMP_WORDS[@]:1:n}\")\"\n"
         "    if [ \"$offer\" = :files ]; then\n"
         "        compopt -o filenames 2>/dev/null\n"
         "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
         "    else\n"
         "        mapfile -t COMPREPLY < <(compgen -W \"$offer\" -- \"$cur\")\n"
         "    fi\n"
         "    return 0\n"
         "}\n\n"
         "complete -F " + fn + " " + program + "\n";
  return out;
}

std::string zsh_script(const std::vector<Node>& nodes, const std::string& program) {
  const std::string fn = "_" + program;
  // The #compdef tag has to be the first line of the file, because compinit looks for it there
  // when it scans for completion functions.
  std::string out = "#compdef " + program + "\n\n" + posix_helpers(nodes, fn);
  // zsh keeps --opt=value as one word, so the script splits it: the option joins the words before
  // the cursor, and compset moves the part up to the = out of what is matched and replaced.
  // ${=offer} asks for word splitting, which zsh does not do by default. The closing test covers
  // both ways of loading: autoloaded, the file body runs as the function and must call the new
  // definition; sourced, it registers it with compdef.
  out += fn + "() {\n"
         "    local cur=\"${words[CURRENT]}\" offer\n"
         "    local -a before\n"
         "    before=(\"${(@)words[2,CURRENT-1]}\")\n"
         "    if [[ \"$cur\" == --*=* ]]; then\n"
         "        before+=(\"${cur%%=*}\")\n"
         "        compset -P '*='\n"
         "        cur=\"${cur#*=}\"\n"
         "    fi\n"
         "    offer=\"$(" + fn + "_offer \"$cur\" \"${(@)before}\")\"\n"
         "    if [[ \"$offer\" = :files ]]; then\n"
         "        _files\n"
         "    else\n"
         "        compadd -- ${=offer}\n"
         "    fi\n"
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
  // The same tables as in posix_helpers, in fish syntax. Their keys must keep the same "path|word"
  // form, since the walk below joins the two parts with a bar.
  out += "function " + fn + "_step\n    switch \"$argv[1]|$argv[2]\"\n";
  for (const auto& n : nodes)
    for (const auto& [word, child] : n.steps)
      out += "        case " + fish_quote(n.path + "|" + word) + "\n            echo " + fish_quote(child) + "\n";
  out += "    end\nend\n\nfunction " + fn + "_takes_value\n    switch \"$argv[1]|$argv[2]\"\n";
  for (const auto& n : nodes)
    for (const auto& [opt, slot] : n.value_options)
      out += "        case " + fish_quote(n.path + "|" + opt) + "\n            return 0\n";
  // The return 1 closes _takes_value: without it an option that is not listed would not reliably
  // report failure to the walk.
  out += "    end\n    return 1\nend\n\nfunction " + fn + "_slot\n    switch \"$argv[1]|$argv[2]\"\n";
  for (const auto& n : nodes)
    for (std::size_t i = 0; i < n.positionals.size(); ++i) {
      bool many = n.last_many && i + 1 == n.positionals.size();
      // fish matches wildcards inside a quoted case argument, so here the star belongs within the
      // quotes, unlike in the POSIX version.
      out += "        case " + fish_quote(n.path + "|" + (many ? "*" : std::to_string(i))) + "\n            echo " +
             fish_quote(slot_key(i)) + "\n";
    }
  out += "    end\nend\n\n";
  // Prints three lines, as the POSIX walk does: a pending option value (1 or 0), the number of
  // positional words so far, and the command path.
  out += "function " + fn + "_walk\n"
         "    set -l cmdpath ''\n"
         "    set -l skip 0\n"
         "    set -l npos 0\n"
         "    set -l rest 0\n"
         "    for w in (commandline -opc)[2..-1]\n"
         "        if test $skip = 1\n            set skip 0\n            continue\n        end\n"
         "        if test $rest = 0\n"
         "            switch $w\n"
         "                case '--'\n                    set rest 1\n                    continue\n"
         "                case '--*=*'\n                    continue\n"
         "                case '-?*'\n"
         "                    if " + fn + "_takes_value \"$cmdpath\" $w\n                        set skip 1\n                    end\n"
         "                    continue\n"
         "            end\n"
         "            set -l next (" + fn + "_step \"$cmdpath\" $w)\n"
         "            if test -n \"$next\"\n                set cmdpath $next\n                set npos 0\n                continue\n            end\n"
         "        end\n"
         "        set npos (math $npos + 1)\n"
         "    end\n"
         "    echo $skip\n    echo $npos\n    echo $cmdpath\n"
         "end\n\n"
         "function " + fn + "_path_is\n    set -l s (" + fn + "_walk)\n    test \"$s[3]\" = \"$argv[1]\"\nend\n\n"
         "function " + fn + "_slot_is\n    set -l s (" + fn + "_walk)\n"
         "    test \"$s[1]\" = 0 -a \"$s[3]\" = \"$argv[1]\" -a \"$(" + fn + "_slot \"$s[3]\" $s[2])\" = \"$argv[2]\"\nend\n\n";
  for (const auto& n : nodes) {
    // Quoted twice: the inner quotes keep a path with spaces one argument of _path_is, and the
    // outer ones make the whole condition one argument of -n. The path "a b" ends up as \'a b\'
    // within the outer quotes.
    std::string cond = "-n " + fish_quote(fn + "_path_is " + fish_quote(n.path));
    // No file names unless a slot or an option value asks for them.
    out += "complete -c " + program + " -f " + cond + "\n";
    for (const auto& w : n.words) {
      // Points into n.value_options, which does not change during the loop. It stays null for an
      // option that takes no value, and such an option gets neither -r nor a list of choices.
      const Slot* value = nullptr;
      for (const auto& [opt, slot] : n.value_options)
        if (opt == w.text) value = &slot;
      bool files = value && value->files;
      std::string line = "complete -c " + program + (files ? " -F " : " -f ") + cond;
      // fish wants option names without their dashes: --limit becomes -l limit and -n becomes -s
      // n.
      if (w.text.starts_with("--")) {
        line += " -l " + w.text.substr(2);
      } else if (w.text.size() == 2 && w.text[0] == '-') {
        line += " -s " + w.text.substr(1);
      } else {
        continue;  // subcommands and positional values come below
      }
      if (value) {
        // Tells fish that the option requires an argument, so that the next word is completed as
        // its value.
        line += " -r";
        if (!value->choices.empty()) line += " -a " + fish_quote(join_words(value->choices));
      }
      if (!w.help.empty()) line += " -d " + fish_quote(w.help);
      out += line + "\n";
    }
    // Goes through words rather than commands because only words carry the help text.
    for (const auto& w : n.words)
      if (std::find(n.commands.begin(), n.commands.end(), w.text) != n.commands.end())
        out += "complete -c " + program + " -f " + cond + " -a " + fish_quote(w.text) +
               (w.help.empty() ? "" : " -d " + fish_quote(w.help)) + "\n";
    // _slot_is holds only while no option value is pending and the count of positional words
    // selects this very slot, so the choices of one slot are not offered at another.
    for (std::size_t i = 0; i < n.positionals.size(); ++i) {
      const Slot& slot = n.positionals[i];
      std::string slot_cond = "-n " + fish_quote(fn + "_slot_is " + fish_quote(n.path) + " " + fish_quote(slot_key(i)));
      if (slot.files) out += "complete -c " + program + " -F " + slot_cond + "\n";
      if (!slot.choices.empty())
        out += "complete -c " + program + " -f " + slot_cond + " -a " + fish_quote(join_words(slot.choices)) + "\n";
    }
  }
  return out;
}

std::string powershell_script(const std::vector<Node>& nodes, const std::string& program) {
  std::string out = "using namespace System.Management.Automation\n\n";
  out += "Register-ArgumentCompleter -Native -CommandName " + doubled_quote(program) + " -ScriptBlock {\n";
  // A PowerShell hashtable literal refuses duplicate keys and compares them without regard to
  // case, so the path and word pairs must be unique on those terms.
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n    $steps = @{\n";
  for (const auto& n : nodes)
    for (const auto& [word, child] : n.steps) out += "        " + doubled_quote(n.path + "|" + word) + " = " + doubled_quote(child) + "\n";
  out += "    }\n    $valueOptions = @{\n";
  for (const auto& n : nodes)
    for (const auto& [opt, slot] : n.value_options) {
      // An option without choices still gets an entry with an empty array, because the walk uses
      // the presence of the key to know that the next word is a value. The files flag is not
      // carried over.
      const auto& choices = slot.choices;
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
  // This walk tracks only the path and a pending value; it does not count positional words. The
  // comparison with the cursor position is strict, so a word that ends right at the cursor still
  // counts as being typed. The loop starts at 1 to pass over the program name, and $prev keeps the
  // last complete word, so that a pending option can be looked up after the loop.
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
    for (const auto& [opt, slot] : n.value_options) {
      // As in the PowerShell tables, an option without choices keeps an entry with an empty list,
      // so its value is still skipped.
      const auto& choices = slot.choices;
      out += "        &" + doubled_quote(n.path + "|" + opt) + "=[";
      for (std::size_t i = 0; i < choices.size(); ++i) out += (i ? " " : "") + doubled_quote(choices[i]);
      out += "]\n";
    }
  out += "    ]\n    var candidates = [\n";
  for (const auto& n : nodes) {
    out += "        &" + doubled_quote(n.path) + "=[";
    // Only the text is written; help strings are not passed to elvish.
    for (std::size_t i = 0; i < n.words.size(); ++i) out += (i ? " " : "") + doubled_quote(n.words[i].text);
    out += "]\n";
  }
  // An elvish slice leaves out its upper index, so 1 to count minus 1 drops the program name and
  // the word being typed: of three words only the middle one is walked. Nothing here filters by
  // the typed prefix, as elvish matches the candidates itself.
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
  // Flattened once, before the shell is known, because each generator takes the same nodes.
  auto nodes = flatten(root);
  // There is no default case, which lets compilers warn when a new shell is added to the enum
  // without a generator. The empty string below is returned only for a value that matches no case.
  switch (shell) {
    case CompletionShell::Bash: return bash_script(nodes, program);
    case CompletionShell::Zsh: return zsh_script(nodes, program);
    case CompletionShell::Fish: return fish_script(nodes, program);
    case CompletionShell::Powershell: return powershell_script(nodes, program);
    case CompletionShell::Elvish: return elvish_script(nodes, program);
  }
  return "";
}
