#pragma once
// The parsed face behind a FontFace, for the raster kit's own sources only.
#include <cairo.h>

#include "pdf/raster/font_face.hpp"

namespace norvanta::pdf::raster {

struct FontFace::Shared {
  cairo_font_face_t* face = nullptr;  // owns the FreeType face through its user data
  ~Shared() {
    if (face) cairo_font_face_destroy(face);
  }
};

}  // namespace norvanta::pdf::raster
