#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace torvex::album_art::detail {

struct RawPicture {
  std::vector<std::uint8_t> data;
  std::string mime_type;  // empty when the tag states none
};

// The first picture of the file's tag, or none when it has no picture.
// Fails with "Failed to open audio file" or "Failed to read audio file".
foundation::Result<std::optional<RawPicture>> read_first_picture(const std::filesystem::path& path);

}  // namespace torvex::album_art::detail
