// The manifest's values: the two windows, the page policy and the permissions.
#include "manifest.h"

namespace murro {

namespace {

constexpr const char* kContentPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

shell::WindowSettings pet_window() {
  shell::WindowSettings pet;
  pet.label = kPetLabel;
  pet.page = "index.html";
  pet.title = "Murro";
  pet.width = 300;
  pet.height = 272;
  pet.resizable = false;
  pet.transparent = true;
  pet.decorations = false;
  pet.always_on_top = true;
  pet.skip_taskbar = true;
  return pet;
}

// Created hidden at 1280 x 800; the host's overlay command shows it over the
// whole desktop and lets clicks through.
shell::WindowSettings walk_window() {
  shell::WindowSettings walk;
  walk.label = kWalkLabel;
  walk.page = "walk.html";
  walk.title = "Murro blast radius";
  walk.width = 1280;
  walk.height = 800;
  walk.transparent = true;
  walk.decorations = false;
  walk.always_on_top = true;
  walk.skip_taskbar = true;
  walk.visible = false;
  walk.focus = false;
  walk.file_drops = false;
  return walk;
}

}  // namespace

shell::Context application_context() {
  shell::Context context;
  context.windows = {pet_window(), walk_window()};
  context.content_policy = kContentPolicy;
  // Pages may listen, emit and drag their own window; every change of a
  // window's state goes through the host commands.
  context.permissions = {
      {{kPetLabel, kWalkLabel},
       {std::string(shell::kOpListen), std::string(shell::kOpEmit), std::string(shell::kOpStartDragging)}}};
  context.assets = &kEmbeddedAssets;
  return context;
}

}  // namespace murro
