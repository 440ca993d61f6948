// Texts of the system's own logic (8-bit, in the locale's encoding) as the toolkit shows them.
#pragma once

#include <string>

#include <wx/string.h>

namespace dockgate {

// The text converted with the current locale's encoding. When it does not convert (bytes
// that are not valid in that encoding), each byte is taken as one Latin-1 character, so
// nothing is dropped and the row still shows every character there is.
wxString ToDisplayText(const std::string& text);

}  // namespace dockgate
