/*
 * Opens GMime with GObject, and outside Apple builds libsecret, by library name at run time, and
 * checks that the loaders yield either a usable table of functions or null. Each test gives its
 * loader wrong names first, then checks that the shared accessor hands out one and the same table.
 * The GMime test also parses a small message and walks it through that table, so a wrongly bound
 * function would show there. The real libraries must be installed for the tests to pass.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mail_sync/mime/gmime.hpp"
#include "mail_sync/mime/gmime_library.hpp"
#ifndef __APPLE__
#include "mail_sync/credentials/secret_library.hpp"
#endif

namespace mail_sync {
namespace {

// A library that is missing, or present but without the functions, gives none; the real ones give every
// function, and a message parsed through them is read as GMime reads it: its header decoded, its
// multipart and leaves told apart by the type checks.
TEST(GMimeLibrary, LoadsWholeOrNotAtAll) {
  using namespace mime::gmime;
  EXPECT_EQ(load_gmime("libgmime-not-here.so.0", "libgobject-2.0.so.0"), nullptr);
  EXPECT_EQ(load_gmime("libgmime-3.0.so.0", "libgobject-not-here.so.0"), nullptr);
  // Where zlib is installed, opening it succeeds, so the null has to come from the failed symbol
  // lookup and not from a missing file.
  EXPECT_EQ(load_gmime("libz.so.1", "libgobject-2.0.so.0"), nullptr) << "a library without GMime's functions";
  EXPECT_EQ(load_gmime("libgmime-3.0.so.0", "libz.so.1"), nullptr) << "a library without GObject's";
  EXPECT_NE(load_gmime("libgmime-3.0.so.0", "libgobject-2.0.so.0"), nullptr);

  const GMimeLibrary* api = ensure_init();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api, gmime_library()) << "loaded once";
  EXPECT_TRUE(ready());

  // The encoded word carries the UTF-8 bytes C3 A9, hence "café" below. The HTML part comes
  // second, so its index is 1.
  constexpr std::string_view kMessage =
      "Subject: =?UTF-8?Q?caf=C3=A9?=\r\n"
      "Content-Type: multipart/alternative; boundary=b\r\n"
      "\r\n"
      "--b\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "piano\r\n"
      "--b\r\n"
      "Content-Type: text/html\r\n"
      "\r\n"
      "<p>piano</p>\r\n"
      "--b--\r\n";
  auto parsed = parse_message(kMessage);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  GMimeObject* message = cast<GMimeObject>(parsed->message.get());
  EXPECT_TRUE(is<GMimeMessage>(message));
  EXPECT_FALSE(is<GMimePart>(message));
  // Null is a valid argument to the type check and counts as no match.
  EXPECT_FALSE(is<GMimePart>(nullptr));
  EXPECT_STREQ(api->g_mime_object_get_header(message, "Subject"), "café");
  // The part pointers are borrowed from the message, so parsed must outlive them.
  GMimeObject* root = api->g_mime_message_get_mime_part(parsed->message.get());
  ASSERT_TRUE(is<GMimeMultipart>(root));
  ASSERT_EQ(api->g_mime_multipart_get_count(cast<GMimeMultipart>(root)), 2);
  GMimeObject* html = api->g_mime_multipart_get_part(cast<GMimeMultipart>(root), 1);
  ASSERT_TRUE(is<GMimePart>(html));
  EXPECT_FALSE(is<GMimeMultipart>(html));
  auto text = decoded_text(cast<GMimePart>(html));
  ASSERT_TRUE(text) << text.error().to_string();
  // No trailing line break: the CRLF before a boundary line belongs to the boundary.
  EXPECT_EQ(*text, "<p>piano</p>");
}

#ifndef __APPLE__
TEST(SecretLibrary, LoadsWholeOrNotAtAll) {
  using namespace credentials;
  EXPECT_EQ(load_secret("libsecret-not-here.so.0"), nullptr);
  EXPECT_EQ(load_secret("libz.so.1"), nullptr) << "a library without libsecret's functions";
  const SecretLibrary* api = secret_library();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(secret_library(), api) << "loaded once";
  EXPECT_NE(load_secret("libsecret-1.so.0"), nullptr);
}
#endif

}  // namespace
}  // namespace mail_sync
