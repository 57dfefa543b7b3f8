// fuzz_seeds DIR: writes seed packages (stored, coded, enciphered with password "fuzz") to DIR/package,
// solid LZMA packages of several groups to DIR/solid,
// token streams to DIR/lzdecode, plain text to DIR/lzroundtrip and a DEFLATE block to DIR/inflate.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/testdata.h"
#include "tools/pack/packlib.h"

namespace fs = std::filesystem;
using namespace vantrel::pack;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds DIR\n";
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir / "package");
  fs::create_directories(dir / "solid");
  fs::create_directories(dir / "lzdecode");
  fs::create_directories(dir / "lzroundtrip");
  fs::create_directories(dir / "inflate");
  vantrel_test::WriteAll(dir / "stub.exe", vantrel_test::MinimalPe());

  std::string text;
  for (int i = 0; i < 300; ++i) text += "seed line " + std::to_string(i % 17) + "\r\n";
  // "coded" holds DEFLATE blocks (best level block by block, tagged archive), "classic" LZ-coded
  // ones; the solid kinds go to DIR/solid. Current-format packages pack their directory, except
  // "plaindirectory", whose entries mutations reach without breaking a checksum first.
  const struct {
    const char* name;
    Compression c;
    const char* password;
    ArchiveFormat format;
    unsigned groups;
    bool packDirectory = true;
  } kinds[] = {{"stored", Compression::Store, "", ArchiveFormat::Current, 0},
               {"plaindirectory", Compression::Best, "", ArchiveFormat::Current, 0, false},
               {"coded", Compression::Best, "", ArchiveFormat::Current, 0},
               {"classic", Compression::Best, "", ArchiveFormat::Classic, 0},
               {"enciphered", Compression::Fast, "fuzz", ArchiveFormat::Current, 0},
               {"encipheredbest", Compression::Best, "fuzz", ArchiveFormat::Current, 0},
               {"solid", Compression::Best, "", ArchiveFormat::Current, 2},
               {"solidenciphered", Compression::Best, "fuzz", ArchiveFormat::Current, 3}};
  try {
    for (const auto& k : kinds) {
      BuildOptions o;
      o.stub = dir / "stub.exe";
      o.output = dir / (k.groups ? "solid" : "package") / (std::string(k.name) + ".exe");
      o.solidGroups = k.groups;
      o.packDirectory = k.packDirectory;
      o.appname = "Seed";
      o.version = "1";
      o.mainexe = "a.txt";
      o.installsubfolder = "\\Seed";
      o.startmenufolder = "\\Seed";
      o.shortcuts = {{"a.txt", "A"}};
      o.licenseText = "License.";
      o.compression = k.c;
      o.format = k.format;
      o.password = k.password;
      o.kdfIterations = 1000;  // derived like a real package, cheaply enough for many runs a second
      o.sourceDateEpoch = 0;
      FileSpec a;
      a.name = "a.txt";
      a.bytes = std::vector<std::uint8_t>(text.begin(), text.end());
      FileSpec b;
      b.relfolder = "sub";
      b.name = "b.bin";
      b.bytes = std::vector<std::uint8_t>(70000, 0x11);
      FileSpec e;
      e.name = "empty";
      e.bytes = std::vector<std::uint8_t>();
      o.files = {a, b, e};
      if (k.groups) {
        // Noise spreads a piece over two blocks; a second text repeats the first.
        FileSpec n;
        n.name = "noise.bin";
        n.bytes = vantrel_test::RandomBytes(70000, 3);
        FileSpec c = a;
        c.name = "c.txt";
        o.files = {a, n, b, e, c};
      }
      BuildPackage(o);
    }
  } catch (const PackError& err) {
    std::cerr << "fuzz_seeds: " << err.what() << "\n";
    return 1;
  }
  std::ofstream(dir / "lzroundtrip" / "text", std::ios::binary) << text;
  // A DEFLATE block: two bytes of expected size, then the raw stream.
  {
    const vantrel_test::Bytes stream = vantrel_test::RawDeflate(vantrel_test::BytesOf(text));
    const std::uint8_t size[2] = {static_cast<std::uint8_t>(text.size()), static_cast<std::uint8_t>(text.size() >> 8)};
    std::ofstream f(dir / "inflate" / "text", std::ios::binary);
    f.write(reinterpret_cast<const char*>(size), 2);
    f.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  }
  // The worked example: 37 bits, A B and a match two back.
  const std::uint8_t example[] = {37, 0, 0, 0, 0xA0, 0xD0, 0x80, 0x02, 0x18, 0x00, 0x00, 0x00};
  std::ofstream(dir / "lzdecode" / "example", std::ios::binary).write(reinterpret_cast<const char*>(example), sizeof example);
  return 0;
}
