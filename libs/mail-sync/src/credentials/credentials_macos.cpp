// The keychain on macOS: generic-password items of the user's default keychain (Security framework).
#ifdef __APPLE__

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mail_sync/credentials.hpp"

namespace mail_sync::credentials {

namespace {

// A Core Foundation reference released at the end of its scope.
template <class T>
struct CfRef {
  T ref = nullptr;
  CfRef() = default;
  // Takes over a reference the caller already owns and does not retain it, so pass only results of
  // Create or Copy functions; a borrowed reference would be released once too often.
  explicit CfRef(T r) : ref(r) {}
  // Copying is deleted because two holders of one reference would both release it.
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
  ~CfRef() {
    // CFRelease crashes on null, and null is an ordinary value here: failed Create calls end up in
    // a CfRef before they are checked.
    if (ref != nullptr) CFRelease(ref);
  }
};

// The system's message for a status, or the bare number when there is no message or its UTF-8 form
// does not fit the buffer: -25300 would then read "OSStatus -25300".
std::string status_text(OSStatus status) {
  CfRef<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
  if (message.ref != nullptr) {
    char buffer[512];
    if (CFStringGetCString(message.ref, buffer, sizeof buffer, kCFStringEncodingUTF8)) return buffer;
  }
  return "OSStatus " + std::to_string(status);
}

// The caller owns the returned string. The length is passed explicitly, so the view need not end
// in NUL; null comes back when the bytes are not valid UTF-8.
CFStringRef cf_string(std::string_view text) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                 static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// The default keychain, opened once for the process; its failure is kept.
struct Setup {
  SecKeychainRef keychain = nullptr;
  std::string error;
};

// Concurrent first callers wait in call_once until the result is filled in; after that it is only
// read. A failure is not retried, so it lasts until the process ends. The other methods test the
// handle for null as a gate and do not put it in their queries.
const Setup& setup() {
  static std::once_flag once;
  static Setup result;
  std::call_once(once, [] {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    OSStatus status = SecKeychainCopyDefault(&result.keychain);
#pragma clang diagnostic pop
    if (status != errSecSuccess) {
      result.keychain = nullptr;
      result.error = status_text(status);
    }
  });
  return result;
}

// The query naming the item of one account: a generic password of our service. Null when the texts could
// not be made, which counts as the store not being available.
CFMutableDictionaryRef item_query(std::string_view account_id) {
  CfRef<CFStringRef> service(cf_string(kService));
  CfRef<CFStringRef> account(cf_string(account_id));
  if (service.ref == nullptr || account.ref == nullptr) return nullptr;
  // The type callbacks make the dictionary retain its values, so `service` and `account` can be
  // released on return while the query stays valid. The caller owns the query.
  CFMutableDictionaryRef query =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (query == nullptr) return nullptr;
  CFDictionarySetValue(query, kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query, kSecAttrService, service.ref);
  CFDictionarySetValue(query, kSecAttrAccount, account.ref);
  return query;
}

constexpr std::string_view kNoHandle = "the keychain query could not be built";

}  // namespace

base::Result<std::optional<mail_core::SecretString>> SystemCredentialStore::password(
    std::string_view account_id) const {
  const Setup& s = setup();
  if (s.keychain == nullptr) return base::fail(base::Error(s.error).context(std::string(kStoreUnavailable)));
  CfRef<CFMutableDictionaryRef> query(item_query(account_id));
  if (query.ref == nullptr) {
    return base::fail(base::Error(std::string(kNoHandle)).context(std::string(kStoreUnavailable)));
  }
  // Asks for the secret itself as CFData, and for one match, so that the result is a single object
  // and not an array.
  CFDictionarySetValue(query.ref, kSecReturnData, kCFBooleanTrue);
  CFDictionarySetValue(query.ref, kSecMatchLimit, kSecMatchLimitOne);
  CFTypeRef found = nullptr;
  OSStatus status = SecItemCopyMatching(query.ref, &found);
  // A missing item is a success holding an empty optional, which lets callers tell "no password
  // stored" from a failed read.
  if (status == errSecItemNotFound) return std::optional<mail_core::SecretString>();
  if (status != errSecSuccess) {
    return base::fail(base::Error(status_text(status)).context(std::string(kReadFailed)));
  }
  CfRef<CFTypeRef> data(found);
  // The type is checked before the static_cast below, which checks nothing itself.
  if (data.ref == nullptr || CFGetTypeID(data.ref) != CFDataGetTypeID()) {
    return base::fail(base::Error(std::string("unexpected item data")).context(std::string(kReadFailed)));
  }
  auto bytes = static_cast<CFDataRef>(data.ref);
  mail_core::SecretString out{std::string_view(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                                               static_cast<size_t>(CFDataGetLength(bytes)))};
  // Releasing CFData does not clear its memory, so the bytes are overwritten here, after `out` has
  // been built from them and before `data` is released.
  mail_core::secure_wipe(const_cast<UInt8*>(CFDataGetBytePtr(bytes)),
                         static_cast<size_t>(CFDataGetLength(bytes)));
  return std::optional<mail_core::SecretString>(std::move(out));
}

base::Result<void> SystemCredentialStore::set_password(std::string_view account_id,
                                                       const mail_core::SecretString& password) const {
  const Setup& s = setup();
  if (s.keychain == nullptr) return base::fail(s.error);
  CfRef<CFMutableDictionaryRef> query(item_query(account_id));
  if (query.ref == nullptr) return base::fail(std::string(kNoHandle));
  CfRef<CFDataRef> secret(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(password.view().data()),
                                       static_cast<CFIndex>(password.size())));
  if (secret.ref == nullptr)
    return base::fail(base::Error(std::string("out of memory")).context(std::string(kSaveFailed)));
  CfRef<CFMutableDictionaryRef> change(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(change.ref, kSecValueData, secret.ref);
  // Update comes first because SecItemAdd refuses an item that already exists. The new value sits
  // in its own dictionary, since the query may only say which item to match.
  OSStatus status = SecItemUpdate(query.ref, change.ref);
  if (status == errSecItemNotFound) {
    // No item yet: the same query plus the value becomes the new item's attributes. The add's
    // status replaces the update's, so the check below covers both paths.
    CFDictionarySetValue(query.ref, kSecValueData, secret.ref);
    status = SecItemAdd(query.ref, nullptr);
  }
  if (status != errSecSuccess)
    return base::fail(base::Error(status_text(status)).context(std::string(kSaveFailed)));
  return {};
}

base::Result<void> SystemCredentialStore::delete_password(std::string_view account_id) const {
  const Setup& s = setup();
  if (s.keychain == nullptr) return base::fail(s.error);
  CfRef<CFMutableDictionaryRef> query(item_query(account_id));
  if (query.ref == nullptr) return base::fail(std::string(kNoHandle));
  OSStatus status = SecItemDelete(query.ref);
  // Deleting an absent item counts as success, so the call can be repeated.
  if (status == errSecSuccess || status == errSecItemNotFound) return {};
  return base::fail(base::Error(status_text(status)).context(std::string(kDeleteFailed)));
}

}  // namespace mail_sync::credentials

#endif
