#pragma once
// bmppush's usage text, from one table of commands and options (help.cpp): the full
// help, one command's help and the short usage after a mistake all come from it, and
// the README's synopsis is its output (scripts/readme-help rewrites it).
#include <string>

namespace bmppush {

// Prints the help of TOPIC to stdout: "" for every command, else a command ("play",
// "camera", "camera add", ...). Returns 0, or 2 (and says so on stderr) for a topic
// that is no command.
int Help(const std::wstring &topic);

// After a command-line mistake: the synopsis of TOPIC on stderr and where to read more.
// Returns 2, the exit code of a bad command line.
int UsageError(const std::wstring &topic);

// True when one of the arguments asks for help (--help or -h).
bool AsksForHelp(int argc, wchar_t **argv);

}  // namespace bmppush
