#pragma once

// Whole-file reads and writes with the operating system's error texts.
// Any thread; blocks on file I/O.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "foundation/result.h"

namespace torvex::foundation {

// Creates or truncates path and writes bytes to it.
Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Every byte of the file.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

}  // namespace torvex::foundation
