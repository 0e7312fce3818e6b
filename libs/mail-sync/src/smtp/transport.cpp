/*
 * Submits a built message over SMTP with libcurl, or tries out the login with a NOOP and sends no
 * mail. transport() turns an account into a checked SmtpClient, open_handle() puts connection, TLS
 * and login options on a fresh handle, and the two public operations add their own options and run
 * it. The callbacks share a Transfer with the function that runs the handle, reached by raw
 * pointer. The client, the Transfer and the error buffer must therefore outlive the handle, which
 * is why they are declared before it.
 */
#include "mail_sync/smtp/transport.hpp"

#include "mail_platform/curl_library.hpp"

#include <malloc.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "mail_platform/http.hpp"
#include "mail_sync/failure.hpp"
#include "mail_sync/smtp/endpoint.hpp"

namespace mail_sync::smtp {

namespace {

struct CurlFree {
  void operator()(CURL* curl) const { mail_platform::curl_api().curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { mail_platform::curl_api().curl_slist_free_all(list); }
};

// State for one run of one handle. client and upload are borrowed, so whoever builds a Transfer
// keeps both alive until the run ends.
struct Transfer {
  Transfer(const SmtpClient* c, std::string_view bytes) : client(c), upload(bytes) {}
  const SmtpClient* client;
  std::string_view upload;
  size_t offset = 0;
  bool noop_sent = false;
  std::string trust_error;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* data) {
  auto* transfer = static_cast<Transfer*>(data);
  // Copies what fits and moves on. With a 16384-byte buffer, 40000 bytes leave as 16384, 16384 and
  // 7232. After that n is 0, which libcurl reads as the end of the data.
  size_t n = std::min(size * count, transfer->upload.size() - transfer->offset);
  std::memcpy(buffer, transfer->upload.data() + transfer->offset, n);
  transfer->offset += n;
  return n;
}

// libcurl calls this for a new TLS context before the handshake. A callback can hand back no more
// than a code, so the readable reason is parked in trust_error, and curl_error adds it to the
// message.
CURLcode configure_ssl(CURL*, void* ssl_context, void* data) {
  auto* transfer = static_cast<Transfer*>(data);
  std::unique_ptr<tls::TlsTrust> platform;
  tls::TlsTrust* trust = transfer->client->options.trust;
  // A trust given in the options is borrowed. Without one, the platform's trust is made for this
  // call and destroyed on return.
  if (trust == nullptr) {
    platform = tls::platform_trust();
    trust = platform.get();
  }
  auto configured = trust->configure(static_cast<ssl_ctx_st*>(ssl_context), transfer->client->host);
  if (!configured) {
    transfer->trust_error = configured.error().to_string();
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

// Sees the commands libcurl sends, only to tell whether the dialogue reached NOOP. Nothing is kept: the
// AUTH line passes through here too.
size_t discard_reply(char*, size_t size, size_t count, void*) {
  // Reporting the full count marks the bytes as consumed. A smaller number would make libcurl
  // abort the transfer.
  return size * count;
}

int watch_commands(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  // The data has no terminating NUL, hence the length test before the comparison. Only outgoing
  // commands count, so a server reply that mentions NOOP does not set the flag.
  if (type == CURLINFO_HEADER_OUT && size >= 4 && std::memcmp(data, "NOOP", 4) == 0) {
    static_cast<Transfer*>(user)->noop_sent = true;
  }
  return 0;
}

// Prefers the detail in the error buffer and falls back on libcurl's general text when the buffer
// is empty. A refused login alone gets the kAuthFailure tag, which lets callers tell it from
// network trouble.
base::Error curl_error(CURLcode code, const char* detail, const Transfer& transfer) {
  std::string text = detail[0] != '\0' ? detail : mail_platform::curl_api().curl_easy_strerror(code);
  if (!transfer.trust_error.empty()) text += " (" + transfer.trust_error + ")";
  if (code == CURLE_LOGIN_DENIED) return base::Error(text, kAuthFailure);
  return base::Error(text);
}

// The handle with everything but the operation itself.
base::Result<std::unique_ptr<CURL, CurlFree>> open_handle(const SmtpClient& client, Transfer& transfer,
                                                          char* error_buffer) {
  ensure_curl();
  std::unique_ptr<CURL, CurlFree> curl(mail_platform::curl_api().curl_easy_init());
  if (!curl) return base::fail(base::Error("libcurl non disponibile").context(std::string(kBadTls)));
  // count() hands over bare numbers without converting. libcurl reads the connect time-out in
  // milliseconds, but the response time-out and the low speed time in seconds, so the duration
  // types in the options must keep those units.
  CURL* h = curl.get();
  bool ok = true;
  // Remembers the first refusal and lets the remaining calls run, so a single test at the end
  // covers the whole list.
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_URL, client.url.c_str()));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps"));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "smtp,smtps"));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_PROXY, ""));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                                                 static_cast<long>(client.options.connect_timeout.count())));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                                                 static_cast<long>(client.options.response_timeout.count())));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                                                 static_cast<long>(client.options.low_speed_time.count())));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_SSLVERSION,
                                                 static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  // The roots come from the platform trust in configure_ssl alone; libcurl's own bundle would be parsed
  // again on every connection, at a cost larger than the rest of a small message's submission.
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, configure_ssl));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &transfer));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_USERNAME, client.username.c_str()));
  // libcurl keeps its own copy, in memory that the wiping free clears.
  std::string password(client.password.view());
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str()));
  // The wipe has to follow the call above, since libcurl copies the string during that call. It
  // clears the plain copy made here.
  mail_core::secure_wipe(password.data(), password.size());
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN"));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, watch_commands));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_DEBUGDATA, &transfer));
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_VERBOSE, 1L));
  // The reply text of a custom command is of no use here, and must not reach standard output.
  set(mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_reply));
  // One refused option rejects the handle. Certificate checks and mandatory TLS are in the list,
  // and going on without them would expose the login.
  if (!ok) {
    return base::fail(base::Error("opzione di libcurl rifiutata").context(std::string(kBadTls)));
  }
  return curl;
}

