// Dialog-template geometry in dialog units, converted with the dialog font, so that a window
// keeps the proportions of its template whatever the desktop's font metrics.
#pragma once

#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/window.h>

namespace dockgate {

// The 8-point sans-serif font that the launcher's dialogs are laid out with. Liberation Sans
// has the metrics of the classic dialog fonts (6 x 13 pixel dialog base units at 96 dots per
// inch), so the 300-pixel banner spans the 200-unit window exactly; where it is not installed
// the desktop's sans-serif stands in and the layout keeps its proportions in that font's units.
inline wxFont DialogFont() {
  return wxFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS).FaceName("Liberation Sans"));
}

// A rectangle of a template in dialog units: x px = units * average char width / 4,
// y px = units * char height / 8, with the metrics of the window's font.
inline wxRect DialogRect(const wxWindow* window, int x, int y, int width, int height) {
  return wxRect(window->ConvertDialogToPixels(wxPoint(x, y)),
                window->ConvertDialogToPixels(wxSize(width, height)));
}

}  // namespace dockgate
