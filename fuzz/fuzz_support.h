// What the fuzz targets share: a failed expectation that stops the fuzzer with
// a message, and a scratch directory that the DOS services can name.
#pragma once

#include <string>
#include <string_view>

namespace fuzzsupport {

// Stops the run (libFuzzer keeps the input as a crash) when cond is false.
#define FUZZ_EXPECT(cond) ::fuzzsupport::Expect((cond), #cond, __FILE__, __LINE__)
void Expect(bool cond, const char* what, const char* file, int line);

// A directory of its own for this process, made on first use and removed at
// exit, whose path is a valid DOS path ("/tmp/Fxxxxxx"), so that DOS names and
// host names can both reach it.
const std::string& ScratchDir();

// Writes bytes to a file of the scratch directory, replacing what was there;
// false when the name cannot be a file there (a directory holds it).
bool WriteScratchFile(const std::string& name, std::string_view bytes);

// Removes every entry of the scratch directory (files and empty directories).
void ClearScratchDir();

}  // namespace fuzzsupport
