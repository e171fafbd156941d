// The export directory of vellum.dll, read from the file beside this program
// with the structures of <windows.h>: the names and ordinals hosts bind to.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// One expected export: the name as the name table spells it, decoration included, and the ordinal
// it must bind to.
struct Named {
  WORD ordinal;
  const char* name;
};

// The ordinals run from 1 to 80 with a gap at 49 to 54. A new export needs a row here, a new count
// in the assertion below, and new table sizes in OrdinalsStartAtOneAndEndAt80.
constexpr Named kNamed[] = {
    {1, "CreateScanEngine"},
    {2, "DisposeScanEngine"},
    {3, "LoadDat"},
    {4, "UnloadDat"},
    {5, "ScanRegistry"},
    {6, "ScanDirectory"},
    {7, "ScanMemory"},
    {8, "ScanCookies"},
    {9, "FileCheck"},
    {10, "FileCheckMem"},
    {11, "GetSpywareNext"},
    {12, "GetSpywareFirst"},
    {13, "GetSpywareByID"},
    {14, "GetSpywareObject"},
    {15, "GetSpywareData"},
    {16, "QuarantineMemory"},
    {17, "RestoreMemory"},
    {18, "RemoveMemory"},
    {19, "QuarantineRegistry"},
    {20, "RestoreRegistry"},
    {21, "RemoveRegistry"},
    {22, "QuarantineFile"},
    {23, "RestoreFile"},
    {24, "RemoveFile"},
    {25, "QuarantineCookie"},
    {26, "RemoveCookie"},
    {27, "ClearSpywareList"},
    {28, "RestoreCookie"},
    {29, "GetSpywareDetected"},
    {30, "AddTrust"},
    {31, "RemoveTrust"},
    {32, "GetRIPRangeFirst"},
    {33, "GetRIPRangeNext"},
    {34, "GetRZoneFirst"},
    {35, "GetRZoneNext"},
    {36, "RegistryCheck"},
    {37, "IsIdle"},
    {38, "GetError"},
    {39, "Pause"},
    {40, "Resume"},
    {41, "Cancel"},
    {42, "RemoveAllTrusts"},
    {43, "GetVariantFirst"},
    {44, "GetVariantNext"},
    {45, "?AutoRestore@@YGJXZ"},
    {46, "?GetAutoAction@@YGJPAJ00PAPAG1111@Z"},
    {47, "?GetSpywareAutoStatus@@YGJPAJ@Z"},
    {48, "?SetAutoAction@@YGJJJJPAD0000@Z"},
    {55, "SCommand"},
    {56, "FileCheckProcess"},
    {57, "RegisterStatusEvent"},
    {58, "UnRegisterStatusEvent"},
    {59, "RegisterScanningEvent"},
    {60, "UnRegisterScanningEvent"},
    {61, "RegisterDiscoveryEvent"},
    {62, "UnRegisterDiscoveryEvent"},
    {63, "GetTrustedFirst"},
    {64, "GetTrustedNext"},
    {65, "GetActiveXFirst"},
    {66, "GetActiveXNext"},
    {67, "GetSpywareInfo"},
    {68, "GetSpywareDataW"},
    {69, "GetSpywareInfoEx"},
    {70, "GetSpywareDataEx"},
    {71, "GetSpywareDiscoveryTimeT"},
    {72, "GetSpywareDiscoveryTime"},
    {73, "SaveSpywareList"},
    {74, "LoadSpywareList"},
    {75, "SetScanThreads"},
    {76, "GetUnreadEntry"},
    {77, "GetSpywareDataText"},
    {78, "SetScanFilter"},
    {79, "SetDigestCache"},
    {80, "GetSkippedLink"},
};
// 80 slots less the six empty ones from 49 to 54 leave 74 rows, so a dropped or doubled row stops
// the build.
static_assert(sizeof(kNamed) / sizeof(kNamed[0]) == 74);

