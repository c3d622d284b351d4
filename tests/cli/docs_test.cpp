// The command's manual page and completions against its --help: every option
// --help lists is in the page and in each completion, each metric name is
// offered, the shells complete with them (bash always; zsh and fish when
// installed), `cmake --install` puts them where the shells and man look, and
// zucall(1) holds zucall --help's text word for word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pairdist/pairdist.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using testing_process::Outcome;
using testing_process::slurp;

class CliDocs : public ::testing::Test {
 protected:
  Outcome run(const std::string& program, const std::vector<std::string>& args) const {
    return testing_process::runProgram(program, args, dir_);
  }
  std::string doc(const std::string& name) const { return slurp(PAIRDIST_DOCS_DIR "/" + name); }
  testing_process::TempDir dir_{"pairdist_docs_test_"};
};

// The option names --help lists: each line of the option column ("  -m,--metric
// NAME ...") gives its dashed names.
std::vector<std::string> helpOptions(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    std::string first = line.substr(2, line.find(' ', 2) - 2);
    std::stringstream parts(first);
    for (std::string n; std::getline(parts, n, ',');) names.push_back(n);
  }
  return names;
}

// Whether `word` stands in `text` with none of `inside` on either side.
bool standsAlone(const std::string& text, const std::string& word, const char* inside) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at == 0 || std::strchr(inside, text[at - 1]) == nullptr;
    const std::size_t end = at + word.size();
    const bool after = end == text.size() || std::strchr(inside, text[end]) == nullptr;
    if (before && after) return true;
  }
  return false;
}

