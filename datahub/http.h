// HTTPS to DataHub through libcurl: the system's authorities (or only the one
// configured), the usual proxy variables, the configured extra headers, a
// time limit on every request and a cap on every reply.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace murro_datahub {

inline constexpr long kConnectTimeoutMs = 10'000;
inline constexpr long kRequestTimeoutMs = 30'000;
inline constexpr std::size_t kMaxReplyBytes = 16 << 20;

struct HttpReply {
  long status = 0;  // 0: no answer; error says why
  std::string content_type;
  std::string body;
  std::string error;
  bool too_large = false;        // cut off at kMaxReplyBytes
  long retry_after_seconds = 0;  // Retry-After, in seconds or as a date, as libcurl reads it
};

class Http {
 public:
  // headers: sent on every request, after this program's own; names and values already checked.
  Http(std::string ca_file, const std::vector<std::pair<std::string, std::string>>& headers);
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;
  ~Http();

  // POSTs JSON, with "Authorization: Bearer <token>" when there is a token.
  HttpReply post_json(const std::string& url, const std::string& token, const std::string& body);
  // GETs JSON the same way.
  HttpReply get_json(const std::string& url, const std::string& token);

 private:
  HttpReply perform(const std::string& url, const std::string& token, const std::string* body);

  void* curl_;
  std::string ca_file_;
  std::vector<std::string> header_lines_;
};

}  // namespace murro_datahub
