#pragma once

// Whole-file reads and writes with the operating system's error texts.
// Any thread; blocks on file I/O.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "foundation/result.h"

namespace torvex::foundation {

// Creates or truncates path and writes bytes to it.
Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes every byte to the open file `fd` at its offset (or at `at`),
// going on after short writes and interruptions; the OS error otherwise.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);
Result<void> pwrite_all(int fd, std::span<const std::uint8_t> bytes, off_t at);

// Writes bytes to a new file of mode 0600 that only this call created
// (O_CREAT | O_EXCL | O_NOFOLLOW): a file or link already there is removed
// first, never written through. A failed write removes the file.
Result<void> write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Every byte of the file.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

}  // namespace torvex::foundation