// A null module handle asks for the path of the running program, so the result does not depend on
// the current directory: "C:\out\test.exe" gives "C:\out\vellum.dll". If the call fails, the
// length is 0, no slash is found and the folder becomes ".".
std::string LibraryPath() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  const size_t slash = text.find_last_of("\\/");
  return (slash == std::string::npos ? std::string(".") : text.substr(0, slash)) +
         "\\vellum.dll";
}

// The parts of the file the tests look at; `problem` names the first thing
// that could not be read (empty when all went well).
struct ExportImage {
  std::string problem;
  WORD machine = 0;
  WORD characteristics = 0;
  WORD optional_magic = 0;
  IMAGE_EXPORT_DIRECTORY directory = {};
  // Together with directory_size this bounds the export data in memory; an export address inside
  // that range is a forwarder, not code.
  DWORD directory_rva = 0;
  DWORD directory_size = 0;
  std::string library_name;
  // Addresses are relative to the image base; 0 marks an ordinal that is not in use.
  std::vector<DWORD> functions;             // by ordinal - base
  std::vector<std::string> names;           // in file order
  // Runs parallel to `names`: entry i belongs to names[i]. The values count from 0, without the
  // directory's Base added.
  std::vector<WORD> name_indexes;           // into `functions`, by name
  std::vector<IMAGE_SECTION_HEADER> sections;
};

// Holds the whole file in memory and answers every read with a bounds check, so a truncated or
// malformed library gives false instead of a read past the end.
class Reader {
 public:
  explicit Reader(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

  // Copies the raw bytes of a T, so T must be a plain structure or integer. On false, `out` is
  // left as it was.
  template <class T>
  bool At(size_t offset, T* out) const {
    // The subtraction comes after the first test so that it cannot wrap, as offset + sizeof(T)
    // could. In a 100-byte file, a 4-byte read at 98 fails because only 2 bytes remain.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return false;
    // The offset need not be aligned for T, so the bytes are copied rather than read through a
    // cast pointer.
    std::memcpy(out, bytes_.data() + offset, sizeof(T));
    return true;
  }

  // The file offset of `rva` through the section table; false when no
  // section's file data holds it.
  bool Offset(const std::vector<IMAGE_SECTION_HEADER>& sections, DWORD rva,
              size_t* offset) const {
    for (const IMAGE_SECTION_HEADER& s : sections) {
      // The raw size counts here, not the virtual size: memory beyond the raw data is zero-filled
      // at load and has no bytes in the file.
      const DWORD size = s.SizeOfRawData;
      // The first comparison keeps the unsigned subtraction from wrapping. With a section at
      // 0x1000 whose data starts at file offset 0x400, rva 0x1010 becomes offset 0x410.
      if (rva >= s.VirtualAddress && rva - s.VirtualAddress < size) {
        *offset = static_cast<size_t>(s.PointerToRawData) + (rva - s.VirtualAddress);
        // A header can promise more data than the file holds. Only the first byte is checked here;
        // At checks the full length of what is read.
        return *offset < bytes_.size();
      }
    }
    return false;
  }

  // Reads up to the next zero byte, searching to the end of the file and not just of the section.
  // Without a terminator it returns false and leaves `out` alone.
  bool Text(const std::vector<IMAGE_SECTION_HEADER>& sections, DWORD rva,
            std::string* out) const {
    size_t offset = 0;
    if (!Offset(sections, rva, &offset)) return false;
    const void* end = std::memchr(bytes_.data() + offset, 0, bytes_.size() - offset);
    if (end == nullptr) return false;
    out->assign(bytes_.data() + offset, static_cast<const char*>(end));
    return true;
  }

 private:
  std::vector<char> bytes_;
};

// Works from the headers to the section table, then the export directory, then its tables, because
// each step needs the offsets found by the one before. The first failure sets `problem` and
// returns, with the fields read so far still filled in.
ExportImage Parse(const std::string& path) {
  ExportImage image;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    image.problem = "cannot open " + path;
    return image;
  }
  // The empty braces are the end-of-stream iterator, so the vector takes the file to its last
  // byte.
  const Reader reader{std::vector<char>(std::istreambuf_iterator<char>(file), {})};

