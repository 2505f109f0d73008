// The application manifest: windows, page policy and permissions,
// all fixed at build time.
#pragma once

#include "shell/shell.h"

namespace murro {

inline constexpr const char* kPetLabel = "pet";
inline constexpr const char* kWalkLabel = "walk";

// The application context: the manifest with the embedded asset set.
shell::Context application_context();

}  // namespace murro
