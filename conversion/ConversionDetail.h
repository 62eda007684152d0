// Internals of the conversion that its tests and fuzz target check; not for
// the program's own use.
#pragma once

#include <cstddef>
#include <string_view>

#include "Conversion.h"

namespace vellumo::detail {

// The size of ConvertText's result, counted sixteen bytes at a time: what
// ConvertText allocates before it writes.
std::size_t ConvertedSize(std::string_view text, const TConvertOptions &options);

// The same size, counted by running the conversion with a counting sink.
std::size_t ConvertedSizeSlow(std::string_view text, const TConvertOptions &options);

}  // namespace vellumo::detail
