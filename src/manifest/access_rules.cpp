/*
 * Builds the access table: for each operation the two granted permissions expand to, it makes a
 * list that admits the main window's local pages and, for each engine port from first to last, the
 * pages under that port's origin.
 */
#include "manifest/access_rules.h"

#include <string>
#include <vector>

#include "base/result.h"
#include "manifest/engine_address.h"
#include "manifest/window_label.h"

namespace halvane::manifest {
namespace {

constexpr std::string_view kGrantedPermissions[] = {"base:default", "dialog:allow-open"};

}  // namespace

framework::AccessRules build_access_rules(const framework::PermissionCatalogue& catalogue) {
  std::vector<std::string> engine_pages;
  for (uint32_t port = ENGINE_PORT_FIRST; port <= ENGINE_PORT_LAST; ++port) {
    engine_pages.push_back(engine_origin(static_cast<uint16_t>(port)) + "/*");
  }
  framework::AccessRules rules;
  for (const std::string& op :
       unwrap(framework::granted_operations(catalogue, kGrantedPermissions))) {
    // Each operation gets a list of its own, one local rule plus one per port, eleven rules in
    // all.
    std::vector<framework::AccessRule> list;
    list.reserve(1 + engine_pages.size());
    list.push_back(unwrap(framework::local_page_rule(kMainWindowLabel)));
    for (const std::string& page : engine_pages) {
      list.push_back(unwrap(framework::remote_page_rule(page, kMainWindowLabel)));
    }
    rules.allowed_operations.emplace(op, std::move(list));
  }
  return rules;
}

}  // namespace halvane::manifest