std::string bracketed(std::string_view address) {
  return "<" + std::string(address) + ">";
}

}  // namespace

void ensure_curl() {
  // One initialisation for the whole program: the HTTP client shares it.
  mail_platform::http::global_init();
}

// Makes no connection. It checks the account and gathers what open_handle needs, and a failure
// here means nothing has reached the network.
base::Result<SmtpClient> transport(const Account& account, const mail_core::SecretString& password,
                                   TransportOptions options) {
  if (auto valid = validate_endpoint(account.smtpHost, account.smtpPort); !valid) {
    return base::fail(std::move(valid.error()));
  }
  SmtpClient client;
  client.host = account.smtpHost;
  std::string authority =
      account.smtpHost.find(':') != std::string::npos ? "[" + account.smtpHost + "]" : account.smtpHost;
  // The port decides how TLS starts: at once on 465, through STARTTLS on 587. CURLUSESSL_ALL in
  // open_handle makes the upgrade mandatory, so a server on 587 that does not offer it fails the
  // transfer. Other ports are refused, even those validate_endpoint accepts.
  if (account.smtpPort == 465) {
    client.url = "smtps://" + authority + ":465";
  } else if (account.smtpPort == 587) {
    client.url = "smtp://" + authority + ":587";
    client.starttls = true;
  } else {
    return base::fail(std::string(kBadPort));
  }
  client.username = account.username;
  client.password = password.clone();
  client.options = options;
  return client;
}

