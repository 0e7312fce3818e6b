/*
 * Fills a table of function pointers from three shared libraries opened at run time and hands out
 * its address, or null when any library or function is missing. The outcome of the first call is
 * kept for the rest of the process.
 */
#include "svg_library.hpp"
#include "library_symbol.hpp"

#include <dlfcn.h>

namespace corvenzo::untrusted_media {
namespace {
const SvgLibrary* load() {
  // The sonames of the runtime packages the -dev packages name; kept loaded until exit.
  void* rsvg = dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL);
  // librsvg itself depends on cairo and GObject, so once it has loaded, these opens normally just
  // return handles to the copies it already uses.
  void* cairo = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
  void* gobject = dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!rsvg || !cairo || !gobject) return nullptr;
  // Static, so the returned address outlives this call.
  static SvgLibrary lib;
  const bool all =
      resolve(rsvg, "rsvg_handle_new_from_data", lib.handle_new_from_data) &&
      resolve(rsvg, "rsvg_handle_get_intrinsic_size_in_pixels", lib.handle_get_intrinsic_size_in_pixels) &&
      resolve(rsvg, "rsvg_handle_get_intrinsic_dimensions", lib.handle_get_intrinsic_dimensions) &&
      resolve(rsvg, "rsvg_handle_get_geometry_for_element", lib.handle_get_geometry_for_element) &&
      resolve(rsvg, "rsvg_handle_render_document", lib.handle_render_document) &&
      resolve(cairo, "cairo_image_surface_create", lib.image_surface_create) &&
      resolve(cairo, "cairo_surface_status", lib.surface_status) &&
      resolve(cairo, "cairo_surface_destroy", lib.surface_destroy) &&
      resolve(cairo, "cairo_surface_flush", lib.surface_flush) &&
      resolve(cairo, "cairo_image_surface_get_data", lib.image_surface_get_data) &&
      resolve(cairo, "cairo_image_surface_get_stride", lib.image_surface_get_stride) &&
      resolve(cairo, "cairo_create", lib.create) && resolve(cairo, "cairo_destroy", lib.destroy) &&
      resolve(cairo, "cairo_scale", lib.scale) && resolve(gobject, "g_object_unref", lib.object_unref);
  // The && chain stops at the first failed lookup, leaving later pointers null; a partly filled
  // table must not get out.
  return all ? &lib : nullptr;
}

}  // namespace

const SvgLibrary* svg_library() {
  // Concurrent first callers wait here until load() finishes. Null is kept too, so a failed load
  // is not retried.
  static const SvgLibrary* const lib = load();
  return lib;
}

}  // namespace corvenzo::untrusted_media
