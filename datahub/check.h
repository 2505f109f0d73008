// murro-datahub --check: what it would watch and whether DataHub lets it, in plain words.
#pragma once

#include <ostream>

#include "settings.h"

namespace murro_datahub {

// 0 when DataHub answers and takes the token, 1 otherwise.
int run_check(const Settings& settings, std::ostream& out);

}  // namespace murro_datahub
