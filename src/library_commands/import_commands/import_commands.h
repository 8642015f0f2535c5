#pragma once

// The web-view shell's import commands: import a list of files, list the
// audio files under a folder, and import everything under a folder. The
// walk and the import of each file are imports' (imports::scan_directory,
// imports::import_files); this path imports without the artwork cache. A
// file that cannot be imported is reported on standard error and left out
// of the answer; it never fails the command.
//
// Threads: any; each runs on its caller's thread until every file is done.

#include <string>
#include <string_view>
#include <vector>

#include "shell_handle/shell_handle.h"

namespace torvex::import_commands {

using webshell::CommandAnswer;

// The tracks imported, in input order (the library's opener texts first).
CommandAnswer import_files(const webshell::ShellHandle& shell, const std::vector<std::string>& paths);
// The audio file paths under the folder ([] for a missing one).
CommandAnswer scan_directory(std::string_view path);
// The tracks imported from the folder; [] without opening the library when
// it holds no audio file.
CommandAnswer import_directory(const webshell::ShellHandle& shell, std::string_view path);

}  // namespace torvex::import_commands
