#include "pdf/raster/font_face.hpp"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>
#include <string>

#include "pdf/raster/font_face_impl.hpp"
#include "pdf/resources/fonts.hpp"

namespace norvanta::pdf::raster {

namespace {

// The FreeType objects of one parsed face, each with a library instance of its own. cairo
// serialises the use of a face by concurrent drawings.
struct FreeTypeFace {
  std::string owned;  // a copy of the bytes, or empty for bytes that outlive the face
  std::string_view bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FreeTypeFace() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

const cairo_user_data_key_t kFreeTypeFaceKey{};

void DestroyFreeTypeFace(void* data) { delete static_cast<FreeTypeFace*>(data); }

// Parses a face over `bytes`, copied unless they live as long as the program.
Result<std::shared_ptr<const FontFace::Shared>> ParseFace(std::string_view bytes, bool copy) {
  auto ft = std::make_unique<FreeTypeFace>();
  if (copy) {
    ft->owned.assign(bytes);
    ft->bytes = ft->owned;
  } else {
    ft->bytes = bytes;
  }
  if (FT_Init_FreeType(&ft->library) != 0) return Fail("load font: cannot initialise the font library");
  if (FT_New_Memory_Face(ft->library, reinterpret_cast<const FT_Byte*>(ft->bytes.data()),
                         static_cast<FT_Long>(ft->bytes.size()), 0, &ft->face) != 0) {
    return Fail("load font: not a TrueType font");
  }
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft->face, FT_LOAD_NO_HINTING);
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return Fail("load font: cannot make a face");
  }
  if (cairo_font_face_set_user_data(face, &kFreeTypeFaceKey, ft.get(), &DestroyFreeTypeFace) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    return Fail("load font: cannot make a face");
  }
  [[maybe_unused]] FreeTypeFace* owned_by_face = ft.release();  // the cairo face deletes it
  auto shared = std::make_shared<FontFace::Shared>();
  shared->face = face;
  return std::shared_ptr<const FontFace::Shared>(std::move(shared));
}

}  // namespace

Result<FontFace> LoadFontFace(std::string_view bytes, double size) {
  if (!(size > 0)) return Fail("invalid font size");
  auto shared = NV_TRY(ParseFace(bytes, true));
  return FontFace(std::move(shared), size);
}

Result<FontFace> CarriedFontFace(CarriedFont font, double size) {
  if (!(size > 0)) return Fail("invalid font size");
  struct Parsed {
    std::once_flag once;
    Result<std::shared_ptr<const FontFace::Shared>> face = Fail("not parsed");
  };
  static Parsed regular, bold;
  Parsed& parsed = font == CarriedFont::kBold ? bold : regular;
  std::call_once(parsed.once, [&parsed, font] {
    parsed.face = ParseFace(font == CarriedFont::kBold ? resources::BoldFont() : resources::RegularFont(), false);
  });
  if (!parsed.face) return Fail(parsed.face.error());
  return FontFace(*parsed.face, size);
}

}  // namespace norvanta::pdf::raster
