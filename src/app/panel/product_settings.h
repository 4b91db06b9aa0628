#pragma once
// The product's settings: the executable's own folder, the user's data and autostart folders,
// the service's loopback port and the maker's endpoints, all fixed.

#include "core/settings.h"

namespace tessivane::app {

Settings product_settings(int argc, char** argv);

}  // namespace tessivane::app
