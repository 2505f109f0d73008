/*
 * Works on addresses and URNs as plain text, with no network access and no state kept between
 * calls. A server address is stripped of its trailing slashes first, then extended to the GraphQL
 * endpoint or rewritten into the web interface's address. A page link joins that address, a folder
 * looked up by entity type and the encoded URN. The host and the GMS port are both read through
 * one helper that isolates the authority, and the loopback check expects a host in the lower case
 * that host_of returns.
 */
#include "urls.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "text.h"

namespace murro_datahub {
namespace {

constexpr std::string_view kGmsPort = ":8080";
constexpr std::string_view kFrontendPort = ":9002";
// The web interface's own marker for a "%" inside a URN (its router decodes
// paths once, so a real %xx would come out decoded).
constexpr std::string_view kPercentMarker = "{{encoded_percent}}";

// The page folder of each entity type, as the web interface names them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kPages = {{
    {"dataset", "dataset"},
    {"dashboard", "dashboard"},
    {"chart", "chart"},
    {"dataFlow", "pipelines"},
    {"dataJob", "tasks"},
    {"mlModel", "mlModels"},
    {"mlModelGroup", "mlModelGroup"},
    {"mlFeature", "features"},
    {"mlFeatureTable", "featureTables"},
    {"mlPrimaryKey", "mlPrimaryKeys"},
    {"container", "container"},
    {"domain", "domain"},
    {"dataProduct", "dataProduct"},
}};

bool unreserved_in_segment(unsigned char c) {
  // RFC 3986 pchar, less the delimiters the web interface's router reads.
  return std::isalnum(c) ||
         std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view authority_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  url.remove_prefix(scheme_end + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  const std::size_t at = url.rfind('@');
  return at == std::string_view::npos ? url : url.substr(at + 1);
}

}  // namespace

std::string trimmed_server(std::string_view server) {
  while (!server.empty() &&
         (server.back() == '/' || std::isspace(static_cast<unsigned char>(server.back())))) {
    server.remove_suffix(1);
  }
  while (!server.empty() && std::isspace(static_cast<unsigned char>(server.front()))) server.remove_prefix(1);
  return std::string(server);
}

std::string graphql_endpoint(std::string_view server) { return trimmed_server(server) + "/api/graphql"; }

std::string frontend_of_server(std::string_view server) {
  std::string url = trimmed_server(server);
  for (std::string_view proxied : {"/api/gms", "/gms"}) {
    if (url.ends_with(proxied)) return url.substr(0, url.size() - proxied.size());
  }
  const std::string_view authority = authority_of(url);
  if (authority.ends_with(kGmsPort) && url.ends_with(authority)) {
    return url.substr(0, url.size() - kGmsPort.size()) + std::string(kFrontendPort);
  }
  return "";
}

std::string encode_urn_for_page(std::string_view urn) {
  std::string marked;
  // Marking comes before encoding, or the "%" signs the encoding adds would be marked too. The
  // marker's own braces are then encoded: "a%b" ends as "a%7B%7Bencoded_percent%7D%7Db".
  for (char c : urn) {
    if (c == '%') {
      marked += kPercentMarker;
    } else {
      marked += c;
    }
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : marked) {
    if (unreserved_in_segment(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

std::string entity_page(std::string_view frontend, std::string_view urn) {
  const std::string home = trimmed_server(frontend);
  const std::string type = type_of_urn(urn);
  const auto page =
      std::find_if(kPages.begin(), kPages.end(), [&](const auto& entry) { return entry.first == type; });
  if (page == kPages.end()) return home + "/";
  return home + "/" + std::string(page->second) + "/" + encode_urn_for_page(urn);
}

std::string scheme_of(std::string_view url) {
  const std::size_t end = url.find("://");
  if (end == std::string_view::npos) return "";
  std::string scheme(url.substr(0, end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return scheme == "http" || scheme == "https" ? scheme : "";
}

std::string host_of(std::string_view url) {
  std::string_view authority = authority_of(url);
  // An IPv6 address has colons of its own, so brackets are handled before the cut at the port:
  // "[::1]:8080" gives "::1", where a cut at the first colon would leave "[".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    return std::string(
        authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  authority = authority.substr(0, authority.find(':'));
  std::string host(authority);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  // Four decimal parts, the first 127.
  int parts = 0;
  // Going on while at equals the size lets a trailing dot show up as an empty last part, so
  // "127.0.0.1." is refused.
  for (std::size_t at = 0; at <= host.size();) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view part = host.substr(at, dot - at);
    // The checks for length and digits come before std::stoi, which throws on an empty part or a
    // number too large for an int.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
        std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

}  // namespace murro_datahub
