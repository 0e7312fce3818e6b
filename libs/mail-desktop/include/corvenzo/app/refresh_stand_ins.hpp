#pragma once
// What a preference change needs of views and services that are not there yet, each named by the issue that
// replaces it: the views that re-read their texts in a new language (recorded, in order, as an application
// global), replaced as V1 to V8 bring each view.
#include <string>
#include <vector>

#include "gui/entity.hpp"

namespace corvenzo::app::stand_in {

struct LanguageRefreshes {
  std::vector<std::string> views;
};
void language_changed(gui::App& cx, std::string view);

}  // namespace corvenzo::app::stand_in
