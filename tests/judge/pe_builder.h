// Small PE images made byte by byte, for what windres cannot make here: a
// PE32+ file, version resources in several languages, broken blocks. One
// section, ".rsrc", holds the resource tree and the version blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace judge {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// A VS_VERSIONINFO root block with its fixed file information.
inline Bytes VersionBlock(uint32_t fileMS, uint32_t fileLS, uint16_t valueLength = 52, uint32_t productMS = 0,
                          uint32_t productLS = 0) {
  const std::u16string key = u"VS_VERSION_INFO";
  Bytes b(6 + (key.size() + 1) * 2);
  for (size_t i = 0; i < key.size(); ++i) Put16(b, 6 + 2 * i, key[i]);
  b.resize((b.size() + 3) & ~size_t{3});
  const size_t value = b.size();
  b.resize(value + 52);
  Put32(b, value, 0xFEEF04BD);
  Put32(b, value + 4, 0x00010000);
  Put32(b, value + 8, fileMS);
  Put32(b, value + 12, fileLS);
  Put32(b, value + 16, productMS);
  Put32(b, value + 20, productLS);
  Put16(b, 0, static_cast<uint32_t>(b.size()));
  Put16(b, 2, valueLength);
  return b;
}

struct LanguageBlock {
  uint16_t language;
  Bytes block;
};

// A PE32 (or PE32+) image whose only resources are RT_VERSION / 1 in the
// given languages, in the given order.
inline Bytes BuildPe(bool plus, const std::vector<LanguageBlock>& languages) {
  constexpr uint32_t kRsrcRva = 0x1000, kRsrcFile = 0x200;
  // The resource section: three directory levels, data entries, blocks.
  Bytes rsrc(64 + 8 * languages.size() + 16 * languages.size());
  Put16(rsrc, 14, 1);                         // root: one id entry
  Put32(rsrc, 16, 16);                        //   RT_VERSION
  Put32(rsrc, 20, 0x80000000u | 24);          //   -> names
  Put16(rsrc, 24 + 14, 1);                    // names: one id entry
  Put32(rsrc, 40, 1);                         //   VS_VERSION_INFO
  Put32(rsrc, 44, 0x80000000u | 48);          //   -> languages
  Put16(rsrc, 48 + 14, static_cast<uint32_t>(languages.size()));
  const size_t entries = 64 + 8 * languages.size();
  for (size_t i = 0; i < languages.size(); ++i) {
    Put32(rsrc, 64 + 8 * i, languages[i].language);
    Put32(rsrc, 64 + 8 * i + 4, static_cast<uint32_t>(entries + 16 * i));
    const size_t at = (rsrc.size() + 3) & ~size_t{3};
    rsrc.resize(at);
    rsrc.insert(rsrc.end(), languages[i].block.begin(), languages[i].block.end());
    Put32(rsrc, entries + 16 * i, kRsrcRva + static_cast<uint32_t>(at));
    Put32(rsrc, entries + 16 * i + 4, static_cast<uint32_t>(languages[i].block.size()));
  }
  const uint32_t rawSize = static_cast<uint32_t>((rsrc.size() + 0x1FF) & ~size_t{0x1FF});

  Bytes image(kRsrcFile, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, 0x40);
  image[0x40] = 'P';
  image[0x41] = 'E';
  const size_t coff = 0x44, opt = 0x58;
  const uint32_t optSize = plus ? 240 : 224;
  Put16(image, coff, plus ? 0x8664 : 0x14C);
  Put16(image, coff + 2, 1);
  Put16(image, coff + 16, optSize);
  Put16(image, coff + 18, plus ? 0x2022 : 0x2102);  // a DLL
  Put16(image, opt, plus ? 0x20B : 0x10B);
  if (plus) {
    Put32(image, opt + 28, 0x1);  // ImageBase 0x100000000
  } else {
    Put32(image, opt + 28, 0x10000000);
  }
  Put32(image, opt + 32, 0x1000);  // SectionAlignment
  Put32(image, opt + 36, 0x200);   // FileAlignment
  Put16(image, opt + 40, 6);       // OS version
  Put16(image, opt + 48, 6);       // subsystem version
  Put32(image, opt + 56, kRsrcRva + ((rawSize + 0xFFF) & ~0xFFFu));  // SizeOfImage
  Put32(image, opt + 60, kRsrcFile);                                  // SizeOfHeaders
  Put16(image, opt + 68, 2);                                          // GUI
  const size_t count = plus ? 108 : 92, dirs = plus ? 112 : 96;
  Put32(image, opt + count, 16);
  Put32(image, opt + dirs + 16, kRsrcRva);
  Put32(image, opt + dirs + 20, static_cast<uint32_t>(rsrc.size()));
  const size_t section = opt + optSize;
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (int i = 0; i < 8; ++i) image[section + i] = static_cast<uint8_t>(name[i]);
  Put32(image, section + 8, static_cast<uint32_t>(rsrc.size()));
  Put32(image, section + 12, kRsrcRva);
  Put32(image, section + 16, rawSize);
  Put32(image, section + 20, kRsrcFile);
  Put32(image, section + 36, 0x40000040);  // initialised data, readable

  rsrc.resize(rawSize, 0);
  image.insert(image.end(), rsrc.begin(), rsrc.end());
  return image;
}

}  // namespace judge
