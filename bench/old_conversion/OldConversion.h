// The conversion as it was before the streaming converter: a separate
// size-count pass, then a writer into a result of exactly that size. Kept
// here, under its own namespace, so that the benchmark runs old and new side
// by side in one process; built from the library's previous source with
// only the namespace and the header changed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Conversion.h"

namespace vellumo_old {

using vellumo::TConvertOptions;

std::string ConvertText(std::string_view text, const TConvertOptions &options);
std::string ReplaceAllNoCase(std::string_view text, std::string_view pattern,
                             std::string_view replacement);
std::string ReplaceLeadingSpaces(std::string_view text);

namespace detail {
std::size_t ConvertedSize(std::string_view text, const TConvertOptions &options);
std::size_t ConvertedSizeSlow(std::string_view text, const TConvertOptions &options);
}  // namespace detail

}  // namespace vellumo_old
