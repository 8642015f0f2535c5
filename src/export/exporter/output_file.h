#pragma once

// ReplacingFile: an export file written whole or not at all. The bytes go to
// a new temporary file in the target's folder (created exclusively, with a
// short name of its own so that a long target name still fits), through a
// write buffer of 8192 bytes; commit() flushes, syncs the file to disk and
// renames it over the target. When the target is a symbolic link the file it
// points to is the one replaced, as writing through the link would have done.
// A file that is dropped without commit(), or whose commit fails, removes its
// temporary file, so the target keeps its earlier contents.
//
// One thread at a time per object; blocks on file I/O.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace torvex::exports {

class ReplacingFile {
 public:
  // Prepares the replacement of target. Fails with the operating system's
  // error when the file could not be created or opened for writing there:
  // the folder is missing or refuses new files, the target is a folder or
  // not writable, or its name is too long for the file system.
  static foundation::Result<ReplacingFile> create(const std::filesystem::path& target);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Appends bytes through the buffer; fails with the operating system's error
  // of the write, after which the file accepts nothing more.
  foundation::Result<void> write(std::string_view bytes);

  // Writes what the buffer holds, syncs, and renames the file over the
  // target. Fails with the operating system's error; the target is then
  // unchanged.
  foundation::Result<void> commit();

  // The file that commit() replaces (the target with its links resolved).
  const std::filesystem::path& destination() const noexcept { return destination_; }

 private:
  ReplacingFile(int fd, std::filesystem::path temporary, std::filesystem::path destination);
  foundation::Result<void> flush();
  void discard() noexcept;

  static constexpr std::size_t kBufferSize = 8192;

  int fd_ = -1;
  std::filesystem::path temporary_;
  std::filesystem::path destination_;
  std::string buffer_;
  bool failed_ = false;
};

// Resolves a chain of symbolic links ending at path (the last component
// only); a path that is no link is answered unchanged.
foundation::Result<std::filesystem::path> resolve_final_link(const std::filesystem::path& path);

}  // namespace torvex::exports
