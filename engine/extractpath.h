// Where an archive entry goes, whether its names are fit to use, and the extraction progress value.
// Portable: no file system access.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// A name Windows takes for a device rather than a file: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM1-9 and LPT1-9, in any case, with or without an extension, blanks or dots behind.
bool IsDeviceName(std::string_view component);

// A file name that names a file directly inside its folder: not empty, no separator, no drive or
// stream colon, not made of dots (and blanks) alone, not a device name.
bool SafeEntryFileName(std::string_view name);

// A relative folder that stays below the folder it is appended to: empty, or beginning with a
// backslash, without a colon, without a ".." component and without a device name.
bool SafeRelativeFolder(std::string_view relfolder);

// The entry's folder with a trailing backslash: the destination folder (its own final backslash
// removed) followed by the relative folder, or the default folder when no destination is given.
std::string EntryFolder(std::string_view destFolder, std::string_view relfolder, std::string_view deffolder);

// 90 x (position - stubsize) div (size - stubsize), kept within 0..90.
int ExtractionProgress(std::int64_t position, std::int64_t stubsize, std::int64_t size);

}  // namespace vantrel
