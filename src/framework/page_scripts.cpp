/*
 * Exposes the four compiled-in page scripts as one static array in placement order, the API script
 * first because the other three extend its object.
 */
#include "framework/page_scripts.h"

namespace halvane::framework {
namespace {
const std::string_view kAllScripts[] = {kApiScript, kAutostartScript, kDialogScript,
                                        kNotificationScript};
}

std::span<const std::string_view> framework_page_scripts() { return kAllScripts; }

}  // namespace halvane::framework
