// Addresses: the GraphQL endpoint, the web interface's pages, and what a
// server address says about where it is.
#pragma once

#include <string>
#include <string_view>

namespace murro_datahub {

// The server address without trailing slashes.
std::string trimmed_server(std::string_view server);

// POST target of GraphQL on GMS.
std::string graphql_endpoint(std::string_view server);

// The web interface's address as far as it follows from GMS's: a GMS behind
// the frontend's proxy (…/api/gms) or DataHub Cloud's (…/gms) is the same
// host, GMS on port 8080 has the frontend on 9002 beside it. Empty when it
// cannot be told.
std::string frontend_of_server(std::string_view server);

// An entity's page: {frontend}/{page}/{urn} with the URN encoded as the web
// interface expects it (its own "%" marker, then RFC 3986 for a path
// segment); the home page for a URN of a type without pages of its own.
std::string entity_page(std::string_view frontend, std::string_view urn);
std::string encode_urn_for_page(std::string_view urn);

// "https" or "http" (lower case), or empty when the address has neither.
std::string scheme_of(std::string_view url);
// The host, without port, brackets or user part.
std::string host_of(std::string_view url);
// localhost, 127.0.0.0/8 and ::1: where a token sent in the clear stays on this machine.
bool is_loopback_host(std::string_view host);

}  // namespace murro_datahub
