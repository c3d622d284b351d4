// The command's manual page and its bash, zsh and fish completions, written
// from the same CLI11 options, descriptions and examples that --help shows,
// so that none of them can name an option the others lack.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

namespace cli {

struct Example {
  std::string command;
  std::string explanation;
};

/// What the options themselves do not say.
struct Manual {
  std::string program;  // "pairdist"
  std::string version;
  std::string summary;  // the NAME line's, after "pairdist - "
  std::vector<Example> examples;
  std::vector<std::pair<std::string, std::string>> exitStatus;  // status, meaning
  std::vector<std::string> seeAlso;                             // "zucall(1)"
  /// Values a completion offers for an option, by its long name; an option not
  /// listed whose type name is "a|b|c" offers a, b and c, one whose type name
  /// starts with FILE offers file names, and any other offers nothing.
  std::map<std::string, std::vector<std::string>> values;
};

/// The end of --help: the examples, then the exit status table.
std::string helpFooter(const Manual& manual);

/// The manual page, section 1, in man(7) roff.
std::string manPage(const CLI::App& app, const Manual& manual);

enum class Shell { Bash, Zsh, Fish };

/// A completion script: options, their values (metric names and other
/// choices) and file names where the command takes a file.
std::string completion(const CLI::App& app, const Manual& manual, Shell shell);

}  // namespace cli
