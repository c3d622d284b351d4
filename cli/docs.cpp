// Everything here is read off the CLI11 app: an option added to the command
// appears in --help, the manual page and the three completions at once, with
// the same description. Options in no group (hidden ones) appear nowhere.
#include "docs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace cli {
namespace {

// What a shell offers as the value of an option. optionsOf decides it once per option; bash,
// zshAction and fish each translate it into their own syntax.
enum class Completes { Nothing, Files, Choices };

// One visible CLI11 option, copied into plain strings so that the generators below need not query
// CLI11 again. A non-empty positional marks an argument without dashes, and every generator tests
// it to tell the two kinds apart.
struct OptionDoc {
  std::vector<std::string> shorts;  // "m"
  std::vector<std::string> longs;   // "metric"
  std::string positional;           // "INPUT", for a positional
  std::string typeName;             // "NAME"; empty for a flag
  std::string description;
  bool takesValue = false;
  bool required = false;
  std::vector<std::string> excludes;  // "--V"
  Completes completes = Completes::Nothing;
  std::vector<std::string> choices;
};

// Keeps empty parts, so n separators always give n + 1 strings: "a||b" split at '|' gives "a", ""
// and "b", and an empty text gives one empty string, never an empty vector.
std::vector<std::string> splitOn(std::string_view text, char c) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(c, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Keeps the order in which the app returns its options; zsh numbers the positionals by that order,
// and the synopsis prints them in it.
std::vector<OptionDoc> optionsOf(const CLI::App& app, const Manual& manual) {
  std::vector<OptionDoc> docs;
  for (const CLI::Option* o : app.get_options()) {
    if (o->get_group().empty()) continue;
    OptionDoc d;
    d.shorts = o->get_snames();
    d.longs = o->get_lnames();
    // An option that also has dashed names is documented under those, not as a positional.
    if (o->get_positional() && !o->nonpositional()) d.positional = o->get_name(true);
    d.typeName = o->get_type_name();
    d.description = o->get_description();
    d.takesValue = o->get_items_expected_max() > 0;
    d.required = o->get_required();
    for (const CLI::Option* e : o->get_excludes()) d.excludes.push_back(e->get_name());
    // CLI11 holds the exclusions in a set of pointers, whose order may change between runs;
    // sorting the names keeps the generated text the same.
    std::sort(d.excludes.begin(), d.excludes.end());
    // The manual's list wins over the type name, so an option typed CHAR can still offer choices.
    // Only the first long name is looked up; an option without one goes straight to the type name
    // tests, where "text|csv" gives the choices text and csv.
    const auto listed = d.longs.empty() ? manual.values.end() : manual.values.find(d.longs.front());
    if (listed != manual.values.end()) {
      d.completes = Completes::Choices;
      d.choices = listed->second;
    } else if (d.typeName.find('|') != std::string::npos) {
      d.completes = Completes::Choices;
      d.choices = splitOn(d.typeName, '|');
    } else if (d.typeName.rfind("FILE", 0) == 0) {
      d.completes = Completes::Files;
    }
    // Must come after the choices above: bash and fish look at completes before takesValue, so a
    // flag left at Choices would be written as an option that expects a value.
    if (!d.takesValue) d.completes = Completes::Nothing;
    docs.push_back(std::move(d));
  }
  return docs;
}

std::vector<std::string> dashedNames(const OptionDoc& d) {
  std::vector<std::string> names;
  for (const std::string& s : d.shorts) names.push_back("-" + s);
  for (const std::string& l : d.longs) names.push_back("--" + l);
  return names;
}

std::string joined(const std::vector<std::string>& words, const char* between) {
  std::string text;
  for (std::size_t k = 0; k < words.size(); ++k) text += (k ? between : "") + words[k];
  return text;
}

// The first line of a description, cut at a word near 70 characters: what a
// completion menu shows beside the option.
std::string shortDescription(const std::string& description) {
  std::string line = description.substr(0, description.find('\n'));
  constexpr std::size_t kWidth = 70;
  if (line.size() <= kWidth) return line;
  // Searching back from index 67 leaves room for the three dots: at most 67 characters stay, 70
  // with "...". Without a usable space the word itself is cut at 67.
  std::size_t cut = line.rfind(' ', kWidth - 3);
  if (cut == std::string::npos || cut == 0) cut = kWidth - 3;
  line.resize(cut);
  while (!line.empty() && std::strchr(" ,;:(", line.back()) != nullptr) line.pop_back();
  return line + "...";
}

// ---- roff --------------------------------------------------------------------

// Text for a man(7) text line: backslashes and minus signs escaped (so that
// option names copy as typed), and a leading '.' or '\'' kept from being read
// as a request.
std::string roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // Only the start of the whole text is guarded, so text with line breaks has to be split first,
  // as roffLines does. The `\&` prints nothing but keeps the mark out of the first column: ".5"
  // becomes "\&.5".
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// Lines of text as roff lines, a break between each.
std::string roffLines(std::string_view text) {
  std::string out;
  // roff would otherwise fill successive text lines into one paragraph, hence the .br between
  // them: "a\nb" becomes "a", ".br", "b". The result ends in a newline, so the caller can append a
  // request directly.
  for (const std::string& line : splitOn(text, '\n')) {
    if (!out.empty()) out += ".br\n";
    out += roff(line) + "\n";
  }
  return out;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, which a plain char can hold; hence
  // the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- shells --------------------------------------------------------------------

// Inside single quotes in bash and zsh: a quote ends the string, is escaped,
// and the string starts again.
std::string shQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Unlike bash and zsh, fish accepts a backslash escape inside single quotes, so the string stays
// open: it's becomes 'it\'s'. The backslash has to be escaped for the same reason.
std::string fishQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Sorts the options into three kinds of case branch on the previous word. Each option with choices
// needs its own branch for its own list, while the file options share one branch and the other
// value options another. Positionals get no branch: they reach the default file completion at the
// end of the function.
std::string bash(const std::vector<OptionDoc>& options, const Manual& manual) {
  const std::string& p = manual.program;
  std::string choices, files, values;
  std::vector<std::string> all;
  for (const OptionDoc& d : options) {
    if (!d.positional.empty()) continue;
    const std::vector<std::string> names = dashedNames(d);
    all.insert(all.end(), names.begin(), names.end());
    const std::string pattern = joined(names, "|");
    if (d.completes == Completes::Choices)
      choices += "        " + pattern + ") COMPREPLY=($(compgen -W " +
                 shQuoted(joined(d.choices, " ")) + " -- \"$cur\")); return ;;\n";
    else if (d.completes == Completes::Files)
      files += (files.empty() ? "" : "|") + pattern;
    else if (d.takesValue)
      values += (values.empty() ? "" : "|") + pattern;
  }
  const std::string function = "_" + p;
  std::string s = "# bash completion for " + p + " " + manual.version + ", written by `" + p +
                  " --generate bash` from its options.\n";
  s += function + "() {\n";
  s += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n";
  // The test keeps the index from going negative when the cursor is on the first word; prev then
  // stays empty.
  s += "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  s += "    # --option=value: bash makes the '=' a word of its own.\n";
  // For "--metric=cos" the words are --metric, = and cos, so prev is "=" and the option lies two
  // words back. For "--metric=" the current word is the "=" itself: prev is already right and cur
  // must be emptied to match every choice.
  s += "    if [[ $cur == = ]]; then\n";
  s += "        cur=\n";
  s += "    elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n";
  s += "        prev=${COMP_WORDS[COMP_CWORD-2]}\n";
  s += "    fi\n";
  s += "    case $prev in\n";
  s += choices;
  // A case branch with no pattern is a syntax error in bash, so each shared branch is written only
  // when some option belongs to it. An empty COMPREPLY with compopt's default lets readline offer
  // file names; without it, as for the plain values, nothing is offered.
  if (!files.empty())
    s += "        " + files + ") compopt -o default 2>/dev/null; COMPREPLY=(); return ;;\n";
  if (!values.empty()) s += "        " + values + ") COMPREPLY=(); return ;;\n";
  s += "    esac\n";
  s += "    if [[ $cur == -* ]]; then\n";
  s += "        COMPREPLY=($(compgen -W " + shQuoted(joined(all, " ")) + " -- \"$cur\"))\n";
  s += "        return\n";
  s += "    fi\n";
  s += "    compopt -o default 2>/dev/null\n";
  s += "    COMPREPLY=()\n";
  s += "}\n";
  s += "complete -F " + function + " " + p + "\n";
  return s;
}

// An explanation in an _arguments entry: brackets and backslashes escaped.
std::string zshExplanation(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A message or action between colons: colons and backslashes escaped.
std::string zshField(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The last field of an _arguments entry. Choices become a parenthesised list split at blanks, so a
// blank or shell mark within a choice is escaped: ";" is written "\;".
std::string zshAction(const OptionDoc& d) {
  switch (d.completes) {
    case Completes::Files:
      return "_files";
    case Completes::Choices: {
      std::string words;
      for (const std::string& c : d.choices) {
        std::string escaped;
        for (const char ch : c) {
          if (std::strchr(" ()\\|;:", ch) != nullptr) escaped += '\\';
          escaped += ch;
        }
        words += (words.empty() ? "" : " ") + escaped;
      }
      return "(" + words + ")";
    }
    case Completes::Nothing:
      break;
  }
  // A single space tells _arguments that a value is expected but that there is nothing to list; it
  // still shows the message.
  return " ";
}

std::string zsh(const std::vector<OptionDoc>& options, const Manual& manual) {
  const std::string& p = manual.program;
  std::string s = "#compdef " + p + "\n# zsh completion for " + p + " " + manual.version +
                  ", written by `" + p + " --generate zsh` from its options.\n_arguments -S";
  std::size_t position = 0;
  for (const OptionDoc& d : options) {
    if (!d.positional.empty()) {
      ++position;
      // One colon after the number marks a required argument and two an optional one:
      // '1:INPUT:_files', '2::OTHER:_files'.
      s += " \\\n  " + shQuoted(std::to_string(position) + (d.required ? ":" : "::") +
                                zshField(d.positional) + ":" + zshAction(d));
      continue;
    }
    const std::vector<std::string> names = dashedNames(d);
    // The option's own names are in the list too, so that once -m is typed, --metric is no longer
    // offered.
    std::vector<std::string> exclusions = names;
    exclusions.insert(exclusions.end(), d.excludes.begin(), d.excludes.end());
    std::string tail = "[" + zshExplanation(shortDescription(d.description)) + "]";
    if (d.takesValue) tail += ":" + zshField(d.typeName) + ":" + zshAction(d);
    std::vector<std::string> forms;
    // "+" lets a short option's value follow in the same word or the next, "=" a long one's after
    // an equals sign or in the next word. Size 2 means a dash and one letter; "--V" has size 3 and
    // counts as long.
    for (const std::string& n : names)
      forms.push_back(n + (d.takesValue ? (n.size() == 2 ? "+" : "=") : ""));
    s += " \\\n  " + shQuoted("(" + joined(exclusions, " ") + ")");
    // The braces stay outside the quotes so that zsh expands them into one entry per form: '(-m
    // --metric)'{-m+,--metric=}'[...]'. A single form goes without, since zsh does not expand
    // braces around one word.
    s += forms.size() == 1 ? forms.front() : "{" + joined(forms, ",") + "}";
    s += shQuoted(tail);
  }
  return s + "\n";
}

std::string fish(const std::vector<OptionDoc>& options, const Manual& manual) {
  const std::string& p = manual.program;
  std::string s = "# fish completion for " + p + " " + manual.version + ", written by `" + p +
                  " --generate fish` from its options.\n";
  for (const OptionDoc& d : options) {
    if (!d.positional.empty()) continue;  // fish offers file names by default
    s += "complete -c " + p;
    for (const std::string& n : d.shorts) s += " -s " + n;
    for (const std::string& n : d.longs) s += " -l " + n;
    if (d.completes == Completes::Choices) {
      // complete reads the list as fish tokens: its own syntax escaped.
      std::string words;
      for (const std::string& c : d.choices) {
        if (!words.empty()) words += ' ';
        for (const char ch : c) {
          if (std::strchr(" ;|&<>(){}[]$*?~#'\"\\", ch) != nullptr) words += '\\';
          words += ch;
        }
      }
      // The list is escaped twice, for the two times fish reads it: the choice ";" becomes "\;" as
      // a token and '\\;' once quoted. Here -x means a value and no file names, while -r -F below
      // means a value with file names.
      s += " -x -a " + fishQuoted(words);
    } else if (d.completes == Completes::Files)
      s += " -r -F";
    else if (d.takesValue)
      s += " -x";
    s += " -d " + fishQuoted(shortDescription(d.description)) + "\n";
  }
  return s;
}

}  // namespace

std::string helpFooter(const Manual& manual) {
  std::string s = "Examples:\n";
  for (const Example& e : manual.examples)
    s += "  " + e.command + "\n      " + e.explanation + "\n";
  s += "\nExit status:\n";
  for (const auto& [status, meaning] : manual.exitStatus) {
    std::string padded = status;
    // Pads to 7 columns, but always by at least one space: "0" gets six, "128+n" two, and a status
    // of 7 characters or more gets one.
    padded.resize(std::max<std::size_t>(padded.size() + 1, 7), ' ');
    s += "  " + padded + meaning + "\n";
  }
  s.pop_back();  // CLI11 ends the footer's line itself
  return s;
}

std::string manPage(const CLI::App& app, const Manual& manual) {
  const std::vector<OptionDoc> options = optionsOf(app, manual);
  const std::string& p = manual.program;
  std::string s = ".\\\" The manual page of " + p + " " + manual.version + ", written by `" + p +
                  " --generate man` from its options: edit those, not this.\n";
  s += ".TH " + upper(p) + " 1 \"\" \"" + p + " " + manual.version + "\" \"User Commands\"\n";
  s += ".SH NAME\n" + p + " \\- " + roff(manual.summary) + "\n";
  s += ".SH SYNOPSIS\n.B " + p + "\n[\\fIOPTIONS\\fR]";
  for (const OptionDoc& d : options)
    if (!d.positional.empty())
      s += d.required ? " \\fI" + roff(d.positional) + "\\fR"
                      : " [\\fI" + roff(d.positional) + "\\fR]";
  // The newline ends the text line the synopsis was building, so that .SH starts in the first
  // column, where roff looks for requests.
  s += "\n.SH DESCRIPTION\n";
  bool firstParagraph = true;
  for (const std::string& paragraph : splitOn(app.get_description(), '\n')) {
    if (!firstParagraph) s += ".PP\n";
    firstParagraph = false;
    s += roff(paragraph) + "\n";
  }
  s += ".SH ARGUMENTS\n";
  for (const OptionDoc& d : options)
    if (!d.positional.empty())
      s += ".TP\n\\fI" + roff(d.positional) + "\\fR\n" + roffLines(d.description);
  s += ".SH OPTIONS\n";
  for (const OptionDoc& d : options) {
    if (!d.positional.empty()) continue;
    std::vector<std::string> names;
    // The font marks are added after roff() has run; passed through it, their backslashes would be
    // escaped and printed.
    for (const std::string& n : dashedNames(d)) names.push_back("\\fB" + roff(n) + "\\fR");
    s += ".TP\n" + joined(names, ", ");
    if (d.takesValue) s += " \\fI" + roff(d.typeName) + "\\fR";
    s += "\n" + roffLines(d.description);
    if (!d.excludes.empty()) {
      std::vector<std::string> others;
      for (const std::string& e : d.excludes) others.push_back("\\fB" + roff(e) + "\\fR");
      s += ".br\nNot with " + joined(others, ", ") + ".\n";
    }
  }
  s += ".SH EXAMPLES\n";
  for (const Example& e : manual.examples)
    s +=
        ".PP\n.RS 4\n.nf\n\\fB" + roff(e.command) + "\\fR\n.fi\n.RE\n" + roff(e.explanation) + "\n";
  s += ".SH EXIT STATUS\n";
  for (const auto& [status, meaning] : manual.exitStatus)
    s += ".TP\n.B " + roff(status) + "\n" + roff(meaning) + "\n";
  if (!manual.seeAlso.empty()) {
    s += ".SH SEE ALSO\n";
    for (std::size_t k = 0; k < manual.seeAlso.size(); ++k) {
      const std::string& ref = manual.seeAlso[k];
      // Each entry must contain a "(", because substr throws when given npos. "zucall(1)" becomes
      // ".BR zucall (1)", which sets the name bold and the section roman with no space between.
      const std::size_t paren = ref.find('(');
      s += ".BR " + roff(ref.substr(0, paren)) + " " + ref.substr(paren) +
           (k + 1 < manual.seeAlso.size() ? " ," : "") + "\n";
    }
  }
  return s;
}

std::string completion(const CLI::App& app, const Manual& manual, Shell shell) {
  const std::vector<OptionDoc> options = optionsOf(app, manual);
  switch (shell) {
    case Shell::Bash:
      return bash(options, manual);
    case Shell::Zsh:
      return zsh(options, manual);
    case Shell::Fish:
      return fish(options, manual);
  }
  // Reached only with a value outside the enum, since each Shell case returns.
  return {};
}

}  // namespace cli
