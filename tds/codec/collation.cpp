/*
 * Finds the character encoding that a collation selects, and gives that encoding its printable
 * name. A collation is resolved in a fixed order: the UTF-8 flag first, then a nonzero sort id,
 * and the LCID when the sort id is zero. Sort ids are matched against a short list of ranges,
 * while LCIDs are looked up by binary search in a table that is written grouped by encoding and
 * sorted by LCID at compile time. Both tables are constants, so lookups share no mutable state and
 * need no setup call. A collation that matches nothing yields an encoding error that carries both
 * ids.
 */
#include "tds/codec/collation.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace ostrafel::tds {

// Returns string literals, so the pointer stays valid for the whole run and must not be freed.
const char* encoding_name(Encoding e) {
  switch (e) {
    case Encoding::Windows874: return "windows-874";
    case Encoding::Windows1250: return "windows-1250";
    case Encoding::Windows1251: return "windows-1251";
    case Encoding::Windows1252: return "windows-1252";
    case Encoding::Windows1253: return "windows-1253";
    case Encoding::Windows1254: return "windows-1254";
    case Encoding::Windows1255: return "windows-1255";
    case Encoding::Windows1256: return "windows-1256";
    case Encoding::Windows1257: return "windows-1257";
    case Encoding::Windows1258: return "windows-1258";
    case Encoding::ShiftJis: return "Shift_JIS";
    case Encoding::Gb18030: return "gb18030";
    case Encoding::EucKr: return "EUC-KR";
    case Encoding::Big5: return "Big5";
    case Encoding::Utf16le: return "UTF-16LE";
    case Encoding::Utf8: return "UTF-8";
  }
  // Reached when e holds a number that is not one of the enumerators. The switch has no default,
  // so a compiler can warn when a new enumerator lacks a case.
  return "?";
}

