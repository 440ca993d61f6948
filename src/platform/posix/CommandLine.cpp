// The Microsoft C runtime's command-line splitting, for programs started from a command line.
#include "platform/posix/CommandLine.h"

#include <cstddef>

namespace dockgate::platform::posix {
namespace {

// Only space and tab separate arguments; other whitespace such as newline stays inside an
// argument.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> arguments;
  const std::size_t size = commandLine.size();
  std::size_t i = 0;
  while (i < size && IsBlank(commandLine[i])) ++i;
  // A blank or empty line gives no arguments at all, not an empty program name.
  if (i >= size) return arguments;

  // The program name: quotes group, nothing is escaped.
  std::string program;
  bool quoted = false;
  for (; i < size; ++i) {
    const char c = commandLine[i];
    // In the program name a quote only toggles quoting and is dropped, and backslashes are kept as
    // they are.
    if (c == '"') {
      quoted = !quoted;
    } else if (IsBlank(c) && !quoted) {
      break;
    } else {
      program += c;
    }
  }
  arguments.push_back(program);

  for (;;) {
    while (i < size && IsBlank(commandLine[i])) ++i;
    if (i >= size) break;
    std::string argument;
    quoted = false;
    for (;;) {
      std::size_t backslashes = 0;
      while (i < size && commandLine[i] == '\\') {
        ++backslashes;
        ++i;
      }
      bool copy = true;
      if (i < size && commandLine[i] == '"') {
        // Three backslashes and a quote give one backslash and a literal quote, because copy stays
        // true; four give two backslashes and toggle quoting.
        if (backslashes % 2 == 0) {
          if (quoted && i + 1 < size && commandLine[i + 1] == '"') {
            ++i;  // "" inside quotes: one literal quote, quoting goes on
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        backslashes /= 2;
      }
      argument.append(backslashes, '\\');
      // Backslashes are appended before this test, so trailing ones at the end of the line are
      // kept.
      if (i >= size || (!quoted && IsBlank(commandLine[i]))) break;
      if (copy) argument += commandLine[i];
      ++i;
    }
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace dockgate::platform::posix
