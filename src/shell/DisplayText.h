// Texts of the system's own logic (8-bit, in the locale's encoding) as the toolkit shows them.
#pragma once

#include <string>

#include <wx/string.h>

namespace dockgate {

// The text converted with the current locale's encoding; failing that, as UTF-8 (the names
// of a desktop that runs without a locale); failing that too, each byte as one Latin-1
// character, so that nothing is dropped and the row still shows every byte there is.
wxString ToDisplayText(const std::string& text);

}  // namespace dockgate
