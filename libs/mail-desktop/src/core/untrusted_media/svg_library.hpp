#pragma once
// librsvg and cairo, loaded on the first SVG to draw rather than with the program: with the fourteen
// libraries they bring (pango, gdk-pixbuf, pixman, ...) they were a tenth of the symbol bindings the
// dynamic loader resolved before `main`, on every start, for images most sessions never show.
// The declarations come from the libraries' own headers; only the calls go through these pointers.

#include <cairo.h>
#include <librsvg/rsvg.h>

namespace corvenzo::untrusted_media {

struct SvgLibrary {
  RsvgHandle* (*handle_new_from_data)(const guint8*, gsize, GError**);
  gboolean (*handle_get_intrinsic_size_in_pixels)(RsvgHandle*, gdouble*, gdouble*);
  void (*handle_get_intrinsic_dimensions)(RsvgHandle*, gboolean*, RsvgLength*, gboolean*, RsvgLength*,
                                          gboolean*, RsvgRectangle*);
  gboolean (*handle_get_geometry_for_element)(RsvgHandle*, const char*, RsvgRectangle*, RsvgRectangle*,
                                              GError**);
  gboolean (*handle_render_document)(RsvgHandle*, cairo_t*, const RsvgRectangle*, GError**);
  cairo_surface_t* (*image_surface_create)(cairo_format_t, int, int);
  cairo_status_t (*surface_status)(cairo_surface_t*);
  void (*surface_destroy)(cairo_surface_t*);
  void (*surface_flush)(cairo_surface_t*);
  unsigned char* (*image_surface_get_data)(cairo_surface_t*);
  int (*image_surface_get_stride)(cairo_surface_t*);
  cairo_t* (*create)(cairo_surface_t*);
  void (*destroy)(cairo_t*);
  void (*scale)(cairo_t*, double, double);
  void (*object_unref)(gpointer);  // GObject's, which librsvg brings: a handle is released with it
};

// The libraries, loaded once by the first caller of any thread; null when either cannot be loaded or lacks
// a function, and then no SVG is drawn (as for an SVG that does not parse).
const SvgLibrary* svg_library();

}  // namespace corvenzo::untrusted_media
