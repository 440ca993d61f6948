// The launcher's entry point.
#include "shell/LauncherApp.h"

wxIMPLEMENT_APP(dockgate::LauncherApp);
