#pragma once
// The support page's texts that need no window: the mail link handed to the system when no account exists,
// the archive's size on disk and its wording, and the site address as the contacts show it.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvenzo::views::settings::product {

// The build's support address and the maker's site (CMake cache settings; fictional ".example" addresses
// by default).
std::string_view support_email();
// The maker named in the support page's footer.
std::string_view maker_name();

// Every byte of the UTF-8 text but ASCII letters, digits, "-", ".", "_" and "~" as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text);

// "mailto:" + the address (as it is) + "?subject=" + the encoded subject + "&body=" + the encoded body.
std::string support_mailto(std::string_view address, std::string_view subject, std::string_view body);

// The archive file and its "-wal" and "-shm" side files, in bytes; a file that cannot be read counts 0.
uint64_t archive_size(const std::string& archive_path);

// "532 byte", "1.2 MB" (powers of 1000, one decimal, at most GB); a decimal comma for every interface
// language but "en", "ja" and "zh-Hans".
std::string size_text(uint64_t bytes, std::string_view language);

// The address without its leading "https://" and "http://" and its trailing "/".
std::string site_text(std::string_view url);

}  // namespace corvenzo::views::settings::product
