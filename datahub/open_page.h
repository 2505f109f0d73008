// Opening a web page with the desktop's own handler, never through a shell.
#pragma once

#include <string>

namespace murro_datahub {

// An empty string when the page was handed over, else why not.
std::string open_page(const std::string& url);

}  // namespace murro_datahub
