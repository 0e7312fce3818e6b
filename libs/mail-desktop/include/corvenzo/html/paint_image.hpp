#pragma once
// Painting one image of a mail body (Qt target), from what the document painter provides: whether remote
// images may be fetched, the reader's text scale, its copy of the theme, the document's links and the
// running element counter that numbers linked images.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvenzo/html/blocks.hpp"
#include "corvenzo/theme/theme.hpp"
#include "gui/element.hpp"
#include "gui/elements.hpp"
#include "gui/entity.hpp"
#include "gui/window.hpp"

class QImage;

namespace corvenzo::html {

// The forms of a document's decoded images, made at their first frame and shared by every later one.
class DecodedForms {
 public:
  const std::shared_ptr<const QImage>& of(const std::shared_ptr<const untrusted_media::MailImage>& image);

 private:
  std::unordered_map<const untrusted_media::MailImage*, std::shared_ptr<const QImage>> forms_;
};

struct ImagePainter {
  bool remote_images = false;
  float scale = 1;
  theme::Theme theme;
  const std::vector<std::string>* links = nullptr;
  uint32_t* counter = nullptr;    // the painter's element counter; taken by every linked image
  DecodedForms* forms = nullptr;  // none: every frame makes its own
};

// Never waits: a remote image that has not arrived paints without it, and its arrival redraws the window.
gui::Div paint_image(const ImagePainter& painter, const HtmlImage& image, std::optional<HAlign> align,
                     gui::Window& window, gui::App& cx);

// The same as one element: a decoded image without a link is an image element with the box's style, in
// place of the box holding it. For an image that no caller styles further.
gui::AnyElement paint_image_element(const ImagePainter& painter, const HtmlImage& image,
                                    std::optional<HAlign> align, gui::Window& window, gui::App& cx);

// The form the painter draws of a decoded image: its pixels, shared, not copied.
std::shared_ptr<const QImage> decoded_form(std::shared_ptr<const untrusted_media::MailImage> image);

}  // namespace corvenzo::html
