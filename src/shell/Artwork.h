// The pictures that the launcher carries inside its executable: the banner, the program icon
// and the event log's picture strip. They are PNG files from resources/, compiled in because
// the launcher is copied alone into the game's folder.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/iconbndl.h>

namespace dockgate::artwork {

// The colour of the log strip that stands for "transparent".
inline const wxColour LogMaskColour(255, 0, 255);

// Each returns an invalid (IsOk() false) picture when its data cannot be decoded.
wxBitmap LoadBanner();         // 300 x 58
wxIconBundle LoadAppIcons();   // 16 x 16 and 32 x 32, with alpha
wxBitmap LoadLogStrip();       // 128 x 16, eight 16 x 16 pictures on magenta, no alpha

}  // namespace dockgate::artwork
