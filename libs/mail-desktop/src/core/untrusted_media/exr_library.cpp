#include "exr_library.hpp"
#include "library_symbol.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <memory>
#include <string>

#ifndef CORVENZO_EXR_MODULE
#error "the EXR decoder needs the path of its module (CORVENZO_EXR_MODULE)"
#endif

namespace corvenzo::untrusted_media {
namespace {
// The folder of the running program, with its final slash; empty when it cannot be read.
std::string program_folder() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

const ExrLibrary* load_exr_library(const char* path) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) return nullptr;
  auto lib = std::make_unique<ExrLibrary>();
  if (!resolve(module, "corvenzo_exr_open", lib->open) ||
      !resolve(module, "corvenzo_exr_decode_band", lib->decode_band) ||
      !resolve(module, "corvenzo_exr_copy_band", lib->copy_band) ||
      !resolve(module, "corvenzo_exr_close", lib->close)) {
    dlclose(module);
    return nullptr;
  }
  return lib.release();  // kept with the module until exit
}

const ExrLibrary* exr_library() {
  static const ExrLibrary* const lib = [] {
    const std::string built = CORVENZO_EXR_MODULE;
    // Never a bare name, which dlopen would look for along the system's library path.
    if (const std::string folder = program_folder(); !folder.empty())
      if (const ExrLibrary* beside = load_exr_library((folder + built.substr(built.rfind('/') + 1)).c_str()))
        return beside;
    return load_exr_library(built.c_str());
  }();
  return lib;
}

}  // namespace corvenzo::untrusted_media
