// File handling shared by the stand-in editing tools: DOS names resolved in the
// current directory, whole-file reads, and writes that replace a file in one
// step, so that a reader sees either the old or the new file and never half.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace standin {

// A refusal or failure a tool reports in one line before it ends with a
// non-zero exit status. Whatever throws it has changed nothing.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file named by a DOS name: the name as DOS shows it ("kq-5.gif" ->
// "KQ-5.GIF") and where it lives on the host.
struct NamedFile {
  std::string dos_name;
  std::string host_path;
  bool exists = false;
};

// Resolves a DOS file name. Throws ToolError for a name DOS refuses, a missing
// directory, or (for must_exist) a file that is missing or not a normal file.
// An existing entry that is not a normal file is refused either way.
NamedFile ResolveName(std::string_view dos_name, bool must_exist);

// The whole content of a file. Throws ToolError when it cannot be read or
// is a link (a symbolic link, a reparse point, a second name of a file).
std::string ReadDosFile(const NamedFile& file);

// Writes bytes to a temporary file beside the target, flushes it to disk and
// renames it over the target. An existing target keeps its permission bits; a
// new one gets the usual ones, with execute bits when executable is set.
// Throws ToolError, with the target untouched, when any of that fails.
void ReplaceFile(const NamedFile& file, std::string_view bytes, bool executable = false);

// True when both name the same existing file on the host.
bool SameFile(const NamedFile& a, const NamedFile& b);

// A tool's main routine run with its refusals turned into one line on standard
// error (prefixed with the tool's title) and exit status 1.
int RunTool(const char* title, int (*tool)(int argc, char** argv), int argc, char** argv);

}  // namespace standin