  IMAGE_DOS_HEADER dos;
  if (!reader.At(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) {
    image.problem = "no DOS header";
    return image;
  }
  IMAGE_NT_HEADERS32 nt;
  // e_lfanew is signed; a negative value turns into a huge offset, which At refuses.
  const size_t nt_offset = static_cast<size_t>(dos.e_lfanew);
  if (!reader.At(nt_offset, &nt) || nt.Signature != IMAGE_NT_SIGNATURE) {
    image.problem = "no PE header";
    return image;
  }
  image.machine = nt.FileHeader.Machine;
  image.characteristics = nt.FileHeader.Characteristics;
  image.optional_magic = nt.OptionalHeader.Magic;
  // A 64-bit optional header keeps its data directories at another offset, so the export entry
  // below would be read from the wrong place.
  if (image.optional_magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    image.problem = "not a 32-bit optional header";
    return image;
  }
  // The section table follows the optional header, whose size is taken from the file. With the
  // headers at 128 and the usual 224 bytes, the table starts at 128 + 24 + 224 = 376.
  const size_t section_offset = nt_offset + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                                nt.FileHeader.SizeOfOptionalHeader;
  for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER section;
    if (!reader.At(section_offset + i * sizeof section, &section)) {
      image.problem = "section table cut short";
      return image;
    }
    image.sections.push_back(section);
  }

  const IMAGE_DATA_DIRECTORY& exports =
      nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  image.directory_rva = exports.VirtualAddress;
  image.directory_size = exports.Size;
  size_t offset = 0;
  if (exports.VirtualAddress == 0 ||
      !reader.Offset(image.sections, exports.VirtualAddress, &offset) ||
      !reader.At(offset, &image.directory)) {
    image.problem = "no export directory";
    return image;
  }
  const IMAGE_EXPORT_DIRECTORY& d = image.directory;
  if (!reader.Text(image.sections, d.Name, &image.library_name)) {
    image.problem = "the library name cannot be read";
    return image;
  }
  size_t functions = 0, names = 0, indexes = 0;
  // A table with no entries may have no valid address, so it is located only when its count is not
  // zero. This finds just the start of each table; the loops below notice one that ends early.
  if ((d.NumberOfFunctions && !reader.Offset(image.sections, d.AddressOfFunctions, &functions)) ||
      (d.NumberOfNames && (!reader.Offset(image.sections, d.AddressOfNames, &names) ||
                           !reader.Offset(image.sections, d.AddressOfNameOrdinals, &indexes)))) {
    image.problem = "an export table is outside the file";
    return image;
  }
  // The count comes from the file and is not trusted for an allocation: the vector grows one entry
  // at a time and the loop ends at the first read past the end.
  for (DWORD i = 0; i < d.NumberOfFunctions; ++i) {
    DWORD rva = 0;
    if (!reader.At(functions + 4 * i, &rva)) {
      image.problem = "the address table is cut short";
      return image;
    }
    image.functions.push_back(rva);
  }
  // The two tables are parallel but differ in width: 4-byte name addresses and 2-byte indexes.
  for (DWORD i = 0; i < d.NumberOfNames; ++i) {
    DWORD name_rva = 0;
    WORD index = 0;
    std::string name;
    if (!reader.At(names + 4 * i, &name_rva) || !reader.At(indexes + 2 * i, &index) ||
        !reader.Text(image.sections, name_rva, &name)) {
      image.problem = "name " + std::to_string(i) + " cannot be read";
      return image;
    }
    image.names.push_back(name);
    image.name_indexes.push_back(index);
  }
  return image;
}

// The library is parsed once, on the first call, and the tests share the result. A failure is kept
// too, so each test of the fixture then reports the same problem.
const ExportImage& Image() {
  static const ExportImage image = Parse(LibraryPath());
  return image;
}

