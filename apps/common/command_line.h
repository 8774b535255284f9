// What both programs' command lines share: help wrapped to the terminal with the program's
// own options in every command's help, `PROGRAM help [COMMAND]`, --version, and the
// suggestion for a mistyped command.
#pragma once

#include <span>
#include <string>

#include <CLI/CLI.hpp>

namespace apps {

// The columns help is wrapped to: the terminal's width when standard output is one, else
// $COLUMNS, else 80; never below 40.
std::size_t HelpColumns();

// Breaks every line of text longer than columns at spaces. A continued line is indented as
// far as the line's second column (where an option's description starts) or, for a line
// without one, as far as the line itself.
std::string WrapLines(const std::string& text, std::size_t columns);

// Gives app the wrapped help and --version. Call before the commands are added: they take
// the program's help formatter when they are made.
void SetUpHelp(CLI::App& app, const std::string& version_text);

// The --version text: the program's version and the suite version a new station serves.
std::string VersionText(const std::string& program);

struct CommandExample {
  const char* command;
  const char* example;
};

// Ends each command's help with its example, names every option's value in words (a number
// is NUMBER; an argument's own name, PATH or FILE, says what its text is) and adds
// `help [COMMAND]`, whose COMMAND topic receives. Call once every command is added.
CLI::App* AddHelpCommand(CLI::App& app, std::span<const CommandExample> examples,
                         std::string* topic);

// Prints the help the help command asked for: the program's, or COMMAND's. kExit codes 0,
// or 2 with the suggestion when COMMAND is none of the program's.
int RunHelpCommand(const CLI::App& app, const std::string& topic);

// The command word of argv when it names no command of app (the first word that is neither
// an option nor an option's value); empty when there is none or it is a command.
std::string UnknownCommandWord(const CLI::App& app, int argc, char** argv);

// "unknown command 'setings'; did you mean 'settings'?" (the nearest command by edit
// distance, when one is near enough), else a pointer to the list of commands.
std::string UnknownCommandMessage(const CLI::App& app, const std::string& word);

}  // namespace apps
