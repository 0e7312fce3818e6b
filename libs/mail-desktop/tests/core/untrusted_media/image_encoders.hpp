/*
 * Encodes pixels held in memory into PNG, JPEG, GIF, WebP, TIFF and OpenEXR files and returns
 * their bytes. One helper generates RGBA samples and another strips their alpha for encoders that
 * take three channels. PNG and GIF append to the result through a write callback, JPEG and WebP
 * fill a library buffer that is copied and then released, and TIFF and OpenEXR go through a
 * temporary file that is read back and removed. The functions share no state. Sample buffers are
 * passed on as raw pointers, so the caller must size them to match the dimensions and channels.
 */
#pragma once
// Real image files made with the libraries' own encoders, for the tests, the fuzz seeds and the benchmark.
#include <cstdio>
// jpeglib.h needs FILE first.
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace image_encoders {

using Bytes = std::vector<std::uint8_t>;

// Pseudo-random but smooth enough to compress like a photo.
inline Bytes sample_rgba(std::uint32_t w, std::uint32_t h, bool alpha = true) {
  // Widened before multiplying: in 32 bits, 32768 x 32768 x 4 would wrap to 0.
  Bytes px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      // Runs from 0 at the left edge to 255 at the right: with w = 5, x = 1 gives 255 / 4 = 63 and
      // x = 4 gives 255. A width of one divides by 1 instead of 0.
      p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      // Wraps at 256: x = 10, y = 20 gives 330, stored as 74.
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xff);
      // The multiplication binds before the mask, so x + y = 100 gives 300 & 255 = 44.
      p[3] = alpha ? static_cast<std::uint8_t>((x + y) * 3 & 0xff) : 255;
    }
  return px;
}

// The defaults match 8-bit RGBA rows. Palette and transparency are written only when not empty,
// and a palette colour type needs the palette.
struct PngOptions {
  int color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<png_byte> trans;  // palette alpha
  std::size_t ztxt_bytes = 0;   // a compressed text chunk that inflates to this many bytes
};

// `raw` holds the rows exactly as libpng takes them for the colour type and depth.
inline Bytes png(std::uint32_t w, std::uint32_t h, const Bytes& raw, const PngOptions& o = {}) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so a failed encode ends the process and no partial
  // file is returned.
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        // The pointer registered with the callback is `out`, which grows as libpng emits data.
        auto* v = static_cast<Bytes*>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, w, h, o.bit_depth, o.color_type,
               o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!o.palette.empty()) png_set_PLTE(png, info, o.palette.data(), static_cast<int>(o.palette.size()));
  if (!o.trans.empty()) png_set_tRNS(png, info, o.trans.data(), static_cast<int>(o.trans.size()), nullptr);
  std::string text(o.ztxt_bytes, 'a');
  png_text t{};
  // Has to be set before png_write_info, which writes it ahead of the image data. A run of one
  // letter deflates to very little, so a small chunk can inflate to a large text.
  if (o.ztxt_bytes) {
    t.compression = PNG_TEXT_COMPRESSION_zTXt;
    t.key = const_cast<char*>("Comment");
    t.text = text.data();
    t.text_length = text.size();
    png_set_text(png, info, &t, 1);
  }
  png_write_info(png, info);
  // Derived from the data, so packed depths work without a size table: 40 bytes over 8 rows give 5
  // bytes a row. `h` must not be zero, and `raw` must divide evenly into rows.
  const std::size_t stride = raw.size() / h;
  std::vector<png_bytep> rows(h);
  // libpng wants all row pointers at once, because Adam7 goes over the rows in several passes.
  for (std::uint32_t y = 0; y < h; ++y)
    rows[y] = const_cast<png_bytep>(raw.data()) + y * stride;
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline Bytes png_rgba(std::uint32_t w, std::uint32_t h) {
  return png(w, h, sample_rgba(w, h));
}

struct JpegOptions {
  int components = 3;  // 1 gray, 3 RGB, 4 CMYK
  bool progressive = false;
  // Only tested for zero or not, and it takes precedence over `progressive`.
  int spectral_scans = 0;  // progressive with one scan per coefficient and component
  int quality = 90;
};

inline Bytes jpeg(std::uint32_t w, std::uint32_t h, const Bytes& samples, const JpegOptions& o = {}) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard handler prints the message and exits the process on a fatal error.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // The library allocates `buf` and may replace it as it grows; it is ours to free once
  // compression has finished.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = o.components;
  c.in_color_space = o.components == 1 ? JCS_GRAYSCALE : o.components == 4 ? JCS_CMYK : JCS_RGB;
  // Depends on in_color_space, so that is set first. It also resets the scan settings, which is
  // why the script is installed afterwards.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, o.quality, TRUE);
  // Declared outside the branch because the compressor keeps a pointer to it until it finishes.
  std::vector<jpeg_scan_info> scans;
  if (o.spectral_scans) {
    // DC of every component, then each AC coefficient of each component in a scan of its own.
    scans.push_back({c.num_components, {0, 1, 2, 3}, 0, 0, 0, 0});
    // Start and end of the band are both k, so a scan carries one coefficient. Three components
    // give 1 + 63 x 3 = 190 scans.
    for (int k = 1; k <= 63; ++k)
      for (int comp = 0; comp < c.num_components; ++comp)
        scans.push_back({1, {comp, 0, 0, 0}, k, k, 0, 0});
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
  } else if (o.progressive) {
    jpeg_simple_progression(&c);
  }
  jpeg_start_compress(&c, TRUE);
  const std::size_t stride = std::size_t{w} * o.components;
  while (c.next_scanline < h) {
    // next_scanline is advanced by jpeg_write_scanlines itself, which is what ends this loop.
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

// Copies three bytes of every four, so 8 bytes become 6. The input length must be a multiple of 4.
inline Bytes rgb_of(const Bytes& rgba) {
  Bytes out;
  out.reserve(rgba.size() / 4 * 3);
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    out.insert(out.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return out;
}

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  Bytes indices;  // width * height, rows top to bottom
  bool interlaced = false;
  // -1 writes no graphics control extension; from 0 up it is the palette index shown as
  // transparent.
  int transparent = -1;
};

// Palette of 256 entries: index i is (i, 255 - i, i * 3).
inline GifColorType gif_colour(int i) {
  // The third channel wraps at 256: index 100 gives (100, 155, 44).
  return {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i * 3)};
}

