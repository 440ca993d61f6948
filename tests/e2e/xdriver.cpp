// Drives the X server from outside a program under test, as a player's keyboard would:
//   dockgate-xdriver key return|escape|f1
//   dockgate-xdriver screenshot FILE.png [X Y W H]
// Keys go to the window that has the focus (through the XTEST extension).
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/uiaction.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: dockgate-xdriver key return|escape|f1\n"
                       "       dockgate-xdriver screenshot FILE.png [X Y W H]\n");
  return 2;
}

int PressKey(const std::string& name) {
  int code = 0;
  if (name == "return") code = WXK_RETURN;
  else if (name == "escape") code = WXK_ESCAPE;
  else if (name == "f1") code = WXK_F1;
  else return Usage();
  wxUIActionSimulator simulator;
  if (!simulator.Char(code)) return 1;
  wxYield();
  return 0;
}

int Screenshot(const char* file, int argc, char** argv) {
  wxScreenDC screen;
  wxCoord width = 0, height = 0;
  screen.GetSize(&width, &height);
  wxRect area(0, 0, width, height);
  if (argc == 4) {
    area = wxRect(std::atoi(argv[0]), std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]));
    area.Intersect(wxRect(0, 0, width, height));
  } else if (argc != 0) {
    return Usage();
  }
  if (area.IsEmpty()) return 1;
  wxBitmap shot(area.width, area.height, 24);
  {
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
  }
  return shot.ConvertToImage().SaveFile(file, wxBITMAP_TYPE_PNG) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  wxApp::SetInstance(new wxApp);
  wxInitializer init(argc, argv);
  if (!init.IsOk()) {
    std::fprintf(stderr, "dockgate-xdriver: no display\n");
    return 1;
  }
  wxInitAllImageHandlers();
  const std::string command = argv[1];
  if (command == "key" && argc == 3) return PressKey(argv[2]);
  if (command == "screenshot" && argc >= 3) return Screenshot(argv[2], argc - 3, argv + 3);
  return Usage();
}
