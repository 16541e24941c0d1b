// JPEG files through libjpeg-turbo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/png_io.h"

namespace qvtool {

// The orientation an APP1 Exif segment's first directory gives (1 .. 8, as
// Exif numbers them); 1 (as stored) when data is not Exif, or is damaged or
// odd in any way.
int ExifOrientation(const uint8_t* data, size_t size);

// Decodes a JPEG from file into 8-bit RGB rows (libjpeg's default decoding,
// as djpeg's), turned as its Exif orientation says. name is for messages.
// Throws std::runtime_error naming the file and the problem.
void ReadJpegRows(std::FILE* file, const std::string& name, PngRows& rows);

}  // namespace qvtool
