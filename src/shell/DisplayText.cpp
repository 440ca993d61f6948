// Conversion of the logic's 8-bit texts for display.
#include "shell/DisplayText.h"

#include <wx/strconv.h>

namespace dockgate {

wxString ToDisplayText(const std::string& text) {
  if (text.empty()) return wxString();
  wxString converted(text.data(), *wxConvCurrent, text.size());
  if (!converted.empty()) return converted;
  // A desktop started without a locale (the C locale) still names its files in UTF-8.
  converted = wxString::FromUTF8(text.data(), text.size());
  if (!converted.empty()) return converted;
  return wxString::From8BitData(text.data(), text.size());
}

}  // namespace dockgate
