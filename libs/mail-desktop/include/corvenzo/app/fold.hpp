#pragma once
// Accent-insensitive matching of texts the user types against texts shown.

#include <string>
#include <string_view>

namespace corvenzo::app {

// Lower-cases the text and strips the accents of the Latin-1 vowels, ç and ñ; every other character stays.
std::string fold(std::string_view text);

}  // namespace corvenzo::app
