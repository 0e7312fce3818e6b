#pragma once
// libtiff and giflib, loaded by the first TIFF or GIF image rather than with the program: libtiff brings
// three libraries of its own (Lerc, a C++ library, among them), and their symbol bindings were resolved by
// the dynamic loader before `main`, on every start, for formats most sessions never show. The declarations
// come from the libraries' own headers; only the calls go through these pointers.

#include <gif_lib.h>
#include <tiffio.h>

#define CORVENZO_TIFF_FUNCTIONS           \
  X(TIFFOpenOptionsAlloc)                 \
  X(TIFFOpenOptionsFree)                  \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc)  \
  X(TIFFOpenOptionsSetErrorHandlerExtR)   \
  X(TIFFOpenOptionsSetWarningHandlerExtR) \
  X(TIFFClientOpenExt)                    \
  X(TIFFClose)                            \
  X(TIFFGetField)                         \
  X(TIFFRGBAImageOK)                      \
  X(TIFFReadRGBAImageOriented)

#define CORVENZO_GIF_FUNCTIONS \
  X(DGifOpen)                  \
  X(DGifCloseFile)             \
  X(DGifGetRecordType)         \
  X(DGifGetImageDesc)          \
  X(DGifGetLine)               \
  X(DGifGetExtension)          \
  X(DGifGetExtensionNext)      \
  X(DGifExtensionToGCB)

namespace corvenzo::untrusted_media {

struct TiffLibrary {
#define X(name) decltype(&::name) name = nullptr;
  CORVENZO_TIFF_FUNCTIONS
#undef X
};

struct GifLibrary {
#define X(name) decltype(&::name) name = nullptr;
  CORVENZO_GIF_FUNCTIONS
#undef X
};

// The libraries, each loaded once by the first caller of any thread. Null when it cannot be loaded or lacks
// one of the functions; then no image of its format is drawn (as for one that does not decode).
const TiffLibrary* tiff_library();
const GifLibrary* gif_library();

// The library named `soname`, loaded and kept until exit; null as above.
const TiffLibrary* load_tiff_library(const char* soname);
const GifLibrary* load_gif_library(const char* soname);

}  // namespace corvenzo::untrusted_media
