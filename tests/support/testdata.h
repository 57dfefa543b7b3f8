// Test data for the portable tests, benchmarks and fuzz targets: byte blocks that do or do not
// compress, whole files, the smallest stub the builder takes, raw DEFLATE streams and temporary
// folder names. No test framework here, so fuzz targets and benchmarks can use it too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel_test {

using Bytes = std::vector<std::uint8_t>;

// Noise from a seeded generator: the same bytes for the same seed, and they do not compress.
Bytes RandomBytes(std::size_t n, unsigned seed);
// n bytes of a line of text taken in a fixed, shuffled order: compresses well, but not to nothing.
Bytes PatternText(std::size_t n, const std::string& line);
Bytes BytesOf(const std::string& s);
Bytes Concat(Bytes a, const Bytes& b);

Bytes ReadAll(const std::filesystem::path& p);
// Creates the parent folders first.
void WriteAll(const std::filesystem::path& p, const Bytes& bytes);

// The smallest file the builder takes for a stub: an MZ header pointing at a PE signature.
Bytes MinimalPe();

// A raw DEFLATE stream (no zlib header) of `in` at the strongest level; throws when zlib fails.
Bytes RawDeflate(const Bytes& in);

// A name for a temporary folder: several test runs share the machine's temporary folder, so the
// name carries the process id besides the stem.
std::string TempName(const std::string& stem);

}  // namespace vantrel_test
