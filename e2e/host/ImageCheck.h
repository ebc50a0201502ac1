// The driver image's file checked before it is booted: what would keep a firmware from loading it
// (not a PE32+ image, the wrong machine, a subsystem other than a boot-service driver's, a section
// past the end of the file, no relocations), said in one line, so that a boot never starts on a
// file no firmware loads. Host code; reads only the bytes given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// Empty when the bytes are a loadable x86-64 boot-service driver image as far as its headers go;
// otherwise the first problem, in one line.
std::string DriverImageProblem(const std::vector<uint8_t>& Image);

// The same for a file; a file that cannot be read says so.
std::string DriverImageFileProblem(const std::filesystem::path& File);

}  // namespace e2e
