#include "apps/common/command_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <vector>

#include "emu/station/config_schema.h"

namespace apps {
namespace {

constexpr std::size_t kDefaultColumns = 80;
constexpr std::size_t kFewestColumns = 40;
// A suggestion further than this from the word is no help.
constexpr std::size_t kFarthestSuggestion = 2;

// The help of a command also lists the program's own options, which it accepts before or
// after the command; the text is wrapped once, at the end.
class WrappedFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, name, mode);
    std::stringstream out;
    out << make_description(app) << make_usage(app, name) << make_positionals(app)
        << make_groups(app, mode) << make_subcommands(app, mode);
    if (app->get_parent() != nullptr) {
      const CLI::App* root = app;
      while (root->get_parent() != nullptr) root = root->get_parent();
      const auto own = root->get_options([root](const CLI::Option* o) {
        return o != root->get_help_ptr() && o != root->get_version_ptr() && o->nonpositional();
      });
      if (!own.empty()) {
        out << make_group("Options of " + root->get_name() + " (before or after the command)",
                          false, own);
      }
    }
    out << '\n' << make_footer(app);
    return WrapLines(out.str(), HelpColumns());
  }

  // "NUMBER:INT in [0 - 255]" reads "NUMBER 0 to 255".
  std::string make_option_opts(const CLI::Option* opt) const override {
    static const std::regex kRange(R"(:(?:INT|UINT|FLOAT) in \[(\S+) - (\S+)\])");
    return std::regex_replace(CLI::Formatter::make_option_opts(opt), kRange, " $1 to $2");
  }
};

// Where a continued line starts: the second column of "  NAME   DESCRIPTION", else the
// line's own indent.
std::size_t HangingIndent(const std::string& line) {
  const std::size_t lead = line.find_first_not_of(' ');
  if (lead == std::string::npos) return 0;
  const std::size_t gap = line.find("  ", lead);
  if (gap != std::string::npos) {
    const std::size_t desc = line.find_first_not_of(' ', gap);
    if (desc != std::string::npos) return desc;
  }
  return lead;
}

std::string WrapLine(const std::string& line, std::size_t columns) {
  if (line.size() <= columns) return line;
  const std::size_t lead = line.find_first_not_of(' ');
  std::size_t indent = HangingIndent(line);
  const bool two_columns = indent > lead && indent <= columns / 2;
  // A name column too wide for the terminal: the description goes on below the name.
  if (indent > columns / 2) indent = std::min(lead + 4, columns / 2);
  std::string current = two_columns ? line.substr(0, indent) : std::string(lead, ' ');
  std::istringstream words(line.substr(two_columns ? indent : lead));
  const std::string pad(indent, ' ');
  std::string out;
  bool has_word = false;
  std::string word;
  while (words >> word) {
    if (has_word && current.size() + 1 + word.size() > columns) {
      out += current + "\n";
      current = pad;
      has_word = false;
    }
    if (has_word) current += ' ';
    current += word;
    has_word = true;
  }
  return out + current;
}

// The optimal-alignment distance: a swap of two neighbours counts once.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

const CLI::App* FindCommand(const CLI::App& app, const std::string& word) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->check_name(word)) return sub;
  }
  return nullptr;
}

}  // namespace

std::size_t HelpColumns() {
  winsize ws{};
  if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    return std::max<std::size_t>(ws.ws_col, kFewestColumns);
  }
  if (const char* env = std::getenv("COLUMNS"); env != nullptr) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(env, &end, 10);
    if (end != env && *end == '\0' && n > 0) return std::max<std::size_t>(n, kFewestColumns);
  }
  return kDefaultColumns;
}

std::string WrapLines(const std::string& text, std::size_t columns) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += WrapLine(text.substr(start, end - start), columns);
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

std::string VersionText(const std::string& program) {
  return program + " " PUX_VERSION "\nsuite " + std::string(emu::kDefaultSuiteVersion) +
         " (what a new station serves; station.toml [cdfxf] version names a station's own)";
}

void SetUpHelp(CLI::App& app, const std::string& version_text) {
  app.formatter(std::make_shared<WrappedFormatter>());
  app.set_version_flag("--version", version_text,
                       "Show the program's version and the suite's, and exit");
}

namespace {

void NameTypesInWords(CLI::App& app) {
  for (CLI::Option* opt : app.get_options([](const CLI::Option*) { return true; })) {
    if (opt->get_items_expected_min() == 0) continue;
    const std::string full = opt->get_type_name();
    const std::string base = full.substr(0, full.find(':'));
    if (base == "INT" || base == "UINT" || base == "FLOAT") {
      opt->type_name("NUMBER");
    } else if (base == "TEXT" && opt->get_positional()) {
      opt->type_name("");
    } else if (base == "TEXT") {
      opt->type_name("WORD");
    }
  }
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) NameTypesInWords(*sub);
}

}  // namespace

CLI::App* AddHelpCommand(CLI::App& app, std::span<const CommandExample> examples,
                         std::string* topic) {
  for (const CommandExample& e : examples) {
    CLI::App* command = app.get_subcommand(e.command);
    const std::string footer = command->get_footer();
    command->footer(footer + (footer.empty() ? "" : "\n") + "Example:\n  " + e.example);
  }
  NameTypesInWords(app);
  CLI::App* sub = app.add_subcommand("help", "Show the help of the program or of one command");
  sub->add_option("COMMAND", *topic, "The command to show the help of");
  sub->footer("Example:\n  " + app.get_name() + " help get");
  return sub;
}

int RunHelpCommand(const CLI::App& app, const std::string& topic) {
  if (topic.empty()) {
    std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    return 0;
  }
  const CLI::App* sub = FindCommand(app, topic);
  if (sub == nullptr) {
    std::cerr << app.get_name() << ": " << UnknownCommandMessage(app, topic) << "\n";
    return 2;
  }
  std::cout << sub->get_formatter()->make_help(sub, app.get_name() + " " + sub->get_name(),
                                               CLI::AppFormatMode::Normal);
  return 0;
}

std::string UnknownCommandWord(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return "";
    if (arg.size() > 1 && arg[0] == '-') {
      if (arg.find('=') != std::string::npos) continue;
      const CLI::Option* opt = app.get_option_no_throw(arg);
      if (opt != nullptr && opt->get_items_expected_min() > 0) ++i;
      continue;
    }
    return FindCommand(app, arg) == nullptr ? arg : "";
  }
  return "";
}

std::string UnknownCommandMessage(const CLI::App& app, const std::string& word) {
  std::string best;
  std::size_t best_distance = kFarthestSuggestion + 1;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    const std::size_t d = EditDistance(word, sub->get_name());
    if (d < best_distance && d < word.size()) {
      best = sub->get_name();
      best_distance = d;
    }
  }
  std::string text = "unknown command '" + word + "'";
  if (!best.empty()) return text + "; did you mean '" + best + "'?";
  return text + "; '" + app.get_name() + " help' lists the commands";
}

}  // namespace apps
