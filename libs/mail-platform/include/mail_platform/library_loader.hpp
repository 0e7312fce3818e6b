#pragma once
// Libraries loaded on first use rather than with the programs (libcurl, OpenSSL, GMime, libsecret, the image
// decoders): each is opened by soname and its functions are looked up by name into slots that their own
// headers' declarations type, all of them or none.
#include <dlfcn.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace mail_platform {

// The libraries of these sonames, opened in order: all of them, or none (what was opened is closed again).
// They are closed when this goes, unless kept for the rest of the run.
class OpenedLibraries {
 public:
  explicit OpenedLibraries(std::initializer_list<const char*> sonames) {
    for (const char* soname : sonames) {
      void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        close();
        return;
      }
      handles_.push_back(handle);
    }
  }
  OpenedLibraries(const OpenedLibraries&) = delete;
  OpenedLibraries& operator=(const OpenedLibraries&) = delete;
  ~OpenedLibraries() { close(); }
  bool ok() const { return !handles_.empty(); }
  void* operator[](size_t i) const { return handles_[i]; }
  // The functions looked up in them stay valid until exit.
  void keep() { handles_.clear(); }

 private:
  void close() {
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it)
      ::dlclose(*it);
    handles_.clear();
  }
  std::vector<void*> handles_;
};

// The table of functions looked up in the libraries, kept with them until exit when every one was found;
// otherwise none, and the libraries close when `libraries` goes.
template <class Api>
const Api* keep_if_complete(OpenedLibraries& libraries, std::unique_ptr<Api> api, bool complete) {
  if (!complete) return nullptr;
  libraries.keep();
  return api.release();
}

// Whether `name` was found in `library` (then `slot` holds it; otherwise null).
template <class F>
bool resolve(void* library, const char* name, F*& slot) {
  slot = reinterpret_cast<F*>(::dlsym(library, name));
  return slot != nullptr;
}

}  // namespace mail_platform
