// File names as the library takes them apart and shows them: the folder and
// the name of a path, a folder test, and the quoting of names in messages.
#pragma once

#include <string>
#include <string_view>

namespace ovrel {

// The folder part of `path`: "a/b/c.pc2" -> "a/b", "/c.pc2" -> "/", "c.pc2" -> ".".
std::string FolderOf(std::string_view path);
// The name after the last '/': "a/b/c.pc2" -> "c.pc2".
std::string_view BaseName(std::string_view path) noexcept;

// True when `path` names a folder (following symbolic links).
bool IsFolder(const std::string& path);

// `path` with its folder resolved (symbolic links, "..", "."), the name as
// it is; `path` itself when the folder does not resolve.
std::string ResolvedFolder(const std::string& path);

// A file name as messages show it: unchanged unless it holds a control
// character (bytes 1-31 and 127); then quoted the way coreutils'
// `ls --quoting-style=shell-escape` does, so that a newline cannot split a
// message and an escape sequence cannot reach the terminal:
// "a\nb" -> 'a'$'\n''b'. Bytes from 128 up are left as they are.
std::string QuoteName(std::string_view name);

}  // namespace ovrel