std::string roffEscaped(const std::string& option) {
  std::string out;
  for (const char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST_F(CliDocs, EveryOptionOfTheHelpIsInTheManualPageAndEachCompletion) {
  const Outcome help = run(PAIRDIST_CLI_PATH, {"--help"});
  ASSERT_EQ(help.status, 0);
  const std::vector<std::string> options = helpOptions(help.out);
  for (const char* expected : {"-m", "--metric", "--delimiter", "--na", "--generate", "--version"})
    ASSERT_NE(std::find(options.begin(), options.end(), expected), options.end()) << expected;
  // The help ends with examples, then the exit status table.
  EXPECT_LT(help.out.find("\nExamples:\n  pairdist "), help.out.find("\nExit status:\n"));

  const std::string man = doc("pairdist.1"), bash = doc("pairdist.bash"), zsh = doc("_pairdist"),
                    fish = doc("pairdist.fish");
  ASSERT_FALSE(man.empty() || bash.empty() || zsh.empty() || fish.empty());
  constexpr const char* kNameChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
  for (const std::string& o : options) {
    SCOPED_TRACE(o);
    EXPECT_TRUE(standsAlone(man, "\\fB" + roffEscaped(o) + "\\fR", ""));
    EXPECT_TRUE(standsAlone(bash, o, kNameChars));
    EXPECT_TRUE(standsAlone(zsh, o, kNameChars));
    const bool isLong = o.rfind("--", 0) == 0;
    EXPECT_TRUE(standsAlone(fish, (isLong ? "-l " : "-s ") + o.substr(isLong ? 2 : 1), kNameChars));
  }
  // Every metric is offered as --metric's value, and each example is in the page.
  for (const pairdist::Metric m : pairdist::allMetrics()) {
    const std::string name(pairdist::metricName(m));
    SCOPED_TRACE(name);
    for (const std::string* script : {&bash, &zsh, &fish})
      EXPECT_TRUE(standsAlone(*script, name, kNameChars));
  }
  std::istringstream lines(help.out.substr(help.out.find("\nExamples:\n")));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  pairdist ", 0) != 0) continue;
    EXPECT_NE(man.find(roffEscaped(line.substr(2))), std::string::npos) << line;
  }
  // --generate writes what the build installs.
  EXPECT_EQ(run(PAIRDIST_CLI_PATH, {"--generate", "man"}).out, man);
  EXPECT_EQ(run(PAIRDIST_CLI_PATH, {"--generate", "fish"}).out, fish);
  const Outcome bad = run(PAIRDIST_CLI_PATH, {"--generate", "tcsh"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--generate must be man, bash, zsh or fish"), std::string::npos);
}

TEST_F(CliDocs, TheManualPagesFormatWithoutWarnings) {
  if (!fs::exists("/usr/bin/groff")) GTEST_SKIP() << "no groff";
  for (const char* page : {PAIRDIST_DOCS_DIR "/pairdist.1", ZUCALL_MAN}) {
    SCOPED_TRACE(page);
    const Outcome o = run("/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-z", page});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
  }
}

// What each shell completes for a line typed so far: metric names, option
// names, a choice, and a file name after an option that takes a file.
struct Typed {
  std::vector<std::string> words;  // the last is the one being completed
  std::string completion;          // the word it becomes
};
const Typed kTyped[] = {
    {{"pairdist", "-m", "cosi"}, "cosine"},
    {{"pairdist", "--metric", "jensen"}, "jensenshannon"},
    {{"pairdist", "--form"}, "--format"},
    {{"pairdist", "--format", "n"}, "npy"},
    {{"pairdist", "--generate", "fi"}, "fish"},
    {{"pairdist", "--scale", "@docs-sampl"}, "@docs-sample.txt"},
};

std::string joinedWords(const std::vector<std::string>& words, std::size_t count) {
  std::string s;
  for (std::size_t k = 0; k < count; ++k) s += (k ? " " : "") + words[k];
  return s;
}

TEST_F(CliDocs, BashCompletesOptionsMetricNamesChoicesAndFiles) {
  std::ofstream(dir_.path("docs-sample.txt")) << "1\n";
  for (const Typed& t : kTyped) {
    std::vector<std::string> words = t.words;
    for (std::string& w : words)
      if (w[0] == '@') w = dir_.path(w.substr(1));
    std::string expected =
        t.completion[0] == '@' ? dir_.path(t.completion.substr(1)) : t.completion;
    SCOPED_TRACE(joinedWords(words, words.size()));
    std::string script = "source '" PAIRDIST_DOCS_DIR "/pairdist.bash'; COMP_WORDS=(";
    for (const std::string& w : words) script += "'" + w + "' ";
    script +=
        "); COMP_CWORD=" + std::to_string(words.size() - 1) +
        "; _pairdist; [[ ${#COMPREPLY[@]} -eq 0 ]] && compgen -f -- \"${COMP_WORDS[COMP_CWORD]}\"; "
        "printf '%s\\n' \"${COMPREPLY[@]}\"";
    const Outcome o = run("/bin/bash", {"-c", script});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(("\n" + o.out).find("\n" + expected + "\n"), std::string::npos) << o.out;
  }
  // --option=value: bash makes the '=' a word.
  const Outcome eq =
      run("/bin/bash",
          {"-c", "source '" PAIRDIST_DOCS_DIR "/pairdist.bash'; COMP_WORDS=(pairdist --metric = "
                 "corr); COMP_CWORD=3; _pairdist; echo ${COMPREPLY[@]}"});
  EXPECT_EQ(eq.out, "correlation\n") << eq.err;
}

TEST_F(CliDocs, FishCompletesOptionsMetricNamesChoicesAndFiles) {
  if (!fs::exists("/usr/bin/fish")) GTEST_SKIP() << "no fish";
  std::ofstream(dir_.path("docs-sample.txt")) << "1\n";
  for (const Typed& t : kTyped) {
    std::vector<std::string> words = t.words;
    for (std::string& w : words)
      if (w[0] == '@') w = dir_.path(w.substr(1));
    const std::string expected =
        t.completion[0] == '@' ? dir_.path(t.completion.substr(1)) : t.completion;
    const std::string line = joinedWords(words, words.size());
    SCOPED_TRACE(line);
    const Outcome o =
        run("/usr/bin/fish",
            {"--no-config", "-c",
             "source '" PAIRDIST_DOCS_DIR "/pairdist.fish'; complete -C '" + line + "'"});
    EXPECT_EQ(o.status, 0) << o.err;
    // Each candidate is a line, its description after a tab.
    EXPECT_NE(("\n" + o.out).find("\n" + expected), std::string::npos) << o.out;
  }
}

// zsh completes only inside its line editor: an interactive zsh on a
// pseudo-terminal (zsh's own zpty) is given each line and a tab, and the
// completed line is then printed.
TEST_F(CliDocs, ZshCompletesOptionsMetricNamesChoicesAndFiles) {
  if (!fs::exists("/usr/bin/zsh")) GTEST_SKIP() << "no zsh";
  std::ofstream(dir_.path("docs-sample.txt")) << "1\n";
  fs::create_directory(dir_.path("fpath"));
  fs::copy_file(PAIRDIST_DOCS_DIR "/_pairdist", dir_.path("fpath/_pairdist"));
  std::string lines;
  std::vector<std::string> expected;
  for (const Typed& t : kTyped) {
    std::vector<std::string> words = t.words;
    for (std::string& w : words)
      if (w[0] == '@') w = dir_.path(w.substr(1));
    lines += " '" + joinedWords(words, words.size()) + "'";
    words.back() = t.completion[0] == '@' ? dir_.path(t.completion.substr(1)) : t.completion;
    expected.push_back(joinedWords(words, words.size()));
  }
  const std::string script =
      "zmodload zsh/zpty\n"
      "zpty -b z 'TERM=dumb zsh -f -i'\n"
      "zpty -w z 'PS1=\"%% \"; fpath=(" +
      dir_.path("fpath") +
      " $fpath); autoload -Uz compinit; compinit -u -D; print RE\"\"ADY'\n"
      "zpty -r z out '*READY*'\n"
      "for line in" +
      lines +
      "; do\n"
      "  zpty -w -n z \"$line\"$'\\t'\n"
      "  zpty -w z $'\\C-aprint -r -- RES\"\"ULT \\C-e'\n"
      "  zpty -r z out '*RESULT*'$'\\n'\n"
      "  print -r -- \"${${out##*RESULT }%%$'\\r'*}\"\n"
      "done\n"
      "zpty -d z\n";
  std::ofstream(dir_.path("complete.zsh")) << script;
  // A guard against a zsh that never shows the awaited line; not a measure.
  const Outcome o =
      run("/usr/bin/timeout", {"60", "/usr/bin/zsh", "-f", dir_.path("complete.zsh")});
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream got(o.out);
  for (const std::string& e : expected) {
    std::string line;
    std::getline(got, line);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    EXPECT_EQ(line, e);
  }
}

TEST_F(CliDocs, CmakeInstallPutsThePagesAndCompletionsWhereTheyAreLookedFor) {
#ifndef PAIRDIST_INSTALL_DOCS
  GTEST_SKIP() << "built without PAIRDIST_INSTALL";
#else
  const std::string prefix = dir_.path("prefix");
  const Outcome o = run(
      CMAKE_COMMAND, {"--install", PAIRDIST_BUILD_DIR, "--component", "docs", "--prefix", prefix});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string man = PAIRDIST_MANDIR "/man1/", data = PAIRDIST_DATADIR "/";
  std::vector<std::string> expected = {
      man + "pairdist.1", data + "bash-completion/completions/pairdist",
      data + "fish/vendor_completions.d/pairdist.fish", PAIRDIST_ZSH_DIR "/_pairdist"};
#ifdef ZUCALL_MAN_INSTALLED
  expected.push_back(man + "zucall.1");
#endif
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> installed;
  for (const auto& e : fs::recursive_directory_iterator(prefix))
    if (e.is_regular_file()) installed.push_back(fs::relative(e.path(), prefix).string());
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(installed, expected);
  EXPECT_EQ(slurp(prefix + "/" + man + "pairdist.1"), doc("pairdist.1"));
#endif
}

// The words of a text, lower case, without punctuation or roff's markup.
std::vector<std::string> wordsOf(const std::string& text, bool roff) {
  std::string plain;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (roff && !line.empty() && (line[0] == '.' || line[0] == '\'')) {
      // A request: only the text of .B/.I/.BR/.SH lines is words.
      if (line.rfind(".B ", 0) != 0 && line.rfind(".BR ", 0) != 0 && line.rfind(".SH ", 0) != 0)
        continue;
      line = line.substr(line.find(' '));
    }
    for (std::size_t k = 0; k < line.size(); ++k) {
      if (roff && line[k] == '\\' && k + 1 < line.size()) {
        const char e = line[k + 1];
        k += e == 'f' ? 2 : 1;  // \fB, \fR, \fI; \- \& \e
        if (e == '-') plain += '-';
        continue;
      }
      plain += line[k];
    }
    plain += '\n';
  }
  std::vector<std::string> words;
  std::string word;
  for (const char c : plain + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

TEST_F(CliDocs, ZucallsManualPageHoldsItsHelpWordForWord) {
#ifndef ZUCALL_PATH
  GTEST_SKIP() << "built without zucall";
#else
  const Outcome help = run(ZUCALL_PATH, {"--help"});
  ASSERT_EQ(help.status, 0);
  std::vector<std::string> wanted = wordsOf(help.out, false);
  ASSERT_EQ(wanted.front(), "usage");
  wanted.erase(wanted.begin());  // the page's SYNOPSIS
  const std::vector<std::string> page = wordsOf(slurp(ZUCALL_MAN), true);
  // In order, with the page's own words (NAME, headings, SEE ALSO) between.
  std::size_t at = 0;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    while (at < page.size() && page[at] != wanted[k]) ++at;
    if (at == page.size()) {
      std::string context;
      for (std::size_t j = k; j < std::min(k + 8, wanted.size()); ++j) context += wanted[j] + " ";
      ADD_FAILURE() << "zucall.1 lacks, in --help's order, the words from: " << context;
      return;
    }
    ++at;
  }
  for (const char* option : {"--nout", "--output", "--help", "--version"})
    EXPECT_NE(slurp(ZUCALL_MAN).find("\\fB" + roffEscaped(option) + "\\fR"), std::string::npos)
        << option;
#endif
}

}  // namespace
