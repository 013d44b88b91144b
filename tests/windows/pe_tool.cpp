// Reads and checks the PE files the Windows builds make, and writes the DOS-stub marker.
// Every check also holds the header's CheckSum against the file's bytes; writing the marker
// recomputes it, so a marked file stays as consistent as the linker left it (--keep-checksum
// leaves the old one, to make a file whose CheckSum is wrong for the checks' own tests).
//
//   pe_tool dump FILE
//   pe_tool check FILE [--imports DLL!function...] [--exports name...] [--marker OFFSET TEXT]
//                      [--entry-zero] [--no-static-init]
//   pe_tool write FILE OFFSET TEXT [--keep-checksum]
//
// Built for the build machine (it runs in the Windows flavors' build and tests). Standalone on
// purpose: nothing but the standard library.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Parses PE images and serves three commands on them: print the contents, compare them with
// expectations, or overwrite bytes in place. PeFile reads the headers in its constructor and
// resolves imports, exports and symbols on request, turning RVAs into file offsets through the
// section table. Malformed input is thrown as an exception and ends in main with exit code 2,
// whereas unmet expectations are printed, counted and give exit code 1. The write command changes
// the file first and parses it afterwards, because the checksum has to cover the new bytes.
struct Section {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
};

// Holds a copy of the whole file, so later changes on disk are not seen. The headers are decoded
// once in the constructor, and the const methods walk the tables in the copy and throw when an
// offset or address leads nowhere.
class PeFile {
 public:
  explicit PeFile(const std::string& path) : path_(path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      throw std::runtime_error("cannot open " + path);
    }
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // 0x40 bytes is the size of the DOS header; its last field, at 0x3C, holds the offset of the
    // PE signature read next.
    if (bytes_.size() < 0x40 || bytes_[0] != 'M' || bytes_[1] != 'Z') {
      Fail("no MZ header");
    }
    const uint32_t pe = U32(0x3C);
    if (U32(pe) != 0x00004550u) {
      Fail("no PE signature");
    }
    const uint32_t coff = pe + 4;
    const uint16_t sectionCount = U16(coff + 2);
    symbolTable_ = U32(coff + 8);
    symbolCount_ = U32(coff + 12);
    const uint16_t optionalSize = U16(coff + 16);
    const uint32_t opt = coff + 20;
    checksumOffset_ = opt + 64;  // the same place in PE32 and PE32+
    const uint16_t magic = U16(opt);
    if (magic == 0x10B) {
      pe64_ = false;
    } else if (magic == 0x20B) {
      pe64_ = true;
    } else {
      Fail("unknown optional header magic");
    }
    entry_ = U32(opt + 16);
    // PE32 has an extra 4-byte field at 24, so its image base is 4 bytes at 28; PE32+ stores 8
    // bytes at 24.
    imageBase_ = pe64_ ? U64(opt + 24) : U32(opt + 28);
    // The directory table begins 16 bytes later in PE32+, whose stack and heap sizes are 8 bytes
    // wide instead of 4. The entry count is the word just before the table in both formats.
    const uint32_t dirs = opt + (pe64_ ? 112u : 96u);
    const uint32_t dirCount = U32(dirs - 4);
    // The count comes from the file, so it is capped at the 16 directories the format defines.
    for (uint32_t i = 0; i < dirCount && i < 16; ++i) {
      directories_.push_back({U32(dirs + 8 * i), U32(dirs + 8 * i + 4)});
    }
    // Section headers, 40 bytes each, follow the optional header at its declared size, which
    // depends on the format and the number of directories.
    uint32_t sh = opt + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i, sh += 40) {
      Section s;
      s.name.assign(reinterpret_cast<const char*>(&At(sh, 8)), 8);
      // A name of exactly 8 characters has no terminating zero. find then returns npos, and min
      // turns that into an erase at the end, which removes nothing.
      s.name.erase(std::min(s.name.find('\0'), s.name.size()));
      s.virtualSize = U32(sh + 8);
      s.virtualAddress = U32(sh + 12);
      s.rawSize = U32(sh + 16);
      s.rawOffset = U32(sh + 20);
      sections_.push_back(s);
    }
  }

  bool Is64() const { return pe64_; }
  uint32_t ChecksumOffset() const { return checksumOffset_; }
  uint32_t StoredChecksum() const { return U32(checksumOffset_); }
  uint32_t Entry() const { return entry_; }
  uint64_t ImageBase() const { return imageBase_; }
  const std::vector<Section>& Sections() const { return sections_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // An index beyond the stored entries reads as 0, the same as an empty directory; in that case
  // *size is left untouched.
  uint32_t Directory(unsigned index, uint32_t* size = nullptr) const {
    if (index >= directories_.size()) {
      return 0;
    }
    if (size) {
      *size = directories_[index].second;
    }
    return directories_[index].first;
  }

  // "DLL!function" for every import, ordinals as "DLL!#n".
  std::vector<std::string> Imports() const {
    std::vector<std::string> out;
    uint32_t rva = Directory(1);
    if (!rva) {
      return out;
    }
    // One 20-byte descriptor per DLL. The table carries no count and ends at a descriptor whose
    // name and thunk addresses are both 0.
    for (;; rva += 20) {
      const uint32_t lookup = U32(Offset(rva));
      const uint32_t name = U32(Offset(rva + 12));
      const uint32_t thunks = U32(Offset(rva + 16));
      if (!name && !thunks) {
        break;
      }
      const std::string dll = Text(name);
      // Some linkers leave the lookup table address 0; the thunk array holds the same entries in
      // the file, so it can stand in.
      uint32_t t = lookup ? lookup : thunks;
      const uint32_t width = pe64_ ? 8 : 4;
      for (;; t += width) {
        const uint64_t v = pe64_ ? U64(Offset(t)) : U32(Offset(t));
        if (!v) {
          break;
        }
        // The top bit of an entry marks an import by ordinal, with the number in the low 16 bits:
        // 0x80000005 in a PE32 file becomes "DLL!#5".
        const uint64_t ordinalFlag = pe64_ ? (1ull << 63) : (1ull << 31);
        if (v & ordinalFlag) {
          out.push_back(dll + "!#" + std::to_string(v & 0xFFFF));
        } else {
          // Without the flag the entry is the RVA of a 2-byte hint followed by the name, hence the
          // 2 added here.
          out.push_back(dll + "!" + Text(static_cast<uint32_t>(v) + 2));
        }
      }
    }
    return out;
  }

  // Lists exports through the name table, so a function exported by ordinal alone does not appear.
  // The names come in table order.
  std::vector<std::string> Exports() const {
    std::vector<std::string> out;
    const uint32_t rva = Directory(0);
    if (!rva) {
      return out;
    }
    const uint32_t dir = Offset(rva);
    const uint32_t count = U32(dir + 24);
    const uint32_t names = U32(dir + 32);
    for (uint32_t i = 0; i < count; ++i) {
      out.push_back(Text(U32(Offset(names + 4 * i))));
    }
    return out;
  }

  // The value (an RVA) of a COFF symbol, if the file keeps its symbol table.
  std::optional<uint32_t> Symbol(const std::string& wanted) const {
    if (!symbolTable_ || !symbolCount_) {
      return std::nullopt;
    }
    // Symbol records are 18 bytes each, and the string table starts right after the last one.
    const uint32_t strings = symbolTable_ + symbolCount_ * 18;
    for (uint32_t i = 0; i < symbolCount_; ++i) {
      const uint32_t s = symbolTable_ + i * 18;
      std::string name;
      // Names of up to 8 bytes sit in the record itself. For a longer one the first four bytes are
      // 0 and the next four are its offset from the start of the string table.
      if (U32(s) == 0) {
        name = CString(strings + U32(s + 4));
      } else {
        name.assign(reinterpret_cast<const char*>(&At(s, 8)), 8);
        name.erase(std::min(name.find('\0'), name.size()));
      }
      const auto section = static_cast<int16_t>(U16(s + 12));
      // Section numbers count from 1; 0 and negative values mark undefined, absolute and debug
      // symbols, which have no address in the image. A symbol of value 0x10 in section 2 at RVA
      // 0x3000 gives 0x3010.
      if (name == wanted && section > 0 && static_cast<size_t>(section) <= sections_.size()) {
        return sections_[static_cast<size_t>(section - 1)].virtualAddress + U32(s + 8);
      }
      // The last byte of a record counts the auxiliary records behind it. They must be stepped
      // over, or their bytes would be read as symbols.
      i += At(s + 17, 1);
    }
    return std::nullopt;
  }

  bool HasSymbolTable() const { return symbolTable_ && symbolCount_; }

  // Reads one pointer-sized word of the image: 8 bytes in PE32+, 4 in PE32.
  uint64_t Word(uint32_t rva) const { return pe64_ ? U64(Offset(rva)) : U32(Offset(rva)); }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(path_ + ": " + what);
  }
  // The bounds check behind the file reads in this class. The returned reference is to the first
  // byte, and the caller may read up to length bytes from it. The sum is 64-bit, so a 32-bit
  // offset near its maximum cannot wrap past the check.
  const uint8_t& At(uint64_t offset, uint64_t length) const {
    if (offset + length > bytes_.size()) {
      Fail("truncated (offset " + std::to_string(offset) + ")");
    }
    return bytes_[offset];
  }
  uint16_t U16(uint64_t o) const {
    const uint8_t* p = &At(o, 2);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  // Assembled byte by byte, so the result does not depend on the build machine's byte order or
  // alignment rules.
  uint32_t U32(uint64_t o) const {
    const uint8_t* p = &At(o, 4);
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  uint64_t U64(uint64_t o) const { return U32(o) | uint64_t{U32(o + 4)} << 32; }
  // Maps an RVA to a file offset: with a section at RVA 0x1000 and raw offset 0x400, 0x1010
  // becomes 0x410. Addresses in the headers belong to no section and fail.
  uint32_t Offset(uint32_t rva) const {
    for (const auto& s : sections_) {
      // Either size can be the larger: raw data is padded to the file alignment, while zero-filled
      // data takes up memory without bytes in the file.
      const uint32_t size = std::max(s.virtualSize, s.rawSize);
      if (rva >= s.virtualAddress && rva < s.virtualAddress + size) {
        // This part of the section exists only once loaded, so there is no file offset to return.
        if (rva - s.virtualAddress >= s.rawSize) {
          Fail("address in uninitialised data");
        }
        return s.rawOffset + (rva - s.virtualAddress);
      }
    }
    Fail("address 0x" + Hex(rva) + " outside every section");
  }
  // Stops at the first zero byte; a string that runs to the end of the file without one throws in
  // At.
  std::string CString(uint64_t offset) const {
    std::string s;
    for (uint64_t o = offset; At(o, 1) != 0; ++o) {
      s.push_back(static_cast<char>(At(o, 1)));
    }
    return s;
  }
  std::string Text(uint32_t rva) const { return CString(Offset(rva)); }
  static std::string Hex(uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
  }

  std::string path_;
  std::vector<uint8_t> bytes_;
  bool pe64_ = false;
  uint32_t checksumOffset_ = 0;
  uint32_t entry_ = 0;
  uint64_t imageBase_ = 0;
  uint32_t symbolTable_ = 0;
  uint32_t symbolCount_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> directories_;
  std::vector<Section> sections_;
};

// DLL names compare without case, as the loader does; function names exactly.
std::string Normalise(const std::string& import) {
  const auto bang = import.find('!');
  // Without a '!' the position is npos and substr takes the whole text as the DLL name.
  // "kernel32.dll!Sleep" becomes "KERNEL32.DLL!Sleep".
  std::string dll = import.substr(0, bang);
  std::transform(dll.begin(), dll.end(), dll.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return bang == std::string::npos ? dll : dll + import.substr(bang);
}

// Reports differences in both directions and returns how many lines it printed. Only presence is
// compared, not how often a name occurs, but an absent name that was listed twice is reported
// twice. An empty expected list makes each actual entry a failure.
int CompareSets(const std::string& what, const std::vector<std::string>& expected,
                const std::vector<std::string>& actual, bool normalise) {
  std::multiset<std::string> want;
  std::multiset<std::string> have;
  for (const auto& e : expected) {
    want.insert(normalise ? Normalise(e) : e);
  }
  for (const auto& a : actual) {
    have.insert(normalise ? Normalise(a) : a);
  }
  int failures = 0;
  for (const auto& w : want) {
    if (!have.count(w)) {
      std::printf("missing %s: %s\n", what.c_str(), w.c_str());
      ++failures;
    }
  }
  for (const auto& h : have) {
    if (!want.count(h)) {
      std::printf("unexpected %s: %s\n", what.c_str(), h.c_str());
      ++failures;
    }
  }
  return failures;
}

// Static constructors reach a DLL as entries between the -1 and 0 words of the linker's
// constructor and destructor lists, or as .CRT initializer sections; thread-local data brings a
// TLS directory with callbacks.
int CheckNoStaticInit(const PeFile& pe) {
  int failures = 0;
  for (const auto& s : pe.Sections()) {
    if (s.name == ".CRT" || s.name == ".tls") {
      std::printf("unexpected section %s\n", s.name.c_str());
      ++failures;
    }
  }
  // Directory 9 is the TLS directory; its address is 0 when the image has none.
  if (pe.Directory(9)) {
    std::printf("unexpected TLS directory\n");
    ++failures;
  }
  // The lists below are found by symbol name, so in a stripped file their absence would prove
  // nothing. That is why a missing symbol table counts as a failure itself.
  if (!pe.HasSymbolTable()) {
    std::printf("no symbol table: cannot see the constructor lists (do not strip the file)\n");
    return failures + 1;
  }
  for (const char* list : {"__CTOR_LIST__", "__DTOR_LIST__"}) {
    // 32-bit x86 puts an underscore before C symbol names, so the list is ___CTOR_LIST__ there.
    const std::string name = pe.Is64() ? std::string(list) : std::string("_") + list;
    const auto rva = pe.Symbol(name);
    if (!rva) {
      continue;  // no list at all: nothing registered
    }
    const uint32_t width = pe.Is64() ? 8 : 4;
    // The word at the symbol is the leading -1, so the one after it decides: 0 closes an empty
    // list, anything else is an entry. For a PE32+ list at RVA 0x3000 that is the word at 0x3008.
    if (pe.Word(*rva + width) != 0) {
      std::printf("static constructor or destructor entries in %s\n", list);
      ++failures;
    }
  }
  return failures;
}

void Dump(const PeFile& pe) {
  std::printf("format %s, image base 0x%llx, entry 0x%x\n", pe.Is64() ? "PE32+" : "PE32",
              static_cast<unsigned long long>(pe.ImageBase()), pe.Entry());
  for (const auto& s : pe.Sections()) {
    std::printf("section %s\n", s.name.c_str());
  }
  for (const auto& i : pe.Imports()) {
    std::printf("import %s\n", i.c_str());
  }
  for (const auto& e : pe.Exports()) {
    std::printf("export %s\n", e.c_str());
  }
}

// Base 0 lets the prefix choose the radix, so 78 and 0x4E are the same offset. stoull throws on
// text without digits or out of range, but stops quietly at trailing characters; comparing the
// used length rejects input such as "12x".
unsigned long long ParseNumber(const std::string& text) {
  size_t used = 0;
  const unsigned long long v = std::stoull(text, &used, 0);
  if (used != text.size()) {
    throw std::runtime_error("not a number: " + text);
  }
  return v;
}

// The image checksum as the loader computes it: the file's 16-bit words summed with the carries
// folded back in, the CheckSum field itself counted as 0, plus the file's length.
uint32_t ComputeChecksum(const std::vector<uint8_t>& bytes, uint32_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    if (i >= checksumOffset && i < checksumOffset + 4) {
      continue;
    }
    // In a file of odd length the last byte counts as the low half of a word whose high half is 0.
    const uint32_t word = bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    sum += word;
    // Adding the carry back at each step keeps the sum within 16 bits: 0xFFFF + 2 = 0x10001 folds
    // to 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + bytes.size());
}

// Reads the options first, then runs the requested checks without stopping at the first failure,
// so one run shows each mismatch. Returns 0 or 1; bad arguments and unreadable files throw
// instead.
int Check(const std::string& path, const std::vector<std::string>& args) {
  const PeFile pe(path);
  std::vector<std::string> imports;
  std::vector<std::string> exports;
  // Kept apart from the lists so that --imports or --exports with no names after it still checks,
  // and then demands that the file has none.
  bool checkImports = false;
  bool checkExports = false;
  bool entryZero = false;
  bool noStaticInit = false;
  std::optional<std::pair<unsigned long long, std::string>> marker;
  // Where plain arguments go: the list of the latest --imports or --exports. The other options
  // reset it to null, after which a stray name is an error.
  std::vector<std::string>* list = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--imports") {
      list = &imports;
      checkImports = true;
    } else if (a == "--exports") {
      list = &exports;
      checkExports = true;
    } else if (a == "--entry-zero") {
      list = nullptr;
      entryZero = true;
    } else if (a == "--no-static-init") {
      list = nullptr;
      noStaticInit = true;
    } else if (a == "--marker") {
      if (i + 2 >= args.size()) {
        throw std::runtime_error("--marker needs OFFSET and TEXT");
      }
      marker.emplace(ParseNumber(args[i + 1]), args[i + 2]);
      // Both operands are consumed here, so a marker text beginning with "--" is not taken for an
      // option.
      i += 2;
      list = nullptr;
    } else if (list) {
      list->push_back(a);
    } else {
      throw std::runtime_error("unexpected argument: " + a);
    }
  }
  int failures = 0;
  if (checkImports) {
    failures += CompareSets("import", imports, pe.Imports(), true);
  }
  if (checkExports) {
    failures += CompareSets("export", exports, pe.Exports(), false);
  }
  if (entryZero && pe.Entry() != 0) {
    std::printf("entry point is 0x%x, not 0\n", pe.Entry());
    ++failures;
  }
  if (noStaticInit) {
    failures += CheckNoStaticInit(pe);
  }
  if (marker) {
    const auto& bytes = pe.Bytes();
    const auto& [offset, text] = *marker;
    if (offset + text.size() > bytes.size() ||
        std::memcmp(bytes.data() + offset, text.data(), text.size()) != 0) {
      std::printf("marker \"%s\" not found at offset 0x%llx\n", text.c_str(), offset);
      ++failures;
    }
  }
  // Runs whatever options were given. A header that leaves the field at 0 fails too, unless the
  // computed value happens to be 0.
  const uint32_t checksum = ComputeChecksum(pe.Bytes(), pe.ChecksumOffset());
  if (pe.StoredChecksum() != checksum) {
    std::printf("CheckSum 0x%08x in the header, 0x%08x computed\n", pe.StoredChecksum(), checksum);
    ++failures;
  }
  if (failures) {
    std::printf("%s: %d check(s) failed\n", path.c_str(), failures);
    // The full listing follows the failures, so the actual contents can be compared with the
    // expected ones straight from the test log.
    Dump(pe);
    return 1;
  }
  std::printf("%s: as expected\n", path.c_str());
  return 0;
}

