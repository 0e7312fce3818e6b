#include "corvenzo/html/paint_image.hpp"

#include <QImage>
#include <algorithm>

#include "corvenzo/html/open_link.hpp"
#include "corvenzo/html/remote_assets.hpp"
#include "gui/elements.hpp"

namespace corvenzo::html {

std::shared_ptr<const QImage> decoded_form(std::shared_ptr<const untrusted_media::MailImage> image) {
  if (!image || image->width == 0 || image->height == 0 ||
      image->pixels.size() < size_t{image->width} * image->height)
    return nullptr;
  // The pixels are already the painter's premultiplied ARGB words; the image keeps them alive.
  auto* q = new QImage(reinterpret_cast<const uchar*>(image->pixels.data()), static_cast<int>(image->width),
                       static_cast<int>(image->height), static_cast<qsizetype>(image->width) * 4,
                       QImage::Format_ARGB32_Premultiplied);
  return std::shared_ptr<const QImage>(q, [keep = std::move(image)](const QImage* p) { delete p; });
}

const std::shared_ptr<const QImage>& DecodedForms::of(
    const std::shared_ptr<const untrusted_media::MailImage>& image) {
  // The form keeps its image, so no other image can take its address while the entry is held.
  auto [it, made] = forms_.try_emplace(image.get());
  if (made) it->second = decoded_form(image);
  return it->second;
}

namespace {

// The image's box; with `lone` given, a decoded image without a link is left out of it and handed back
// there, for the caller to draw in the box's place.
gui::Div image_box(const ImagePainter& painter, const HtmlImage& image, std::optional<HAlign> align,
                   gui::Window& window, gui::App& cx, std::shared_ptr<const QImage>* lone) {
  const float s = painter.scale;
  // A decoded image and its kept form are read where the document and its forms hold them, without
  // taking a share of either: only the element drawing the form takes one.
  const untrusted_media::MailImage* shown = nullptr;
  std::shared_ptr<const untrusted_media::MailImage> remote_shown;  // held while a remote image is painted
  std::shared_ptr<const QImage> made;                              // a form made for this frame alone
  const std::shared_ptr<const QImage>* kept_form = &made;
  bool missing_or_blocked = false;
  if (const auto* decoded = std::get_if<ImgDecoded>(&image.src)) {
    shown = decoded->image.get();
    if (shown) {
      if (painter.forms)
        kept_form = &painter.forms->of(decoded->image);
      else
        made = decoded_form(decoded->image);
    }
  } else if (const auto* remote = std::get_if<ImgRemote>(&image.src)) {
    if (painter.remote_images) {
      // Made anew each frame: the image cache may let it go, and the document must not hold it.
      if (auto loaded = cx.use_asset<RemoteImage>(remote->source, &window)) {
        remote_shown = *loaded;
        shown = remote_shown.get();
        if (shown) made = decoded_form(remote_shown);
      }
    } else {
      missing_or_blocked = true;
    }
  } else {
    missing_or_blocked = true;
  }
  const std::shared_ptr<const QImage>& form = *kept_form;

  const uint32_t w = form ? shown->width : 0, h = form ? shown->height : 0;
  // Tracking pixels that arrive from the web are fetched but never drawn.
  if (form && w <= 2 && h <= 2) return gui::div();

  const std::optional<Length>& width = image.width;
  const std::optional<float>& height = image.height;
  std::optional<float> ratio;
  if (width && width->is_px() && height && *height > 0)
    ratio = width->value / *height;
  else if (form)
    ratio = static_cast<float>(w) / static_cast<float>(h);

  gui::Div box = gui::div();
  bool width_set = true;
  auto px_width = [&](float value) { std::move(box).w(value * s).max_w(gui::full()); };
  if (width) {
    if (width->is_px())
      px_width(width->value);
    else
      std::move(box).w(gui::pct(std::clamp(width->value / 100.f, 0.f, 1.f) * 100.f));
  } else if (height && ratio) {
    px_width(*ratio * *height);
  } else if (form) {
    px_width(static_cast<float>(w));
  } else {
    width_set = false;
  }
  if (ratio)
    std::move(box).aspect_ratio(*ratio);
  else if (height)
    std::move(box).h(*height * s);
  std::move(box).flex_shrink_0().overflow_hidden();
  const bool sized = width_set && (height || ratio);

  gui::AnyElement content;
  if (form && lone && !image.link) {
    *lone = form;
  } else if (form) {
    std::move(box).child(gui::img(form).object_fit(gui::ObjectFit::Fill).size_full());
  } else if (missing_or_blocked && sized) {
    std::move(box)
        .bg(painter.theme.surface_alt)
        .rounded(4)
        .p(4)
        .flex()
        .items_center()
        .justify_center()
        .text_size(11 * s)
        .line_height(14 * s)
        .text_color(painter.theme.text_muted)
        .child(image.alt);
  } else if (missing_or_blocked && !image.alt.empty()) {
    box = gui::div()
              .flex_shrink_0()
              .p_y(2 * s)
              .p_x(6 * s)
              .border(1)
              .border_color(painter.theme.border)
              .rounded(4)
              .text_size(12 * s)
              .line_height(16 * s)
              .text_color(painter.theme.text_muted)
              .child(image.alt);
  } else if (!sized) {
    return gui::div();
  }

  if (align) {
    const gui::Align a = align->value == HAlign::Left     ? gui::Align::Start
                         : align->value == HAlign::Center ? gui::Align::Center
                                                          : gui::Align::End;
    std::move(box).align_self(a);
  }
  if (image.link) {
    const std::string target =
        painter.links && *image.link < painter.links->size() ? (*painter.links)[*image.link] : std::string();
    const uint32_t n = painter.counter ? (*painter.counter)++ : 0;
    std::move(box)
        .id(gui::ElementId("html-img", n))
        .cursor_pointer()
        .on_click([target](const gui::ClickEvent&, gui::Window& clicked_in, gui::App& app) {
          open_link(target, clicked_in, app);
        });
  }
  return box;
}

}  // namespace

gui::Div paint_image(const ImagePainter& painter, const HtmlImage& image, std::optional<HAlign> align,
                     gui::Window& window, gui::App& cx) {
  return image_box(painter, image, align, window, cx, nullptr);
}

gui::AnyElement paint_image_element(const ImagePainter& painter, const HtmlImage& image,
                                    std::optional<HAlign> align, gui::Window& window, gui::App& cx) {
  std::shared_ptr<const QImage> lone;
  gui::Div box = image_box(painter, image, align, window, cx, &lone);
  if (!lone) return gui::into_any(std::move(box));
  // The box only sizes, places and clips the image, which fills it exactly: the image takes its style.
  gui::Img img = gui::img(std::move(lone)).object_fit(gui::ObjectFit::Fill);
  img.style() = std::move(box.style());
  return gui::into_any(std::move(img));
}

}  // namespace corvenzo::html
