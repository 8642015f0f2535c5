// Picture decoding, Lanczos resizing and JPEG encoding for the thumbnails.

#include <stb_image.h>
#include <stb_image_write.h>

#include <limits>
#include <memory>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "album_art/album_art.h"
#include "foundation/numbers.h"

namespace torvex::album_art {

using foundation::Error;
using foundation::Result;

namespace {

// Embedded covers are rarely above 3000 x 3000; anything past this is a
// damaged or hostile file asking for gigabytes.
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;
// Bounds each side apart from the pixel count: a 40000 x 10 picture has only 400,000 pixels and is
// still refused.
constexpr int kMaxSide = 32768;

// stb allocated the pixels, so they go back through stbi_image_free; held in a unique_ptr, they
// are released on the failing paths too.
struct StbiFree {
  void operator()(unsigned char* p) const noexcept { stbi_image_free(p); }
};

double sinc(double x) {
  // The limit of sin(px)/px at zero. Dividing 0 by 0 would give NaN, which would spread through
  // the weight sum to the whole output pixel.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Zero from distance 3 on, so pixels that the rounded-out range in resample takes in beyond the
// window add nothing.
double lanczos3(double x) { return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// Resamples `lines` lines of `in_len` pixels (stride between neighbouring
// pixels `step`, between lines `line_step`, 3 channels) to `out_len` pixels.
// When shrinking, the kernel is widened by the scale so that every input
// pixel contributes.
std::vector<float> resample(const std::vector<float>& in, std::size_t in_len, std::size_t out_len, std::size_t lines,
                            bool along_rows) {
  // Input pixels per output pixel. Shrinking 1000 to 250 gives ratio 4, scale 4 and support 12;
  // enlarging 100 to 200 gives ratio 0.5, but scale stays 1 and support 3.
  const double ratio = static_cast<double>(in_len) / static_cast<double>(out_len);
  const double scale = std::max(ratio, 1.0);
  const double support = 3.0 * scale;
  std::vector<float> out(out_len * lines * 3);
  std::vector<double> weights;
  for (std::size_t o = 0; o < out_len; ++o) {
    // The output pixel's centre in input coordinates, pixel centres lying at halves. At ratio 4,
    // output 0 is centred on 2.0; with support 12 the range -10 to 14 is then cut to start at 0.
    const double center = (static_cast<double>(o) + 0.5) * ratio;
    const auto left = static_cast<std::ptrdiff_t>(std::floor(center - support));
    const auto right = static_cast<std::ptrdiff_t>(std::ceil(center + support));
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(left, 0);
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(right, static_cast<std::ptrdiff_t>(in_len));
    weights.assign(static_cast<std::size_t>(std::max<std::ptrdiff_t>(hi - lo, 0)), 0.0);
    double sum = 0.0;
    for (std::ptrdiff_t i = lo; i < hi; ++i) {
      const double w = lanczos3((static_cast<double>(i) + 0.5 - center) / scale);
      weights[static_cast<std::size_t>(i - lo)] = w;
      sum += w;
    }
    if (sum == 0.0) sum = 1.0;
    // The weights depend only on the output position, so they are worked out once and used for
    // every line. Dividing by their sum keeps the brightness right where the kernel is cut off at
    // an edge.
    for (std::size_t line = 0; line < lines; ++line) {
      double acc[3] = {0.0, 0.0, 0.0};
      for (std::ptrdiff_t i = lo; i < hi; ++i) {
        // Across rows the mixed pixels are neighbours in one row; down columns i is the row, and
        // lines is the picture's width.
        const std::size_t pixel =
            along_rows ? line * in_len + static_cast<std::size_t>(i) : static_cast<std::size_t>(i) * lines + line;
        const double w = weights[static_cast<std::size_t>(i - lo)];
        for (int c = 0; c < 3; ++c) acc[c] += w * static_cast<double>(in[pixel * 3 + static_cast<std::size_t>(c)]);
      }
      const std::size_t target = along_rows ? line * out_len + o : o * lines + line;
      for (int c = 0; c < 3; ++c) out[target * 3 + static_cast<std::size_t>(c)] = static_cast<float>(acc[c] / sum);
    }
  }
  return out;
}

// stb hands over the JPEG in pieces, each appended to the vector that context points to.
void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

// Reads the header first, so that the size limits are applied before stb allocates memory for the
// pixels.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return Error("unsupported image size");
  }
  const auto len = static_cast<int>(bytes.size());
  int w = 0, h = 0, n = 0;
  if (stbi_info_from_memory(bytes.data(), len, &w, &h, &n) == 0) {
    const char* reason = stbi_failure_reason();
    return Error(reason != nullptr ? reason : "unknown image format");
  }
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide ||
      static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels) {
    return Error("image too large");
  }
  // The final 3 makes stb convert grey or alpha pictures to three channels; n still reports the
  // file's own count, so the copy below must use 3.
  std::unique_ptr<unsigned char, StbiFree> pixels(stbi_load_from_memory(bytes.data(), len, &w, &h, &n, 3));
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return Error(reason != nullptr ? reason : "corrupt image");
  }
  DecodedImage img;
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  img.rgb.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  return img;
}

Result<std::vector<std::uint8_t>> AlbumArtManager::resize_and_encode(const DecodedImage& image, std::uint32_t size) {
  // resample indexes the pixels without bounds checks, so the buffer must hold exactly width x
  // height x 3 bytes.
  if (image.width == 0 || image.height == 0 || size == 0 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    return Error("Failed to encode thumbnail", Error("empty image"));
  }
  // The box: the longer side becomes size, the other scaled in single
  // precision and truncated.
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  const float s = static_cast<float>(size);
  std::uint32_t box_w = size, box_h = size;
  if (image.height < image.width) {
    // A 1000 x 600 picture at size 256 gives 153.6, so the box is 256 x 153. The smaller ratio,
    // 0.255 against 0.256, then yields 255 x 153 pixels.
    box_h = foundation::saturating_cast<std::uint32_t>(s / w * h);
  } else {
    box_w = foundation::saturating_cast<std::uint32_t>(s / h * w);
  }
  // Fit the picture into the box keeping its aspect ratio.
  const double ratio = std::min(static_cast<double>(box_w) / image.width, static_cast<double>(box_h) / image.height);
  // resample divides by the output length, so neither side may be 0.
  const auto out_w = std::max<std::uint32_t>(1, foundation::saturating_round<std::uint32_t>(image.width * ratio));
  const auto out_h = std::max<std::uint32_t>(1, foundation::saturating_round<std::uint32_t>(image.height * ratio));

  std::vector<float> src(image.rgb.begin(), image.rgb.end());
  // The first pass changes only the width, so the second has out_w columns to work on. Values stay
  // floats in between and are rounded once, at the end.
  const auto rows = resample(src, image.width, out_w, image.height, /*along_rows=*/true);
  const auto cols = resample(rows, image.height, out_h, out_w, /*along_rows=*/false);
  std::vector<std::uint8_t> rgb(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    // Lanczos weights can be negative, so values beside sharp edges may leave 0 to 255; without
    // the clamp the cast would wrap them round.
    rgb[i] = static_cast<std::uint8_t>(std::clamp(std::lround(cols[i]), 0L, 255L));
  }

  std::vector<std::uint8_t> jpeg;
  if (stbi_write_jpg_to_func(append_bytes, &jpeg, static_cast<int>(out_w), static_cast<int>(out_h), 3, rgb.data(),
                             75) == 0 ||
      jpeg.empty()) {
    return Error("Failed to encode thumbnail", Error("JPEG encoder failed"));
  }
  return jpeg;
}

}  // namespace torvex::album_art