// Name -> ordinal, as the file binds them.
std::map<std::string, DWORD> OrdinalsByName(const ExportImage& image) {
  std::map<std::string, DWORD> ordinals;
  for (size_t i = 0; i < image.names.size(); ++i) {
    // Index 22 with Base 1 is ordinal 23. A repeated name keeps only its last ordinal here, which
    // is why NothingElseIsExported looks for duplicates in the list itself.
    ordinals[image.names[i]] = image.directory.Base + image.name_indexes[i];
  }
  return ordinals;
}

// The address of an ordinal, 0 when the table has no such slot or it is
// empty.
DWORD AddressOf(const ExportImage& image, DWORD ordinal) {
  // Wraps when the ordinal is below Base, so the result is used only after the comparison in the
  // return. With Base 1 and 80 slots, ordinal 23 reads slot 22, while 0 and 81 both give 0.
  const DWORD index = ordinal - image.directory.Base;
  return ordinal >= image.directory.Base && index < image.functions.size()
             ? image.functions[index]
             : 0;
}

class ExportDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can count on a
    // completely parsed image.
    ASSERT_EQ(Image().problem, "") << LibraryPath();
  }
  static const ExportImage& image() { return Image(); }
};

TEST_F(ExportDirectory, TheFileIsA32BitWindowsLibraryNamedVellum) {
  EXPECT_EQ(image().machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_NE(image().characteristics & IMAGE_FILE_DLL, 0) << "not marked as a DLL";
  EXPECT_EQ(image().optional_magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  // This is the name stored in the export directory, not the file's name on disk; case is ignored.
  EXPECT_EQ(_stricmp(image().library_name.c_str(), "vellum.dll"), 0)
      << "export name " << image().library_name;
}

TEST_F(ExportDirectory, OrdinalsStartAtOneAndEndAt80) {
  EXPECT_EQ(image().directory.Base, 1u);
  EXPECT_EQ(image().directory.NumberOfFunctions, 80u);
  EXPECT_EQ(image().directory.NumberOfNames, 74u);
}

TEST_F(ExportDirectory, EveryNameIsAtItsOrdinal) {
  const std::map<std::string, DWORD> ordinals = OrdinalsByName(image());
  for (const Named& row : kNamed) {
    const auto found = ordinals.find(row.name);
    if (found == ordinals.end()) {
      ADD_FAILURE() << row.name << " is not exported";
      continue;
    }
    EXPECT_EQ(found->second, row.ordinal) << row.name;
    // A name can be bound to a slot that holds 0, so finding its ordinal is not enough.
    EXPECT_NE(AddressOf(image(), row.ordinal), 0u) << row.name << " has no address";
  }
}

TEST_F(ExportDirectory, NothingElseIsExported) {
  std::set<std::string> expected;
  std::set<DWORD> named_ordinals;
  for (const Named& row : kNamed) {
    expected.insert(row.name);
    named_ordinals.insert(row.ordinal);
  }
  for (const std::string& name : image().names) {
    EXPECT_EQ(expected.count(name), 1u) << "unexpected export " << name;
  }
  // The loop above accepts a listed name however often it occurs; the set drops repeats, so the
  // sizes differ if there are any.
  EXPECT_EQ(image().names.size(), std::set<std::string>(image().names.begin(),
                                                          image().names.end()).size())
      << "a name is exported twice";
  // No entry without a name (an ordinal-only export) either.
  for (size_t i = 0; i < image().functions.size(); ++i) {
    const DWORD ordinal = image().directory.Base + static_cast<DWORD>(i);
    if (image().functions[i] != 0) {
      EXPECT_EQ(named_ordinals.count(ordinal), 1u) << "ordinal " << ordinal
                                                   << " has an address but no name";
    }
  }
}

TEST_F(ExportDirectory, Ordinals49To54AreEmpty) {
  // AddressOf also gives 0 for slots beyond the table, so a table that was too short would
  // otherwise pass as empty.
  ASSERT_GE(image().functions.size(), 54u);
  for (DWORD ordinal = 49; ordinal <= 54; ++ordinal) {
    EXPECT_EQ(AddressOf(image(), ordinal), 0u) << "ordinal " << ordinal;
  }
  // A name bound to an empty slot leaves its address at 0 and gets past the loop above, so the
  // bindings are checked as well.
  for (const std::string& name : image().names) {
    const DWORD ordinal = OrdinalsByName(image()).at(name);
    EXPECT_FALSE(ordinal >= 49 && ordinal <= 54) << name << " at empty ordinal " << ordinal;
  }
}

TEST_F(ExportDirectory, RestoreFileAndRestoreCookieShareOneEntry) {
  const DWORD restore_file = AddressOf(image(), 23);
  const DWORD restore_cookie = AddressOf(image(), 28);
  // Two empty slots would also compare equal, so the shared address must first be shown to exist.
  EXPECT_NE(restore_file, 0u);
  EXPECT_EQ(restore_file, restore_cookie);
}

TEST_F(ExportDirectory, FourEntriesCarryTheirDecoratedNames) {
  const std::map<std::string, DWORD> ordinals = OrdinalsByName(image());
  const struct {
    const char* plain;
    const char* decorated;
    DWORD ordinal;
  } cases[] = {
      {"AutoRestore", "?AutoRestore@@YGJXZ", 45},
      {"GetAutoAction", "?GetAutoAction@@YGJPAJ00PAPAG1111@Z", 46},
      {"GetSpywareAutoStatus", "?GetSpywareAutoStatus@@YGJPAJ@Z", 47},
      {"SetAutoAction", "?SetAutoAction@@YGJJJJPAD0000@Z", 48},
  };
  for (const auto& c : cases) {
    const auto found = ordinals.find(c.decorated);
    // Fatal, because the iterator is dereferenced on the next line.
    ASSERT_NE(found, ordinals.end()) << c.decorated << " is not exported";
    EXPECT_EQ(found->second, c.ordinal) << c.decorated;
    EXPECT_EQ(ordinals.count(c.plain), 0u) << c.plain << " is exported undecorated too";
  }
  // No other name carries a decoration: no "?", no "@N" suffix.
  for (const std::string& name : image().names) {
    if (name[0] == '?') continue;
    EXPECT_EQ(name.find_first_of("@?"), std::string::npos) << "decorated export " << name;
  }
}

// The loader looks names up by binary search: they must be in ascending
// byte order.
TEST_F(ExportDirectory, NamesAreSortedForTheLoader) {
  // The strict comparison refuses equal neighbours too. '?' (0x3F) sorts before 'A' (0x41), so the
  // four decorated names come ahead of the others.
  for (size_t i = 1; i < image().names.size(); ++i) {
    EXPECT_LT(std::strcmp(image().names[i - 1].c_str(), image().names[i].c_str()), 0)
        << image().names[i - 1] << " before " << image().names[i];
  }
}

// Every entry is code of the library itself, not a forwarder to another one.
TEST_F(ExportDirectory, EveryEntryIsCodeInTheLibrary) {
  for (const Named& row : kNamed) {
    const DWORD rva = AddressOf(image(), row.ordinal);
    ASSERT_NE(rva, 0u) << row.name;
    // The address of a forwarder points into the export data, at a text naming the other library's
    // function.
    EXPECT_FALSE(rva >= image().directory_rva &&
                 rva < image().directory_rva + image().directory_size)
        << row.name << " is a forwarder";
    bool executable = false;
    for (const IMAGE_SECTION_HEADER& s : image().sections) {
      // The address is judged as loaded, so the virtual size counts, unlike in Reader::Offset; the
      // raw size stands in when the virtual size is 0.
      const DWORD size = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
      if (rva >= s.VirtualAddress && rva - s.VirtualAddress < size) {
        executable = (s.Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
      }
    }
    EXPECT_TRUE(executable) << row.name << " is not in an executable section";
  }
}

}  // namespace
