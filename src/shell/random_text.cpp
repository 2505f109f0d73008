// Unguessable text from the system's random source: the bridge token and the
// page's style nonce.
#include <unistd.h>

#include "shell/app_core.h"

namespace murro::shell {

std::optional<std::string> random_base64(std::size_t bytes) {
  std::vector<guint8> random(bytes);
  if (getentropy(random.data(), random.size()) != 0) return std::nullopt;
  g_autofree gchar* text = g_base64_encode(random.data(), random.size());
  return text;
}

}  // namespace murro::shell
