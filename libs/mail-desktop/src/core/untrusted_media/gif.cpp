// giflib over memory, records read one by one up to the first image: later frames of an animation are never
// read, so a file of thousands of frames costs no more than its first.
#include <gif_lib.h>

#include <cstring>

#include "decoders.hpp"
#include "image_libraries.hpp"

namespace corvenzo::untrusted_media::detail {
namespace {

// A cursor over the file's bytes. `at` never passes `size`, because read_memory advances it by no
// more than what is left, so `size - at` cannot wrap around.
struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

// giflib's input callback. At the end of the data it hands over fewer bytes than asked for, or
// none, and giflib turns that short count into a failed read, which reaches the decoder as
// GIF_ERROR.
int read_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), reader->size - reader->at);
  std::memcpy(out, reader->data + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

// Closes the handle on every return path of the decoder. `gif` is null when the open failed, and
// then there is nothing to close.
struct GifCloser {
  const GifLibrary& gifs;
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif) gifs.DGifCloseFile(gif, &error);
  }
};

// Draws the first frame onto the transparent canvas of the logical screen.
bool draw_first_frame(const GifLibrary& gifs, GifFileType* gif, RgbaImage& canvas, int transparent) {
  // giflib fills `Image` in DGifGetImageDesc, so that call has to come first. The frame's own
  // colour map takes precedence over the one for the whole screen.
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) return false;
  // The frame declares its size apart from the screen size checked by the caller, so it needs a
  // bound of its own before it sizes the row buffer.
  if (static_cast<std::uint32_t>(desc.Width) > kMaxSide || static_cast<std::uint32_t>(desc.Height) > kMaxSide)
    return false;
  std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
  // Interlaced rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd
  // from 1.
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  // For an interlaced frame of 10 rows the passes visit 0 and 8, then 4, then 2 and 6, then 1, 3,
  // 5, 7 and 9.
  for (int pass = 0; pass < passes; ++pass) {
    const int start = desc.Interlace ? kStart[pass] : 0;
    const int step = desc.Interlace ? kStep[pass] : 1;
    for (int row = start; row < desc.Height; row += step) {
      // The rows come from one compressed stream, so a row below the canvas must still be read
      // before it is skipped.
      if (gifs.DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return false;
      const std::int64_t y = std::int64_t{desc.Top} + row;
      if (y >= canvas.height) continue;
      std::uint8_t* out = canvas.pixels.data() + static_cast<std::size_t>(y) * canvas.width * 4;
      for (int x = 0; x < desc.Width; ++x) {
        const std::int64_t cx = std::int64_t{desc.Left} + x;
        if (cx >= canvas.width) break;
        const int index = line[static_cast<std::size_t>(x)];
        // An index past the colour map is treated like the transparent one: the canvas pixel stays
        // as it was. With `transparent` at -1 no index matches, since indices run from 0 to 255.
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        std::uint8_t* p = out + cx * 4;
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        p[3] = 255;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<RgbaImage> decode_gif_with(const GifLibrary* library, Bytes bytes, PixelBudget& budget) {
  if (!library) return std::nullopt;
  const GifLibrary& gifs = *library;
  MemoryReader reader{bytes.data(), bytes.size(), 0};
  int error = 0;
  // Declared after `reader`, so the handle is closed while the reader it points to still exists.
  GifCloser closer{gifs, gifs.DGifOpen(&reader, read_memory, &error)};
  GifFileType* gif = closer.gif;
  if (!gif) return std::nullopt;
  const std::uint32_t width = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth) : 0;
  const std::uint32_t height = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight) : 0;
  if (!header_within_limits(width, height)) return std::nullopt;
  // Charged before the canvas is allocated, so an image over the budget costs no pixel memory.
  if (!budget.charge(std::uint64_t{width} * height)) return std::nullopt;
  RgbaImage canvas = blank_image(width, height);
  int transparent = -1;
  while (true) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (gifs.DGifGetRecordType(gif, &type) == GIF_ERROR) return std::nullopt;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (gifs.DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
      if (!draw_first_frame(gifs, gif, canvas, transparent)) return std::nullopt;
      return canvas;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (gifs.DGifGetExtension(gif, &code, &block) == GIF_ERROR) return std::nullopt;
      // block[0] is the length of the sub-block and its data starts at block + 1; the control
      // block needs four bytes of it.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb;
        if (gifs.DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // Every remaining sub-block has to be consumed, until giflib gives null, before the next
      // record type can be read.
      while (block) {
        if (gifs.DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    return std::nullopt;  // the trailer, or anything else, before any image
  }
}

std::optional<RgbaImage> decode_gif(Bytes bytes, PixelBudget& budget) {
  return decode_gif_with(gif_library(), bytes, budget);
}

}  // namespace corvenzo::untrusted_media::detail
