// completion and man-page: the shell completions and the manual page, made
// from the table of commands and their help texts, so that neither can
// disagree with the tool.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "QelCommonResIds.h"
#include "Commands.h"
#include "Console.h"
#include "ToolPaths.h"
#include "ToolText.h"

namespace {

// The values of log --level, which the log command checks.
const char* const kLogLevels = "all trace error";
// Only the message for an unknown shell shows this list. RunCompletion, KindOf and CompletionCases
// spell out "bash" and "zsh" themselves, so a further shell has to be added there too.
const char* const kShells = "bash zsh";

enum class ArgumentKind { kNone, kFile, kSample, kShell };

// Works from the argument text in the command table, so rewording that text changes what the
// shells complete. FILE is looked for before SAMPLE, and a text with both counts as kFile. The
// shell case needs the exact text "bash|zsh"; any other wording falls through to kNone.
ArgumentKind KindOf(const CommandSpec& command) {
  const std::string arguments = command.arguments;
  if (arguments.find("FILE") != std::string::npos) return ArgumentKind::kFile;
  if (arguments.find("SAMPLE") != std::string::npos) return ArgumentKind::kSample;
  if (arguments == "bash|zsh") return ArgumentKind::kShell;
  return ArgumentKind::kNone;
}

std::string Join(const std::vector<std::string>& words, const std::string& separator = " ") {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : separator) + word;
  return joined;
}

