#pragma once
// WebP pages for a PDF, which carries JPEG only: the page's size read from its header, and the
// page decoded and compressed as a JPEG at kReencodeQuality when the PDF takes it, one page at
// a time. Transparency is laid over white, as a page is printed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/Text.h"
#include "image/JpegProbe.h"

namespace bf::image {

// "RIFF" .... "WEBP": the first bytes of a WebP file.
bool LooksLikeWebp(std::string_view head);

// The size of the WebP image in the file; none (and why, in short English) when the file is
// no WebP image libwebp can read.
std::optional<JpegInfo> ProbeWebp(const std::filesystem::path& file, Text& detail);

// The whole image as JPEG bytes; none (and why) when it cannot be decoded, is not `size`
// bytes long any more, or is larger than a JPEG can hold.
std::optional<Bytes> WebpAsJpeg(const std::filesystem::path& file, std::uint64_t size,
                                Text& detail);

}  // namespace bf::image
