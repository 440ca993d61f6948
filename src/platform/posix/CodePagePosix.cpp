// The ANSI code page on POSIX: the locale's UTF-8, passed through byte by byte.
#include "platform/CodePage.h"

namespace dockgate::platform {

const LeadByteTable& AnsiLeadBytes() {
  static const LeadByteTable none{};
  return none;
}

}  // namespace dockgate::platform
