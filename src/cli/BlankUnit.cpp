/*
 * Counts an image as blank only when its first ImageSizeOffset + 2 bytes, signature through image
 * size, are all 0xFF.
 */
#include "BlankUnit.h"

#include "UConfTypes.h"

#include <algorithm>

bool IsBlankImageHeader(std::span<const std::uint8_t> image)
{
    constexpr std::size_t header = ConfImage::ImageSizeOffset + 2;
    return image.size() >= header &&
           std::all_of(image.begin(), image.begin() + header, [](std::uint8_t b) { return b == 0xFF; });
}
