// Dialog-template geometry in dialog units, converted with the dialog font, so that a window
// keeps the proportions of its template whatever the desktop's font metrics.
#pragma once

#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/window.h>

namespace dockgate {

// The 8-point sans-serif font that the launcher's dialogs are laid out with.
inline wxFont DialogFont() { return wxFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS)); }

// A rectangle of a template in dialog units: x px = units * average char width / 4,
// y px = units * char height / 8, with the metrics of the window's font.
inline wxRect DialogRect(const wxWindow* window, int x, int y, int width, int height) {
  return wxRect(window->ConvertDialogToPixels(wxPoint(x, y)),
                window->ConvertDialogToPixels(wxSize(width, height)));
}

}  // namespace dockgate
