// The About box, laid out from its template in dialog units.
#include "shell/AboutDialog.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "shell/Artwork.h"
#include "shell/DialogUnits.h"

namespace dockgate {

// Builds a fixed-size About box whose controls are all placed at fixed positions. The font is set
// first because wxWidgets derives dialog units from the window's font, so every later conversion
// depends on it. The 32-pixel icon, taking the nearest larger size when no exact one exists, is
// shown only if the bundle yields a valid one. Equal minimum and maximum size hints stop resizing.
// The OK button is default and focused.
AboutDialog::AboutDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "About dockgate", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  SetFont(DialogFont());
  SetClientSize(ConvertDialogToPixels(wxSize(235, 55)));

  const wxIcon icon =
      artwork::LoadAppIcons().GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NEAREST_LARGER);
  if (icon.IsOk()) {
    wxBitmap picture;
    picture.CopyFromIcon(icon);
    new wxStaticBitmap(this, wxID_ANY, picture, ConvertDialogToPixels(wxPoint(11, 17)),
                       picture.GetSize());
  }
  const wxRect product = DialogRect(this, 40, 10, 119, 8);
  new wxStaticText(this, wxID_ANY, "Nadir Dockgate 1.04", product.GetPosition(), product.GetSize(),
                   wxST_NO_AUTORESIZE);
  const wxRect notice = DialogRect(this, 40, 25, 119, 8);
  new wxStaticText(this, wxID_ANY, "Copyright (C) 2005 Nadir", notice.GetPosition(),
                   notice.GetSize(), wxST_NO_AUTORESIZE);
  const wxRect ok = DialogRect(this, 178, 7, 50, 16);
  auto* okButton = new wxButton(this, wxID_OK, "OK", ok.GetPosition(), ok.GetSize());
  okButton->SetDefault();
  okButton->SetFocus();

  const wxSize size = GetSize();
  SetSizeHints(size, size);
  CentreOnParent();
}

}  // namespace dockgate
