// Splitting a Windows command line into arguments.
#pragma once

#include <string>
#include <vector>

namespace dockgate::platform::posix {

// The arguments of commandLine as the Microsoft C runtime splits it: the first (the program)
// ends at the first blank or tab outside quotes, and its quotes are dropped; the others
// follow the backslash and quote rules (2n backslashes and a quote give n backslashes and
// toggle quoting, 2n+1 give n backslashes and a literal quote, "" inside quotes is a literal
// quote). Empty for an empty or blank command line.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace dockgate::platform::posix