namespace {

// A run of sort ids that share one encoding. Both ends are inclusive, so a single id is written
// with lo equal to hi, as for 200 and 203.
struct SortRange {
  std::uint8_t lo, hi;
  Encoding enc;
};

// The ranges do not overlap, so the first match is the sole match and the order of the rows is
// free. A new row must keep that property, or its position would start to matter. Ids in the gaps,
// such as 123, belong to no range and end as an error in collation_encoding.
constexpr SortRange k_sort_ids[] = {
    {50, 54, Encoding::Windows1252},   {71, 75, Encoding::Windows1252},   {183, 186, Encoding::Windows1252},
    {210, 217, Encoding::Windows1252}, {80, 98, Encoding::Windows1250},   {104, 108, Encoding::Windows1251},
    {112, 114, Encoding::Windows1253}, {120, 122, Encoding::Windows1253}, {124, 124, Encoding::Windows1253},
    {128, 130, Encoding::Windows1254}, {136, 138, Encoding::Windows1255}, {144, 146, Encoding::Windows1256},
    {152, 160, Encoding::Windows1257}, {192, 193, Encoding::ShiftJis},    {200, 200, Encoding::ShiftJis},
    {194, 195, Encoding::EucKr},       {196, 197, Encoding::Big5},        {201, 202, Encoding::Big5},
    {198, 199, Encoding::Gb18030},     {203, 203, Encoding::Gb18030},     {204, 206, Encoding::Windows874},
};

// One row of the LCID table. The key has 16 bits, the same width as the result of
// Collation::lcid().
struct LcidEntry {
  std::uint16_t lcid;
  Encoding enc;
};

// Shorthand for the rows of the next table. It is undefined right after the table so that such a
// short macro name cannot alter later code.
#define E(x) Encoding::x
// Rows are grouped by encoding for reading and may be added in whatever place fits. Each LCID must
// appear once: the sort does not keep the order of equal keys, so with a duplicate it would be
// unclear which encoding the search returns.
constexpr LcidEntry k_lcids_unsorted[] = {
    // windows-1252
    {0x0403, E(Windows1252)}, {0x0406, E(Windows1252)}, {0x0407, E(Windows1252)}, {0x0409, E(Windows1252)},
    {0x040A, E(Windows1252)}, {0x040B, E(Windows1252)}, {0x040C, E(Windows1252)}, {0x040F, E(Windows1252)},
    {0x0410, E(Windows1252)}, {0x0413, E(Windows1252)}, {0x0414, E(Windows1252)}, {0x0416, E(Windows1252)},
    {0x0417, E(Windows1252)}, {0x041D, E(Windows1252)}, {0x0421, E(Windows1252)}, {0x042B, E(Windows1252)},
    {0x042D, E(Windows1252)}, {0x042E, E(Windows1252)}, {0x0432, E(Windows1252)}, {0x0434, E(Windows1252)},
    {0x0435, E(Windows1252)}, {0x0436, E(Windows1252)}, {0x0437, E(Windows1252)}, {0x0438, E(Windows1252)},
    {0x043B, E(Windows1252)}, {0x043E, E(Windows1252)}, {0x0441, E(Windows1252)}, {0x0452, E(Windows1252)},
    {0x0456, E(Windows1252)}, {0x045D, E(Windows1252)}, {0x045E, E(Windows1252)}, {0x0462, E(Windows1252)},
    {0x0464, E(Windows1252)}, {0x0468, E(Windows1252)}, {0x046A, E(Windows1252)}, {0x046B, E(Windows1252)},
    {0x046C, E(Windows1252)}, {0x046E, E(Windows1252)}, {0x046F, E(Windows1252)}, {0x0470, E(Windows1252)},
    {0x0478, E(Windows1252)}, {0x047A, E(Windows1252)}, {0x047C, E(Windows1252)}, {0x047E, E(Windows1252)},
    {0x0482, E(Windows1252)}, {0x0483, E(Windows1252)}, {0x0484, E(Windows1252)}, {0x0486, E(Windows1252)},
    {0x0487, E(Windows1252)}, {0x0488, E(Windows1252)}, {0x0807, E(Windows1252)}, {0x0809, E(Windows1252)},
    {0x080A, E(Windows1252)}, {0x080C, E(Windows1252)}, {0x0810, E(Windows1252)}, {0x0813, E(Windows1252)},
    {0x0814, E(Windows1252)}, {0x0816, E(Windows1252)}, {0x081D, E(Windows1252)}, {0x082E, E(Windows1252)},
    {0x083B, E(Windows1252)}, {0x083C, E(Windows1252)}, {0x083E, E(Windows1252)}, {0x085D, E(Windows1252)},
    {0x085F, E(Windows1252)}, {0x086B, E(Windows1252)}, {0x0C07, E(Windows1252)}, {0x0C09, E(Windows1252)},
    {0x0C0A, E(Windows1252)}, {0x0C0C, E(Windows1252)}, {0x0C3B, E(Windows1252)}, {0x0C6B, E(Windows1252)},
    {0x1007, E(Windows1252)}, {0x1009, E(Windows1252)}, {0x100A, E(Windows1252)}, {0x100C, E(Windows1252)},
    {0x103B, E(Windows1252)}, {0x1407, E(Windows1252)}, {0x1409, E(Windows1252)}, {0x140A, E(Windows1252)},
    {0x140C, E(Windows1252)}, {0x143B, E(Windows1252)}, {0x1809, E(Windows1252)}, {0x180A, E(Windows1252)},
    {0x180C, E(Windows1252)}, {0x183B, E(Windows1252)}, {0x1C09, E(Windows1252)}, {0x1C0A, E(Windows1252)},
    {0x1C3B, E(Windows1252)}, {0x2009, E(Windows1252)}, {0x200A, E(Windows1252)}, {0x203B, E(Windows1252)},
    {0x2409, E(Windows1252)}, {0x240A, E(Windows1252)}, {0x243B, E(Windows1252)}, {0x2809, E(Windows1252)},
    {0x280A, E(Windows1252)}, {0x2C09, E(Windows1252)}, {0x2C0A, E(Windows1252)}, {0x3009, E(Windows1252)},
    {0x300A, E(Windows1252)}, {0x3409, E(Windows1252)}, {0x340A, E(Windows1252)}, {0x380A, E(Windows1252)},
    {0x3C0A, E(Windows1252)}, {0x4009, E(Windows1252)}, {0x400A, E(Windows1252)}, {0x4409, E(Windows1252)},
    {0x440A, E(Windows1252)}, {0x4809, E(Windows1252)}, {0x480A, E(Windows1252)}, {0x4C0A, E(Windows1252)},
    {0x500A, E(Windows1252)}, {0x540A, E(Windows1252)},
    // windows-1250
    {0x0405, E(Windows1250)}, {0x040E, E(Windows1250)}, {0x0415, E(Windows1250)}, {0x0418, E(Windows1250)},
    {0x041A, E(Windows1250)}, {0x041B, E(Windows1250)}, {0x041C, E(Windows1250)}, {0x0424, E(Windows1250)},
    {0x0442, E(Windows1250)}, {0x081A, E(Windows1250)}, {0x101A, E(Windows1250)}, {0x141A, E(Windows1250)},
    {0x181A, E(Windows1250)},
    // windows-1251
    {0x0402, E(Windows1251)}, {0x0419, E(Windows1251)}, {0x0422, E(Windows1251)}, {0x0423, E(Windows1251)},
    {0x0428, E(Windows1251)}, {0x042F, E(Windows1251)}, {0x043F, E(Windows1251)}, {0x0440, E(Windows1251)},
    {0x0444, E(Windows1251)}, {0x0450, E(Windows1251)}, {0x046D, E(Windows1251)}, {0x0485, E(Windows1251)},
    {0x082C, E(Windows1251)}, {0x0843, E(Windows1251)}, {0x0850, E(Windows1251)}, {0x0C1A, E(Windows1251)},
    {0x1C1A, E(Windows1251)}, {0x201A, E(Windows1251)},
    // single-LCID code pages
    {0x0408, E(Windows1253)}, {0x041F, E(Windows1254)}, {0x042C, E(Windows1254)}, {0x0443, E(Windows1254)},
    {0x040D, E(Windows1255)},
    // windows-1256
    {0x0401, E(Windows1256)}, {0x0420, E(Windows1256)}, {0x0429, E(Windows1256)}, {0x0480, E(Windows1256)},
    {0x048C, E(Windows1256)}, {0x0801, E(Windows1256)}, {0x0C01, E(Windows1256)}, {0x1001, E(Windows1256)},
    {0x1401, E(Windows1256)}, {0x1801, E(Windows1256)}, {0x1C01, E(Windows1256)}, {0x2001, E(Windows1256)},
    {0x2401, E(Windows1256)}, {0x2801, E(Windows1256)}, {0x2C01, E(Windows1256)}, {0x3001, E(Windows1256)},
    {0x3401, E(Windows1256)}, {0x3801, E(Windows1256)}, {0x3C01, E(Windows1256)}, {0x4001, E(Windows1256)},
    // windows-1257, -1258, -874 and the multi-byte code pages
    {0x0425, E(Windows1257)}, {0x0426, E(Windows1257)}, {0x0427, E(Windows1257)}, {0x0827, E(Windows1257)},
    {0x042A, E(Windows1258)}, {0x041E, E(Windows874)},  {0x0411, E(ShiftJis)},    {0x0804, E(Gb18030)},
    {0x1004, E(Gb18030)},     {0x0412, E(EucKr)},       {0x0404, E(Big5)},        {0x0C04, E(Big5)},
    {0x1404, E(Big5)},
    // UTF-16LE
    {0x0439, E(Utf16le)}, {0x043A, E(Utf16le)}, {0x0445, E(Utf16le)}, {0x0446, E(Utf16le)}, {0x0447, E(Utf16le)},
    {0x0448, E(Utf16le)}, {0x0449, E(Utf16le)}, {0x044A, E(Utf16le)}, {0x044B, E(Utf16le)}, {0x044C, E(Utf16le)},
    {0x044D, E(Utf16le)}, {0x044E, E(Utf16le)}, {0x044F, E(Utf16le)}, {0x0451, E(Utf16le)}, {0x0453, E(Utf16le)},
    {0x0454, E(Utf16le)}, {0x0457, E(Utf16le)}, {0x045A, E(Utf16le)}, {0x045B, E(Utf16le)}, {0x0461, E(Utf16le)},
    {0x0463, E(Utf16le)}, {0x0465, E(Utf16le)}, {0x0481, E(Utf16le)}, {0x0845, E(Utf16le)},
};
#undef E

constexpr std::size_t k_lcid_count = std::size(k_lcids_unsorted);
// Catches a row lost or added by accident; update the number together with the table. It checks
// the count alone, so a mistyped or repeated LCID still passes.
static_assert(k_lcid_count == 207, "the LCID table has 207 entries");

// Copies the rows into a std::array, since the constant source table cannot be sorted in place,
// and orders them by ascending LCID. The binary search in collation_encoding compares the same
// key, so the two comparisons must change together.
constexpr std::array<LcidEntry, k_lcid_count> sorted_lcids() {
  std::array<LcidEntry, k_lcid_count> a{};
  for (std::size_t i = 0; i < k_lcid_count; ++i) a[i] = k_lcids_unsorted[i];
  std::sort(a.begin(), a.end(), [](const LcidEntry& x, const LcidEntry& y) { return x.lcid < y.lcid; });
  return a;
}
// Being constexpr, the sorted table is built during compilation and costs no work at startup or at
// the first lookup.
constexpr auto k_lcids = sorted_lcids();

}  // namespace

