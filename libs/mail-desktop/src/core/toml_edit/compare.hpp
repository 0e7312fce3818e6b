#pragma once
// Equality of toml++ documents as the editor's own check needs it: by value, where a NaN equals a NaN (a file
// may hold nan, and reading it twice must count as the same document).

#include <cmath>
#include <string_view>

#include "corvenzo/toml_edit/toml.hpp"

namespace corvenzo::toml_edit {

inline bool same_node(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::table: {
      const toml::table& x = *a.as_table();
      const toml::table& y = *b.as_table();
      if (x.size() != y.size()) return false;
      for (auto&& [k, v] : x) {
        const toml::node* w = y.get(k.str());
        if (!w || !same_node(v, *w)) return false;
      }
      return true;
    }
    case toml::node_type::array: {
      const toml::array& x = *a.as_array();
      const toml::array& y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!same_node(x[i], y[i])) return false;
      }
      return true;
    }
    case toml::node_type::floating_point: {
      double x = a.as_floating_point()->get();
      double y = b.as_floating_point()->get();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case toml::node_type::string:
      return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer:
      return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::boolean:
      return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date:
      return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time:
      return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time:
      return a.as_date_time()->get() == b.as_date_time()->get();
    case toml::node_type::none:
      return true;
  }
  return false;
}

// Whether `after` equals `before` everywhere but in mcp_servers' entries `removed` (gone from `after`) and
// `inserted` (new in `after`); either name may be empty. A mcp_servers left empty may also be gone.
inline bool same_outside_entry(const toml::table& before, const toml::table& after, std::string_view removed,
                               std::string_view inserted) {
  constexpr std::string_view kServers = "mcp_servers";
  for (auto&& [k, v] : before) {
    if (k.str() == kServers) continue;
    const toml::node* w = after.get(k.str());
    if (!w || !same_node(v, *w)) return false;
  }
  for (auto&& [k, v] : after) {
    if (k.str() != kServers && !before.contains(k.str())) return false;
  }
  const toml::table* old_servers = before.get_as<toml::table>(kServers);
  const toml::table* new_servers = after.get_as<toml::table>(kServers);
  if (before.contains(kServers) && !old_servers) return false;
  if (after.contains(kServers) && !new_servers) return false;
  if (old_servers) {
    for (auto&& [k, v] : *old_servers) {
      if (!removed.empty() && k.str() == removed) continue;
      const toml::node* w = new_servers ? new_servers->get(k.str()) : nullptr;
      if (!w || !same_node(v, *w)) return false;
    }
  }
  if (new_servers) {
    for (auto&& [k, v] : *new_servers) {
      if (!inserted.empty() && k.str() == inserted) continue;
      if (!old_servers || !old_servers->contains(k.str())) return false;
      if (!removed.empty() && k.str() == removed) return false;
    }
  }
  return true;
}

}  // namespace corvenzo::toml_edit
