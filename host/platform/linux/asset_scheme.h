// The embedded page, served to WebKit under the page's own scheme.
#pragma once

#include <webkit2/webkit2.h>

#include "manifest/assets.h"

namespace moravel::platform {

// Registers the scheme on the context: secure, CORS-enabled, answered from
// the asset table (which outlives the context).
void register_asset_scheme(WebKitWebContext* context, const manifest::EmbeddedAssetTable& assets);

}  // namespace moravel::platform