base::Result<void> send_prepared(const Account& account, const mail_core::SecretString& password,
                                 const BuiltMessage& message, TransportOptions options) {
  auto client = transport(account, password, options);
  if (!client) return base::fail(std::move(client.error()));
  // Kept in a named local because Transfer stores only a view of these bytes.
  const std::string bytes = message.format();
  Transfer transfer{&*client, bytes};
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto curl = open_handle(*client, transfer, error_buffer);
  if (!curl) return base::fail(std::move(curl.error()));
  CURL* h = curl->get();

  std::string sender = bracketed(message.envelope().sender);
  std::unique_ptr<curl_slist, SlistFree> recipients;
  for (const auto& address : message.envelope().recipients) {
    // On failure curl_slist_append returns null and leaves the old list alone, so recipients still
    // frees it. On success the returned pointer heads the same list with one more entry. The old
    // pointer must then be released without freeing, or the list would be destroyed while grown
    // still points at it.
    curl_slist* grown =
        mail_platform::curl_api().curl_slist_append(recipients.get(), bracketed(address).c_str());
    if (grown == nullptr)
      return base::fail(base::Error("memoria esaurita").context(std::string(kNotConfirmed)));
    (void)recipients.release();
    recipients.reset(grown);
  }
  // UPLOAD together with MAIL_FROM and MAIL_RCPT makes libcurl run the mail dialogue. The size is
  // given in advance so that libcurl can announce it to servers that support SIZE.
  bool ok = mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_MAIL_FROM, sender.c_str()) == CURLE_OK &&
            mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get()) == CURLE_OK &&
            mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
            mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload) == CURLE_OK &&
            mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_READDATA, &transfer) == CURLE_OK &&
            mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE,
                                                       static_cast<curl_off_t>(bytes.size())) == CURLE_OK;
  if (!ok) return base::fail(base::Error("opzione di libcurl rifiutata").context(std::string(kBadTls)));
  CURLcode code = mail_platform::curl_api().curl_easy_perform(h);
  // A failure does not prove that nothing was delivered: the connection may break after the server
  // took the message but before its reply arrived. The context therefore says that sending is not
  // confirmed.
  if (code != CURLE_OK) {
    return base::fail(curl_error(code, error_buffer, transfer).context(std::string(kNotConfirmed)));
  }
  return {};
}

// Connects, starts TLS, logs in and sends NOOP, with no sender, recipients or data. Success needs
// both a 2xx reply and proof that NOOP was really sent.
base::Result<void> test_connection(const Account& account, const mail_core::SecretString& password,
                                   TransportOptions options) {
  auto client = transport(account, password, options);
  if (!client) return base::fail(std::move(client.error()));
  Transfer transfer{&*client, {}};
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto curl = open_handle(*client, transfer, error_buffer);
  if (!curl) return base::fail(std::move(curl.error()));
  CURL* h = curl->get();
  if (mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP") != CURLE_OK ||
      mail_platform::curl_api().curl_easy_setopt(h, CURLOPT_NOBODY, 0L) != CURLE_OK) {
    return base::fail(base::Error("opzione di libcurl rifiutata").context(std::string(kBadTls)));
  }
  CURLcode code = mail_platform::curl_api().curl_easy_perform(h);
  long reply = 0;
  mail_platform::curl_api().curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
  // Tested before the general error so that a server which accepts the login but dislikes NOOP is
  // not reported as a failed connection. A reply of 502 gives 502 / 100 = 5 and counts as a
  // refusal. A denied login stops before NOOP, so noop_sent is false and the error goes to
  // curl_error. A reply of 0 means that no code was received.
  if (transfer.noop_sent && (code == CURLE_WEIRD_SERVER_REPLY || (reply != 0 && reply / 100 != 2))) {
    return base::fail(std::string(kNoopRefused));
  }
  if (code != CURLE_OK) {
    return base::fail(curl_error(code, error_buffer, transfer).context(std::string(kCheckFailed)));
  }
  // libcurl reporting success is not enough: without a NOOP on the wire, or without a 2xx code
  // such as 250, the check still fails.
  if (!transfer.noop_sent || reply / 100 != 2) return base::fail(std::string(kNoopRefused));
  return {};
}

}  // namespace mail_sync::smtp
