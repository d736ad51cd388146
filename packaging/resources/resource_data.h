#pragma once
// The resources of a library file that are made from its descriptor at build time, so
// that library.cpp stays the only place that holds them.
#include <cstdint>
#include <string>
#include <vector>

#include "packaging/library.h"

namespace fiscal::packaging {

// An _IID_ or _SRCIID_ resource: a 32-bit little-endian length (16), then the GUID in its
// in-memory layout. 20 bytes.
std::vector<uint8_t> GuidResource(const Guid& guid);

// The version resource (id 1) of `library`, as resource-script text.
std::string VersionResourceScript(const Library& library);

}  // namespace fiscal::packaging