// Overwrites bytes at a fixed offset without changing the file's length, then brings the CheckSum
// up to date unless told otherwise. The marker is already on disk when the file is parsed, so a
// parse error at that point leaves it written.
int Write(const std::string& path, const std::string& offsetText, const std::string& text,
          bool keepChecksum) {
  const unsigned long long offset = ParseNumber(offsetText);
  // Opening with in and out together requires an existing file and keeps its contents; out alone
  // would truncate it.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!f) {
    throw std::runtime_error("cannot open " + path + " for writing");
  }
  f.seekg(0, std::ios::end);
  // The text has to end within the file, because a longer write would extend it.
  if (offset + text.size() > static_cast<unsigned long long>(f.tellg())) {
    throw std::runtime_error(path + ": offset " + offsetText + " is past the end of the file");
  }
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the marker to disk before the file is read again below, and a failed flush
  // shows in the stream state tested next.
  f.close();
  if (!f) {
    throw std::runtime_error("cannot write " + path);
  }
  if (keepChecksum) {
    return 0;
  }
  // The marker changed bytes that the header's CheckSum covers.
  const PeFile pe(path);
  const uint32_t checksum = ComputeChecksum(pe.Bytes(), pe.ChecksumOffset());
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(pe.ChecksumOffset());
  // The header stores the field in little-endian order, so the lowest byte goes first whatever the
  // build machine's own order.
  const char field[4] = {static_cast<char>(checksum), static_cast<char>(checksum >> 8),
                         static_cast<char>(checksum >> 16), static_cast<char>(checksum >> 24)};
  out.write(field, sizeof field);
  if (!out) {
    throw std::runtime_error("cannot write the CheckSum of " + path);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "dump") {
      Dump(PeFile(args[1]));
      return 0;
    }
    if (args.size() >= 2 && args[0] == "check") {
      return Check(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    // A fifth argument is accepted only if it is --keep-checksum, so the argument count alone can
    // tell Write about it.
    if ((args.size() == 4 || (args.size() == 5 && args[4] == "--keep-checksum")) &&
        args[0] == "write") {
      return Write(args[1], args[2], args[3], args.size() == 5);
    }
    std::fprintf(stderr,
                 "usage: pe_tool dump FILE | check FILE [options] | write FILE OFFSET TEXT "
                 "[--keep-checksum]\n");
    // Exit code 2 marks a usage error or an exception, which lets a caller tell it from the 1 of a
    // failed check.
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pe_tool: %s\n", e.what());
    return 2;
  }
}