// The first sentence of a help text, for the shells' descriptions.
std::string Summary(unsigned helpText) {
  std::string text = Text(helpText);
  // The cut at the line end comes first, so a first sentence that wraps is shortened to its first
  // line. "Lists ports. Reads only." becomes "Lists ports".
  text = text.substr(0, text.find('\n'));
  const size_t end = text.find(". ");
  if (end != std::string::npos) text = text.substr(0, end);
  // A sentence that ends its line has no space after its full stop, so the search for ". " misses
  // it and the stop is dropped here.
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The words that may follow a command: the second words of "machine", the
// commands after nothing or "help".
std::vector<std::string> NextWords(const std::string& prefix) {
  std::vector<std::string> words;
  for (const CommandSpec& command : Commands()) {
    std::string name = command.name;
    if (!prefix.empty()) {
      // The space after the prefix keeps "machine" from matching a longer first word, and also
      // leaves out a command named just like the prefix.
      if (name.rfind(prefix + " ", 0) != 0) continue;
      name = name.substr(prefix.size() + 1);
    }
    name = name.substr(0, name.find(' '));
    // Two-word commands share their first word, so it is added once, at the place of its first use
    // in the table.
    if (std::find(words.begin(), words.end(), name) == words.end()) words.push_back(name);
  }
  return words;
}

// The union over the commands, without repeats. The completion scan has to skip an option's value
// before it knows which command is meant, so an option that takes a value for one command is
// treated so for them all.
std::vector<std::string> OptionsWithValues() {
  std::vector<std::string> names;
  for (const CommandSpec& command : Commands()) {
    for (const std::string& option : OptionNames(&command)) {
      if (TakesValue(option) && std::find(names.begin(), names.end(), option) == names.end()) names.push_back(option);
    }
  }
  return names;
}

// Inside single quotes the shell gives no character a meaning but the closing quote. A quote in
// the text therefore closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. Empty text gives '', which as a case pattern matches an empty command.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// One case of a completion function: the options and the words a command takes.
struct CompletionCase {
  std::string pattern;  // the command words, "" before any
  std::vector<std::string> options, words;
  std::vector<std::pair<std::string, std::string>> described;  // word, summary
  bool files = false;
};

std::vector<CompletionCase> CompletionCases() {
  std::vector<CompletionCase> cases;
  CompletionCase top{"", OptionNames(nullptr), {}, {}, false};
  for (const std::string& word : NextWords("")) {
    const CommandSpec* command = nullptr;
    // A word that merely begins longer names, as "machine" does, equals no command name and gets
    // an empty summary.
    for (const CommandSpec& spec : Commands()) {
      if (spec.name == word) command = &spec;
    }
    top.described.emplace_back(word, command ? Summary(command->helpText) : std::string());
  }
  // Goes into words and not described, so zsh offers it without a description beside the described
  // commands.
  top.words.push_back("help");
  cases.push_back(top);
  // A shell case runs the first pattern that matches, so these two take effect before any table
  // entry of the same name.
  cases.push_back({"machine", OptionNames(nullptr), NextWords("machine"), {}, false});
  cases.push_back({"help", OptionNames(nullptr), NextWords(""), {}, false});
  for (const CommandSpec& command : Commands()) {
    // A two-word name is a pattern with a space in it, matched against the "machine word" string
    // that CommandScan puts together.
    CompletionCase item{command.name, OptionNames(&command), {}, {}, false};
    switch (KindOf(command)) {
      case ArgumentKind::kFile:
        item.files = true;
        break;
      case ArgumentKind::kSample:
        // The sample names are written into the script as it is made. A script installed earlier
        // keeps the old names until it is made again.
        item.words = ToolPaths::SampleNames();
        break;
      case ArgumentKind::kShell:
        item.words = {"bash", "zsh"};
        break;
      case ArgumentKind::kNone:
        break;
    }
    cases.push_back(item);
  }
  return cases;
}

// Finds the command words before the cursor, skipping options and their values.
std::string CommandScan(const std::string& first, const std::string& cursor, const std::string& word) {
  // Shell text that both scripts share; the caller gives what differs. Bash counts COMP_WORDS from
  // 0 and zsh counts words from 1, so the first word after the program is 1 or 2. The word under
  // the cursor is left out. An option that takes a value moves i one further, so its value is not
  // taken for a command. After "machine diff x" command is "machine diff": a second word is joined
  // to "machine" alone, and later words are ignored.
  return "  local command=\"\" i word\n"
         "  for ((i = " +
         first + "; i < " + cursor +
         "; i++)); do\n"
         "    word=" +
         word +
         "\n"
         "    case $word in\n"
         "      (" +
         Join(OptionsWithValues(), "|") +
         ") ((i++)) ;;\n"
         "      (-*) ;;\n"
         "      (*) if [[ -z $command ]]; then command=$word\n"
         "          elif [[ $command == machine ]]; then command=\"machine $word\"; fi ;;\n"
         "    esac\n"
         "  done\n";
}

std::string BashScript() {
  // The --level case has to stand before the general list of options with values, or its levels
  // would be completed as file names like the other values.
  std::string script =
      "# bash completion for lanvane, written by \"lanvane completion bash\".\n"
      "_lanvane() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n" +
      CommandScan("1", "COMP_CWORD", "${COMP_WORDS[i]}") +
      "  case $prev in\n"
      "    (--level) COMPREPLY=($(compgen -W " +
      ShellQuoted(kLogLevels) +
      " -- \"$cur\")); return ;;\n"
      "    (" +
      Join(OptionsWithValues(), "|") +
      ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
      "  esac\n"
      "  local options=\"\" words=\"\" files=\"\"\n"
      "  case $command in\n";
  for (const CompletionCase& item : CompletionCases()) {
    std::vector<std::string> words = item.words;
    // Bash shows no descriptions here, so the described words join the plain ones and their
    // summaries are dropped.
    for (const auto& [word, summary] : item.described) words.push_back(word);
    // compgen -W splits its list at spaces, which is why the words are joined into one quoted
    // string and no word may hold a space.
    script += "    (" + ShellQuoted(item.pattern) + ") options=" + ShellQuoted(Join(item.options)) +
              " words=" + ShellQuoted(Join(words)) + (item.files ? " files=1" : "") + " ;;\n";
  }
  script +=
      "  esac\n"
      "  if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "  elif [[ -n $files ]]; then COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  else COMPREPLY=($(compgen -W \"$words\" -- \"$cur\")); fi\n"
      "}\n"
      "complete -o filenames -F _lanvane lanvane\n";
  return script;
}

std::string ZshScript() {
  // kLogLevels goes in unquoted so that compadd gets three words; in quotes it would be one
  // candidate.
  std::string script =
      "#compdef lanvane\n"
      "# zsh completion for lanvane, written by \"lanvane completion zsh\".\n"
      "_lanvane() {\n" +
      CommandScan("2", "CURRENT", "${words[i]}") +
      "  case ${words[CURRENT-1]} in\n"
      "    (--level) compadd " +
      kLogLevels +
      "; return ;;\n"
      "    (" +
      Join(OptionsWithValues(), "|") +
      ") _files; return ;;\n"
      "  esac\n"
      "  local -a options plain described\n"
      "  local files=0\n"
      "  case $command in\n";
  for (const CompletionCase& item : CompletionCases()) {
    std::vector<std::string> described;
    // _describe splits an entry at its first colon into word and description. The pair is quoted
    // as a whole so that the spaces of the summary do not break it into several array elements.
    for (const auto& [word, summary] : item.described) described.push_back(ShellQuoted(word + ":" + summary));
    std::vector<std::string> plain;
    for (const std::string& word : item.words) plain.push_back(ShellQuoted(word));
    script += "    (" + ShellQuoted(item.pattern) + ") options=(" + Join(item.options) + ") plain=(" + Join(plain) +
              ") described=(" + Join(described) + ")" + (item.files ? " files=1" : "") + " ;;\n";
  }
  // The closing call is needed because zsh autoloads the file as the function's body: the first
  // completion runs the whole file, which would otherwise just define the function and offer
  // nothing.
  script +=
      "  esac\n"
      "  if [[ $PREFIX == -* ]]; then compadd -a options; return; fi\n"
      "  if (( files )); then _files; return; fi\n"
      "  (( ${#described} )) && _describe command described\n"
      "  (( ${#plain} )) && compadd -a plain\n"
      "  return 0\n"
      "}\n"
      "_lanvane \"$@\"\n";
  return script;
}

// Text for roff: backslashes and minus signs escaped, no line taken for a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // roff takes a line that begins with a dot or an apostrophe for a request; the zero-width \& in
  // front makes it text. Only the start of the text is looked at, so text of several lines must be
  // split first, as RoffText does.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// A help text as roff: its indented lines (options, lists) kept as they are,
// the others filled as paragraphs.
std::string RoffText(const std::string& text) {
  std::string out;
  bool kept = false;
  size_t start = 0;
  // The <= lets the empty piece after a final newline through as a line of its own. "A\n  b\n"
  // gives "A", ".nf", "  b", ".fi", ".PP". After the last line start is size + 1, which ends the
  // loop.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    const bool indented = line.rfind("  ", 0) == 0;
    // Filling is switched only where indentation changes; an empty line counts as not indented and
    // so ends a kept block.
    if (indented != kept) out += indented ? ".nf\n" : ".fi\n";
    kept = indented;
    out += line.empty() ? ".PP\n" : Roff(line) + "\n";
    start = end + 1;
  }
  // Text that ends in an indented line leaves filling off, which would spill into whatever the
  // page puts next.
  if (kept) out += ".fi\n";
  return out;
}

std::string ManPage() {
  const std::string help = Text(IDS_TOOL_HELP);
  std::string name = help.substr(0, help.find('\n'));
  // The page writes "lanvane \-" itself, so the program's name, 8 characters with its space, is
  // taken off the help's first line.
  if (name.rfind("lanvane ", 0) == 0) name = name.substr(8);
  if (!name.empty() && name.back() == '.') name.pop_back();
  // The description starts after the first newline. Were there none, npos + 1 wraps to 0 and the
  // whole help text is used.
  std::string page = ".TH LANVANE 1 \"\" \"lanvane 1.0\" \"User Commands\"\n.SH NAME\nlanvane \\- " + Roff(name) +
                     "\n.SH DESCRIPTION\n" + RoffText(help.substr(help.find('\n') + 1)) + ".SH COMMANDS\n";
  for (const CommandSpec& command : Commands()) {
    page += ".SS " + Roff(HelpUsage(&command)) + "\n" + RoffText(CommandHelp(command));
  }
  return page;
}

// To --output FILE, written aside and moved into place (never through a link
// or over anything but a regular file), else to standard output.
Failure Deliver(ToolContext& context, const std::string& text) {
  const std::string& output = context.invocation.output;
  context.report.Set("file", output.empty() ? Json() : Json(output));
  if (output.empty()) {
    // With JSON the text becomes a member of the report instead of being written raw to the same
    // output. When a file is given, the report holds its name and not the text.
    if (context.invocation.json) {
      context.report.Set("text", text);
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
    return std::nullopt;
  }
  namespace fs = std::filesystem;
  std::error_code error;
  // symlink_status looks at the link itself, so a link to a regular file is refused as well. A
  // file that does not exist yet passes the test below.
  const fs::file_status status = fs::symlink_status(output, error);
  const auto unwritable = [&output] {
    return Fail(kExitFailed, "file-unwritable", Text(IDS_TOOL_FILE_UNWRITABLE, {output}));
  };
  if (fs::exists(status) && !fs::is_regular_file(status)) return unwritable();
  // The temporary file lies in the directory of the output, since rename cannot cross file
  // systems. mkstemp writes the name it chose into aside, which the rename and the removal then
  // use.
  std::string aside = output + ".XXXXXX";
  const int descriptor = mkstemp(aside.data());
  if (descriptor < 0) return unwritable();
  constexpr mode_t kReadableByAll = 0644;  // a page or script like any installed one
  // mkstemp makes the file readable by its owner alone, and fchmod sets the mode regardless of the
  // umask. A short write counts as a failure.
  const bool written = fchmod(descriptor, kReadableByAll) == 0 &&
                       write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Closed whether or not the write succeeded, so the descriptor does not leak; close may also be
  // the call that reports a write error.
  const bool closed = close(descriptor) == 0;
  // The rename is tried only after a full write and a good close. On failure the temporary file
  // goes and the earlier output stays as it was.
  if (!written || !closed || std::rename(aside.c_str(), output.c_str()) != 0) {
    std::remove(aside.c_str());
    return unwritable();
  }
  return std::nullopt;
}

}  // namespace

Failure RunCompletion(ToolContext& context) {
  const std::string& shell = context.invocation.arguments[0];
  // Tested before the script is chosen, because the choice below takes whatever is not "bash" for
  // zsh.
  if (shell != "bash" && shell != "zsh") {
    return Fail(kExitUsage, "usage", Text(IDS_TOOL_UNKNOWN_SHELL, {shell, kShells}));
  }
  context.report.Set("shell", shell);
  return Deliver(context, shell == "bash" ? BashScript() : ZshScript());
}

Failure RunManPage(ToolContext& context) { return Deliver(context, ManPage()); }
