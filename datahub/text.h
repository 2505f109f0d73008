// Text from DataHub made fit for a speech bubble, and names read off URNs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace murro_datahub {

// What a bubble shows of a title: a line or two.
constexpr std::size_t kMaxTitleChars = 160;

// One line of plain text: invalid UTF-8 becomes U+FFFD, control characters
// and runs of white space become one space, and anything beyond max_chars
// code points is cut and ends in an ellipsis. Markup stays as it is: Murro
// shows titles as text.
std::string clean_text(std::string_view text, std::size_t max_chars = kMaxTitleChars);

// Whether JSON text nests no deeper than max_depth arrays and objects. The
// JSON library recurses as deep as the text nests, so what comes from
// outside is measured first.
inline constexpr std::size_t kMaxJsonDepth = 256;
bool json_nesting_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The short name people know an entity by: "loans_raw" for
// urn:li:dataset:(urn:li:dataPlatform:postgres,analytics.loans_raw,PROD),
// "credit_risk_v3" for an ML model, the last part for anything else.
std::string name_of_urn(std::string_view urn);

// The entity type of a URN ("dataset" for urn:li:dataset:…), empty when it is none.
std::string type_of_urn(std::string_view urn);

// The dataset a column belongs to: the dataset's URN for
// urn:li:schemaField:(urn:li:dataset:(…),column), the URN itself otherwise.
std::string dataset_of_field_urn(std::string_view urn);

// Whether text from DataHub can stand as a URN in an event: urn:li:…, valid
// UTF-8, no control characters (a plain space may be part of a name), and of
// a sane length.
inline constexpr std::size_t kMaxUrnBytes = 1000;
bool plausible_urn(std::string_view urn);

}  // namespace murro_datahub
