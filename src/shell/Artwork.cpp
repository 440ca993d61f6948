// Decodes the embedded PNG pictures.
#include "shell/Artwork.h"

#include <cstddef>

#include <wx/icon.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include "art/banner.h"
#include "art/icon16.h"
#include "art/icon32.h"
#include "art/logimages.h"

namespace dockgate::artwork {
namespace {

wxImage Decode(const unsigned char* data, std::size_t size) {
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryInputStream stream(data, size);
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG)) return wxImage();
  return image;
}

wxIcon DecodeIcon(const unsigned char* data, std::size_t size) {
  wxImage image = Decode(data, size);
  wxIcon icon;
  if (image.IsOk()) icon.CopyFromBitmap(wxBitmap(image));
  return icon;
}

}  // namespace

wxBitmap LoadBanner() {
  wxImage image = Decode(bannerPng, bannerPng_size);
  return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

wxIconBundle LoadAppIcons() {
  wxIconBundle icons;
  for (const wxIcon& icon :
       {DecodeIcon(icon16Png, icon16Png_size), DecodeIcon(icon32Png, icon32Png_size)}) {
    if (icon.IsOk()) icons.AddIcon(icon);
  }
  return icons;
}

wxBitmap LoadLogStrip() {
  wxImage image = Decode(logimagesPng, logimagesPng_size);
  if (!image.IsOk()) return wxBitmap();
  // The strip is masked by colour, as an image list of masked pictures expects; an alpha
  // channel would take precedence over the mask and is not wanted here.
  if (image.HasAlpha()) image.ClearAlpha();
  return wxBitmap(image, 24);
}

}  // namespace dockgate::artwork
