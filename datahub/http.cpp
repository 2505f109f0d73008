/*
 * Sends one GET or POST at a time over a reused libcurl handle and returns the outcome as a plain
 * value. Both public calls go through perform(), which sets every option afresh, runs the transfer
 * and copies out the status and headers; meanwhile keep() collects the body piece by piece. A
 * failed transfer leaves status 0 and an error text, while any HTTP status, 404 included, counts
 * as an answer. The handle carries state, so an object must not be used by two threads at once.
 */
#include "http.h"

#include <curl/curl.h>

#include <algorithm>

namespace murro_datahub {
namespace {

struct Sink {
  std::string* body;
  bool too_large = false;
};

size_t keep(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  // Checked before appending, so the body never grows past the cap; a reply of exactly that size
  // still fits.
  if (sink->body->size() + bytes > kMaxReplyBytes) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, bytes);
  return bytes;
}

}  // namespace

// A handle that could not be created stays null, and perform() reports it on each call.
Http::Http(std::string ca_file, const std::vector<std::pair<std::string, std::string>>& headers)
    : curl_(curl_easy_init()), ca_file_(std::move(ca_file)) {
  // "Name:" alone would tell libcurl to drop a header; "Name;" sends it empty.
  for (const auto& [name, value] : headers)
    header_lines_.push_back(value.empty() ? name + ";" : name + ": " + value);
}

Http::~Http() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpReply Http::post_json(const std::string& url, const std::string& token, const std::string& body) {
  return perform(url, token, &body);
}

HttpReply Http::get_json(const std::string& url, const std::string& token) {
  return perform(url, token, nullptr);
}

// body null: a GET.
HttpReply Http::perform(const std::string& url, const std::string& token, const std::string* body) {
  HttpReply reply;
  CURL* curl = static_cast<CURL*>(curl_);
  if (!curl) {
    reply.error = "libcurl could not start";
    return reply;
  }
  // Drops the last call's options, such as a POST body or pointers to strings now gone, but keeps
  // open connections for reuse.
  curl_easy_reset(curl);
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  if (body) headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string authorization;
  if (!token.empty()) {
    authorization = "Authorization: Bearer " + token;
    headers = curl_slist_append(headers, authorization.c_str());
  }
  for (const std::string& line : header_lines_) headers = curl_slist_append(headers, line.c_str());
  Sink sink{&reply.body};
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (body) {
    // libcurl keeps only the pointer, so the body must outlive the transfer. The explicit size
    // lets it hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  // Keeps libcurl from using signals for its time-outs, which would be unsound with transfers on
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // keep() receives the body already decompressed, so the cap counts the unpacked size.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  // A redirect is not followed: it would be answered by a page, and the token stays where it was sent.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) {
    // Only it, as DataHub's CLI (requests' verify=path): libcurl would still trust the system's folder.
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  const CURLcode result = curl_easy_perform(curl);
  // Freed only now, because the transfer reads the list.
  curl_slist_free_all(headers);
  // Tested before the result: stopping in keep() also makes libcurl report a write error, which
  // would hide the real reason.
  if (sink.too_large) {
    reply.too_large = true;
    reply.error = "the reply was larger than " + std::to_string(kMaxReplyBytes >> 20) + " MB";
    reply.body.clear();
    return reply;
  }
  if (result != CURLE_OK) {
    // The buffer holds the more detailed message but may be left empty; the code's general text
    // then stands in.
    reply.error = error[0] ? error : curl_easy_strerror(result);
    reply.body.clear();
    return reply;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_off_t retry_after = 0;
  // Held to a day: 200,000 seconds becomes 86,400.
  if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0)
    reply.retry_after_seconds = static_cast<long>(std::min<curl_off_t>(retry_after, 24 * 3600));
  const char* type = nullptr;
  // The string belongs to the handle, so it is copied before the next call.
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) reply.content_type = type;
  return reply;
}

}  // namespace murro_datahub
