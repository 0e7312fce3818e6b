#pragma once
// The decoders' libraries are loaded on first use: a function of one is looked up by name into the slot its
// header's declaration types.
#include <dlfcn.h>

namespace corvenzo::untrusted_media {

// Whether `name` was found in `library` (then `slot` holds it; otherwise null).
template <class F>
bool resolve(void* library, const char* name, F*& slot) {
  slot = reinterpret_cast<F*>(::dlsym(library, name));
  return slot != nullptr;
}

}  // namespace corvenzo::untrusted_media
