#pragma once
// Finding the embedded front end's files. Pure; no GTK.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"

namespace shell {

// The file for a request path: the exact file, else index.html for a path whose last segment
// has no extension (a client-side route); nullptr when there is none. "/" is index.html.
const EmbeddedAsset* resolve_asset(const std::vector<EmbeddedAsset>& assets, std::string_view path);

}  // namespace shell
