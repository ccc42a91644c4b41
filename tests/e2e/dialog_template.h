// A dialog template (DLGTEMPLATEEX) as the program carries it, read back
// field by field, for the tests that check the template and those that
// check the dialog laid out from it.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace netup::test {

struct DialogItem {
  DWORD style, exStyle;
  short x, y, cx, cy;
  DWORD id;
  std::wstring cls;    // a name, or "#128" for an ordinal
  std::wstring text;   // a text, or "#128" for an ordinal
};

struct Dialog {
  DWORD style, exStyle;
  short x, y, cx, cy;
  std::wstring menu, cls, caption, font;
  WORD pointSize, weight;
  std::vector<DialogItem> items;
};

class Reader {
 public:
  explicit Reader(const BYTE* p) : p_(p), base_(p) {}
  WORD Word() { WORD v; std::memcpy(&v, p_, 2); p_ += 2; return v; }
  DWORD Dword() { DWORD v; std::memcpy(&v, p_, 4); p_ += 4; return v; }
  short Short() { return static_cast<short>(Word()); }
  BYTE Byte() { return *p_++; }
  std::wstring SzOrOrd() {
    WORD first = Word();
    if (first == 0) return L"";
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    std::wstring s(1, static_cast<wchar_t>(first));
    for (WORD c; (c = Word()) != 0;) s.push_back(static_cast<wchar_t>(c));
    return s;
  }
  void AlignDword() { while ((p_ - base_) % 4) ++p_; }

 private:
  const BYTE* p_;
  const BYTE* base_;
};

// The template in `raw`; `extended` false (and nothing else read) when it
// is not an extended one.
inline Dialog ParseDialogTemplate(const std::vector<BYTE>& raw, bool* extended) {
  Dialog d{};
  *extended = false;
  if (raw.size() < 26) return d;
  Reader r(raw.data());
  if (r.Word() != 1 || r.Word() != 0xFFFF) return d;
  *extended = true;
  r.Dword();  // help id
  d.exStyle = r.Dword();
  d.style = r.Dword();
  WORD count = r.Word();
  d.x = r.Short(); d.y = r.Short(); d.cx = r.Short(); d.cy = r.Short();
  d.menu = r.SzOrOrd();
  d.cls = r.SzOrOrd();
  d.caption = r.SzOrOrd();
  if (d.style & DS_SETFONT) {
    d.pointSize = r.Word();
    d.weight = r.Word();
    r.Byte(); r.Byte();
    d.font = r.SzOrOrd();
  }
  for (WORD i = 0; i < count; ++i) {
    r.AlignDword();
    DialogItem it{};
    r.Dword();  // help id
    it.exStyle = r.Dword();
    it.style = r.Dword();
    it.x = r.Short(); it.y = r.Short(); it.cx = r.Short(); it.cy = r.Short();
    it.id = r.Dword();
    it.cls = r.SzOrOrd();
    it.text = r.SzOrOrd();
    WORD extra = r.Word();
    for (WORD k = 0; k < extra; ++k) r.Byte();
    d.items.push_back(it);
  }
  return d;
}

}  // namespace netup::test
