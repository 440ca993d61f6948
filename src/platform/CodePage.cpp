// Code-page helpers that are the same on every platform.
#include "platform/CodePage.h"

namespace dockgate::platform {

const LeadByteTable& DoubleByteLeadBytes() {
  static const LeadByteTable table = [] {
    LeadByteTable t{};
    for (int b = 0x81; b <= 0x9F; ++b) t[b] = true;
    for (int b = 0xE0; b <= 0xFC; ++b) t[b] = true;
    return t;
  }();
  return table;
}

std::size_t FindLastBackslash(std::string_view text, const LeadByteTable& leadBytes) {
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (leadBytes[byte] && i + 1 < text.size() && text[i + 1] != '\0') {
      ++i;  // the trail byte belongs to this character and is never a separator
    } else if (byte == '\\') {
      last = i;
    }
  }
  return last;
}

}  // namespace dockgate::platform
