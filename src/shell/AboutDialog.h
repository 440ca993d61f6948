// The About box: the program icon, the product line and the notice line, and OK.
#pragma once

#include <wx/dialog.h>

namespace dockgate {

class AboutDialog final : public wxDialog {
 public:
  explicit AboutDialog(wxWindow* parent);
};

}  // namespace dockgate
