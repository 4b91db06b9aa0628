#pragma once
// The product's asset store, generated from the built web UI by tools/embed-assets into the
// library tessivane_assets_data. `run` passes it to generate_context.

#include "shell/asset_table.h"

namespace tessivane::config {

shell::AssetTable embedded_assets();

}  // namespace tessivane::config
