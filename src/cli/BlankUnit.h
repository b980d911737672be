#pragma once
// A unit whose configuration memory is erased, as it leaves the factory: EEPROM
// reads 0xFF throughout, so the image header (the signature and the image size)
// is all 0xFF. The engine's read run stops at that header as at a foreign
// signature; the command line tells the two apart and reports such a unit as
// blank, not as a device failure.

#include <cstdint>
#include <span>

inline constexpr const char* BlankUnitText = "Память конфигурации устройства пуста: устройство не настроено.";

bool IsBlankImageHeader(std::span<const std::uint8_t> image);