inline Bytes gif(int width, int height, const std::vector<GifFrame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* g = EGifOpen(
      &out,
      [](GifFileType* f, const GifByteType* d, int n) {
        auto* v = static_cast<Bytes*>(f->UserData);
        v->insert(v->end(), d, d + n);
        // giflib takes the returned count as the bytes written, so anything less than n would be
        // an error.
        return n;
      },
      &error);
  // Selects GIF89a, which the graphics control extension belongs to. It must precede the screen
  // descriptor, since the header is written there.
  EGifSetGifVersion(g, true);
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = gif_colour(i);
  ColorMapObject* map = GifMakeMapObject(256, colours);
  EGifPutScreenDesc(g, width, height, 8, 0, map);
  for (const GifFrame& f : frames) {
    // The extension applies to the image that follows, so it goes out before that image's
    // descriptor.
    if (f.transparent >= 0) {
      GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, f.transparent};
      GifByteType ext[4];
      const std::size_t n = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    }
    EGifPutImageDesc(g, f.left, f.top, f.width, f.height, f.interlaced, nullptr);
    // First row and step of the four interlace passes. Ten rows are sent in the order 0, 8, 4, 2,
    // 6, 1, 3, 5, 7, 9; giflib does not reorder them itself. A plain frame takes one pass from row
    // 0 in steps of 1.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (f.interlaced ? 4 : 1); ++pass)
      for (int y = f.interlaced ? kStart[pass] : 0; y < f.height; y += f.interlaced ? kStep[pass] : 1)
        EGifPutLine(g, const_cast<GifPixelType*>(f.indices.data() + std::size_t(y) * f.width), f.width);
  }
  // Writes the trailer, so `out` is complete only after this call.
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

inline Bytes webp(std::uint32_t w, std::uint32_t h, const Bytes& rgba, bool lossless, float quality = 80) {
  std::uint8_t* out = nullptr;
  // `quality` has no effect on the lossless path. An encoder failure returns size 0, which becomes
  // an empty vector.
  const std::size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), int(w * 4), &out)
                                    : WebPEncodeRGBA(rgba.data(), int(w), int(h), int(w * 4), quality, &out);
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

inline Bytes webp_animation(std::uint32_t w, std::uint32_t h, const std::vector<Bytes>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(int(w), int(h), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const Bytes& f : frames) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = int(w);
    pic.height = int(h);
    // Set before the import, so the pixels stay ARGB and are not converted to YUV.
    pic.use_argb = 1;
    WebPPictureImportRGBA(&pic, f.data(), int(w * 4));
    WebPAnimEncoderAdd(enc, &pic, timestamp, &config);
    // The import allocated the picture's pixels, so each turn releases its own.
    WebPPictureFree(&pic);
    timestamp += 100;
  }
  // The null frame closes the animation and gives the last frame its length: three frames start at
  // 0, 100 and 200 ms and end at 300.
  WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  // Copied before WebPDataClear releases the assembled buffer.
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

// A file that cannot be opened gives an empty vector, not an error.
inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string temp_path(const char* suffix) {
  // A writable array, because mkstemp replaces the X's in place.
  char name[] = "/tmp/image-encoders-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  unlink(name);
  return std::string(name) + suffix;
}

// 8-bit samples, `channels` of 1 (gray), 3 (RGB) or 4 (RGBA, unassociated alpha).
inline Bytes tiff(std::uint32_t w, std::uint32_t h, const Bytes& samples, int channels) {
  const std::string path = temp_path(".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // RGB accounts for three samples, so the fourth has to be declared as an extra one holding
  // unassociated alpha.
  if (channels == 4) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // Forty rows, for example, are stored as strips of 16, 16 and 8.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  for (std::uint32_t y = 0; y < h; ++y)
    TIFFWriteScanline(t, const_cast<std::uint8_t*>(samples.data() + std::size_t{y} * w * channels), y, 0);
  // Closing writes out the remaining data and the directory, so the file is read only afterwards.
  TIFFClose(t);
  Bytes out = read_file(path);
  unlink(path.c_str());
  return out;
}

inline Bytes exr(int w, int h, const std::vector<Imf::Rgba>& pixels, bool tiled = false) {
  const std::string path = temp_path(".exr");
  {
    // The inner scope makes the output file's destructor close it before it is read back.
    Imf::Header header(w, h);
    if (tiled) {
      // Tiles are 32 x 32 with a single level: a 70 x 40 image has 3 x 2 tiles, the edge ones
      // partly filled.
      Imf::TiledRgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA, 32, 32, Imf::ONE_LEVEL);
      file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(w));
      file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else {
      Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA);
      // Strides count pixels, not bytes: 1 to the next column and w to the next row. The pixels
      // are read during the write call, so the buffer must be set first.
      file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(w));
      file.writePixels(h);
    }
  }
  Bytes out = read_file(path);
  unlink(path.c_str());
  return out;
}

}  // namespace image_encoders