// The order of the tests is the precedence. With the UTF-8 flag set, the sort id and LCID are not
// looked at. A nonzero sort id that no range covers does not fall back to the LCID: sort id 60
// with LCID 0x0409 is an error, although that LCID alone gives windows-1252.
std::expected<Encoding, TdsError> collation_encoding(const Collation& c) {
  if (c.utf8()) return Encoding::Utf8;
  if (c.sort_id != 0) {
    for (const auto& r : k_sort_ids) {
      // Sort id 52 lies in 50 to 54 and gives windows-1252.
      if (c.sort_id >= r.lo && c.sort_id <= r.hi) return r.enc;
    }
  } else {
    // lcid() keeps the low 16 bits of info, so the bits above them do not affect the search.
    auto it = std::lower_bound(k_lcids.begin(), k_lcids.end(), c.lcid(),
                               [](const LcidEntry& e, std::uint16_t v) { return e.lcid < v; });
    // lower_bound gives the first entry that is not below the key, which may be a neighbour or the
    // end. LCID 0x0455 is not listed and lands on 0x0456, so without the equality test it would
    // wrongly take that entry's encoding. A collation of all zeros lands on 0x0401 and is refused
    // in the same way.
    if (it != k_lcids.end() && it->lcid == c.lcid()) return it->enc;
  }
  return std::unexpected(TdsError::encoding(
      fmt::format("encoding: unspported encoding (LCID: {:#x}, sort ID: {})", c.lcid(), c.sort_id)));
}

}  // namespace ostrafel::tds
