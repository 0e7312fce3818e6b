#pragma once
// Whole files the user picked, or that a queued message refers to, read only when they are regular files no
// larger than the caller's limit.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace corvenzo::local_file {

inline constexpr std::string_view kNotRegular = "Il percorso non è un file regolare";
inline constexpr std::string_view kTooLarge = "Il file supera il limite consentito";

// The bytes of the file at `path` (a symbolic link is followed), at most `limit` of them: a folder, device,
// socket or pipe gives kNotRegular, a file over the limit kTooLarge (also one that grows past it while it is
// read), anything else the system's error. Never holds more than limit + 1 bytes, and never waits on a pipe
// that took the file's place.
base::Result<std::string> read_regular_file(std::string_view path, uint64_t limit);

}  // namespace corvenzo::local_file
