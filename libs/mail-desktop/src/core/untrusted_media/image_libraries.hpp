#pragma once
// libtiff, giflib, libjpeg, libwebp and libxml2, loaded by the first image of their format rather than
// with the program (libxml2 parses SVG images): libtiff brings three libraries of its own (Lerc, a C++
// library, among them), and their symbol bindings were resolved by the dynamic loader before `main`, on every
// start, for images the first window never shows. The declarations come from the libraries' own headers; only
// the calls go through these pointers (libwebp's inline wrappers call its versioned functions, here called
// the same way).

#include <cstdio>  // jpeglib.h needs FILE

#include <gif_lib.h>
#include <jpeglib.h>
#include <libxml/SAX2.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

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

#define CORVENZO_JPEG_FUNCTIONS \
  X(jpeg_std_error)             \
  X(jpeg_CreateDecompress)      \
  X(jpeg_destroy_decompress)    \
  X(jpeg_mem_src)               \
  X(jpeg_read_header)           \
  X(jpeg_start_decompress)      \
  X(jpeg_read_scanlines)

#define CORVENZO_WEBP_FUNCTIONS \
  X(WebPGetFeaturesInternal)    \
  X(WebPDecodeRGBAInto)

#define CORVENZO_WEBP_DEMUX_FUNCTIONS   \
  X(WebPDemuxInternal)                  \
  X(WebPDemuxGetI)                      \
  X(WebPDemuxDelete)                    \
  X(WebPAnimDecoderOptionsInitInternal) \
  X(WebPAnimDecoderNewInternal)         \
  X(WebPAnimDecoderGetInfo)             \
  X(WebPAnimDecoderGetNext)             \
  X(WebPAnimDecoderDelete)

#define CORVENZO_XML_FUNCTIONS \
  X(xmlInitParser)             \
  X(xmlNewParserCtxt)          \
  X(xmlCtxtReadMemory)         \
  X(xmlStopParser)             \
  X(xmlFreeParserCtxt)         \
  X(xmlSAX2EndElementNs)       \
  X(xmlDocGetRootElement)      \
  X(xmlDocDumpMemory)          \
  X(xmlFreeDoc)                \
  X(xmlNodeGetContent)         \
  X(xmlSetProp)                \
  X(xmlRemoveProp)             \
  X(xmlUnlinkNode)             \
  X(xmlFreeNode)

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

struct JpegLibrary {
#define X(name) decltype(&::name) name = nullptr;
  CORVENZO_JPEG_FUNCTIONS
#undef X
};

// libwebp and its demuxer, both or neither.
struct WebpLibrary {
#define X(name) decltype(&::name) name = nullptr;
  CORVENZO_WEBP_FUNCTIONS
  CORVENZO_WEBP_DEMUX_FUNCTIONS
#undef X
};

struct XmlLibrary {
#define X(name) decltype(&::name) name = nullptr;
  CORVENZO_XML_FUNCTIONS
#undef X
  // xmlFree, a variable holding the library's deallocator (or, where libxml2 keeps one a thread, the
  // function that finds it).
#ifdef LIBXML_THREAD_ALLOC_ENABLED
  xmlFreeFunc* (*free_slot)() = nullptr;
  void free(void* p) const {
    (*free_slot())(p);
  }
#else
  xmlFreeFunc* free_slot = nullptr;
  void free(void* p) const {
    (*free_slot)(p);
  }
#endif
};

// The libraries, each loaded once by the first caller of any thread. Null when it cannot be loaded or lacks
// one of the functions; then no image of its format is drawn (as for one that does not decode).
const TiffLibrary* tiff_library();
const GifLibrary* gif_library();
const JpegLibrary* jpeg_library();
const WebpLibrary* webp_library();
const XmlLibrary* xml_library();

// The library named `soname`, loaded and kept until exit; null as above.
const TiffLibrary* load_tiff_library(const char* soname);
const GifLibrary* load_gif_library(const char* soname);
const JpegLibrary* load_jpeg_library(const char* soname);
const WebpLibrary* load_webp_library(const char* soname, const char* demux_soname);
const XmlLibrary* load_xml_library(const char* soname);

}  // namespace corvenzo::untrusted_media
