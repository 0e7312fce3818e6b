// The empty archive the build made (src/archive_image), carried in the program's read-only data.
#include "corvenzo/demo/demo.hpp"

// The two labels enclose the included bytes, and their distance is the only record of the length.
// The popsection directive returns the assembler to the section it was in, so code after this
// block is not emitted into read-only data.
__asm__(
    ".pushsection .rodata.corvenzo_archive_image,\"a\",@progbits\n"
    ".balign 16\n"
    "corvenzo_empty_archive_begin:\n"
    ".incbin \"" CORVENZO_DEMO_ARCHIVE_IMAGE
    "\"\n"
    "corvenzo_empty_archive_end:\n"
    ".popsection\n");

extern "C" const char corvenzo_empty_archive_begin[];
extern "C" const char corvenzo_empty_archive_end[];

namespace corvenzo::demo {

std::string_view empty_archive_image() {
  return std::string_view(corvenzo_empty_archive_begin,
                          static_cast<size_t>(corvenzo_empty_archive_end - corvenzo_empty_archive_begin));
}

base::Result<mail_core::store::MailStore> open_demo_archive() {
  return mail_core::store::MailStore::open_in_memory_from(empty_archive_image());
}

}  // namespace corvenzo::demo
